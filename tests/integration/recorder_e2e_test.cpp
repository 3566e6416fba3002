// rtsp::Recorder against a real camera implementation: gst-rtsp-server
// (rtsp_camera.py) on 127.0.0.1 with H.264 and H.265 video, G.711, L16 and
// AAC audio, over UDP and TCP, with Basic and Digest authentication. Every
// recording is checked with ffmpeg/ffprobe. Then the faults a real camera
// brings: killed mid-stream, frozen, lossy UDP (inside a network namespace
// of the test's own), a refused connection and a wrong password.
#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/media_sink_hub.h"
#include "engine/recorder.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"
#include "tests/support/recorder_wait.h"
#include "tests/support/session_runner.h"
#include "tests/support/ts_check.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using rtsp::Recorder;
using rtsp::RecorderState;
using rtsp::RecorderStatus;
using testutil::GstCamera;

constexpr int kWaitMs = 20000;

bool WaitForStatus(const Recorder& recorder, const std::function<bool(const RecorderStatus&)>& ok) {
  return testutil::WaitForStatus(recorder, ok, kWaitMs);
}

bool Streaming(const Recorder& r) {
  return WaitForStatus(r, [](const RecorderStatus& s) { return s.state == RecorderState::Streaming; });
}

// Recording files of a folder in capture order: their names hold the
// capture time of their first picture (file times are too coarse: a stop
// closes one file and writes the next within the same tick).
std::vector<std::string> Recordings(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().extension() == ".ts") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct VideoPacket {
  double pts;
  bool key;
};

// Video packets of a file in order, with their key flag.
std::vector<VideoPacket> VideoPackets(const std::string& path) {
  const testutil::CommandResult r = testutil::RunCommand(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags",
       "-of", "csv=p=0", path},
      120);
  std::vector<VideoPacket> out;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    out.push_back({std::atof(line.substr(0, comma).c_str()), line.find('K', comma) != std::string::npos});
  }
  return out;
}

// What a recording file is checked against.
struct FileExpectation {
  std::string videoCodec = "h264";
  bool audio = false;
  bool lossy = false;         // made from lossy UDP: damaged pictures decode with errors
  int fps = 25;               // two frame times between two pictures is a hole
  bool stalled = false;       // the camera itself paused (a starved live encoder): its
                              // stream has holes and its pictures lag its sound
  bool endedByStop = false;   // cut by Stop at any moment: a short tail is not judged
};

// The checks every recording must pass: the codecs, no decode or continuity
// error, a key frame first, no hole in the video, and audio beside the video
// from start to end. `ffmpeg -f null` hands frames on at the frame rate it
// guesses, so a step shorter than the pictures' usual one shows there too.
void CheckRecording(const std::string& path, const FileExpectation& want) {
  SCOPED_TRACE(path);
  const bool lossy = want.lossy, stalled = want.stalled, audio = want.audio;
  const int fps = want.fps;
  testutil::TsExpectation expect;
  expect.videoCodec = want.videoCodec;
  expect.audioCodec = audio ? "aac" : "";
  expect.allowDecodeErrors = true;  // the decoder's output is read below
  EXPECT_TRUE(testutil::TsFileMatches(path, expect));
  const std::vector<VideoPacket> video = VideoPackets(path);
  if (!lossy) {
    int exitCode = -1;
    EXPECT_EQ(testutil::FfmpegDecodeErrors(path, &exitCode), "");
    EXPECT_EQ(exitCode, 0);
    std::vector<testutil::TsStreamSummary> streams;
    std::string error;
    ASSERT_TRUE(testutil::ProbeStreams(path, streams, error)) << error;
    int videoStreams = 0;
    for (const auto& st : streams) {
      if (st.codecType == "video") {
        ++videoStreams;
        EXPECT_EQ(st.decodedFrames, static_cast<int64_t>(video.size()));
      }
    }
    EXPECT_EQ(videoStreams, 1) << path;
  }
  ASSERT_FALSE(video.empty());
  EXPECT_TRUE(video.front().key) << "a file starts at a key frame";
  // The first picture lies 1.4 s plus its lag behind its name's second.
  EXPECT_GE(video.front().pts, 1.4 - 0.0001);
  EXPECT_LT(video.front().pts, 2.4);
  for (size_t i = 1; i < video.size(); ++i) {
    if (!stalled) {
      EXPECT_LT(video[i].pts - video[i - 1].pts, lossy ? 0.5 : 2.1 / fps) << "packet " << i;
    }
  }
  if (!audio || stalled) return;
  // A file the stop cut short may end before any sound placed after its
  // first picture came.
  if (want.endedByStop && video.back().pts - video.front().pts < 1.5) return;
  std::vector<testutil::TsStreamSummary> streams;
  std::string error;
  ASSERT_TRUE(testutil::ProbeStreams(path, streams, error)) << error;
  ASSERT_TRUE(testutil::ProbePackets(path, streams, error)) << error;
  for (const auto& s : streams) {
    if (s.codecType != "audio") continue;
    ASSERT_FALSE(s.pts.empty());
    const double firstAudio = s.pts.front() / 90000.0, lastAudio = s.pts.back() / 90000.0;
    // Sound covers the pictures from start to end. (How closely they match
    // is measured by recorder_av_sync_test; a live x265 camera on a busy
    // machine delivers its pictures up to half a second after its sound.)
    EXPECT_NEAR(firstAudio, video.front().pts, 1.0);
    EXPECT_NEAR(lastAudio, video.back().pts, 1.0);
  }
}

rtsp::CameraConfig Config(const std::string& url, bool tcp, const std::string& folder) {
  rtsp::CameraConfig c;
  c.url = url;
  c.useTcp = tcp;
  c.timeoutSec = 3;
  c.retryDelaySec = 1;
  c.output = folder.empty() ? L"" : rtsp::Utf8ToWide(folder) + L"/cam_%Y%m%d_%H%M%S.ts";
  c.segmentTimeSec = 2;
  c.segmentAtClockTime = false;
  return c;
}

struct Row {
  const char* name;
  const char* codec;     // rtsp_camera.py --codec
  const char* audio;     // --audio
  const char* rate;      // --audio-rate
  bool tcp;
  const char* auth;      // --auth
  const char* statsAudio;
  int fps;               // H.265 at 10 fps: a live x265 encoder stays real-time on a busy machine
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class RecorderE2eTest : public ::testing::TestWithParam<Row> {};

// Records about 5 s in 2-s segments split by length and checks every file,
// the statistics, and that the files hold every unit the live sink saw.
TEST_P(RecorderE2eTest, RecordsCleanSegments) {
  const Row& row = GetParam();
  GstCamera camera("rtsp_camera.py", {"--codec", row.codec, "--audio", row.audio, "--audio-rate",
                                      row.rate, "--auth", row.auth, "--transport",
                                      row.tcp ? "tcp" : "udp", "--size", "320x180", "--fps",
                                      std::to_string(row.fps), "--gop", std::to_string(row.fps)});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  testutil::TempDir dir;
  const std::string account = std::string(row.auth) == "none" ? "" : "admin:secret";
  testutil::LogLines logs;
  Recorder recorder(Config(camera.Url(account), row.tcp, dir.path()), logs.Callback());
  auto sink = std::make_shared<testutil::CollectingSink>();
  recorder.Hub()->AddSink(sink);
  recorder.Start(true);
  ASSERT_TRUE(Streaming(recorder)) << logs.All() << camera.Log();
  ASSERT_TRUE(sink->WaitForVideo(5 * row.fps, kWaitMs)) << logs.All();  // 5 s
  const RecorderStatus live = recorder.GetStatus();
  recorder.Stop();

  EXPECT_EQ(live.stats.videoCodec, std::string(row.codec) == "h264" ? "H.264" : "H.265");
  EXPECT_EQ(live.stats.transport, row.tcp ? "TCP" : "UDP");
  EXPECT_EQ(live.stats.audio, row.statsAudio);
  // A camera too busy to start its pipeline answers 503 and the recorder
  // tries again: right, but then the first attempt failed.
  if (live.lastError.find(" 503 ") == std::string::npos) {
    EXPECT_EQ(live.lastError, "");
  }
  EXPECT_EQ(live.stats.lostPackets, 0);
  EXPECT_GT(live.stats.frameRate, 0.0);
  EXPECT_EQ(recorder.GetStatus().state, RecorderState::Stopped);
  EXPECT_EQ(sink->starts(), 1);
  EXPECT_EQ(sink->ends(), 1);

  const bool audio = std::string(row.audio) != "none";
  EXPECT_EQ(sink->info().hasAudio, audio);
  // A live encoder starved of CPU stops for a while and its stream then has
  // a real hole; the recording can only show it.
  const auto seen = sink->video();
  double longestPause = 0;
  for (size_t i = 1; i < seen.size(); ++i) {
    longestPause = std::max(longestPause,
                            std::chrono::duration<double>(seen[i].received - seen[i - 1].received).count());
  }
  const bool stalled = longestPause > 0.5;
  if (stalled) std::cout << "the camera stalled for " << longestPause << " s\n";
  const std::vector<std::string> files = Recordings(dir.path());
  ASSERT_GE(files.size(), 2u) << logs.All();
  int64_t frames = 0, bytes = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    FileExpectation want;
    want.videoCodec = std::string(row.codec) == "h264" ? "h264" : "hevc";
    want.audio = audio;
    want.fps = row.fps;
    want.stalled = stalled;
    want.endedByStop = i + 1 == files.size();
    CheckRecording(files[i], want);
    const std::vector<VideoPacket> video = VideoPackets(files[i]);
    frames += static_cast<int64_t>(video.size());
    bytes += static_cast<int64_t>(std::filesystem::file_size(files[i]));
    if (i + 1 < files.size() && !stalled) {
      // Split by length: at the first key frame (one a second) 2 s or more
      // of capture time after the file's first; counted in pictures, as a
      // step of the camera's clock can pack some of them in time.
      const int count = static_cast<int>(video.size());
      EXPECT_TRUE(count >= 2 * row.fps && count <= 4 * row.fps)
          << files[i] << " holds " << count << " pictures; files:" << [&] {
               std::ostringstream list;
               for (const std::string& f : files) {
                 list << " " << std::filesystem::path(f).filename().string() << "="
                      << VideoPackets(f).size();
               }
               return list.str();
             }();
    }
  }
  // Nothing lost at the splits or the stop: every unit the live sink got from
  // the first key frame on is in the files.
  const auto firstKey = std::find_if(seen.begin(), seen.end(), [](const auto& v) { return v.keyFrame; });
  EXPECT_EQ(frames, seen.end() - firstKey);
  EXPECT_EQ(recorder.GetStatus().stats.fileBytes, bytes);
  EXPECT_EQ(logs.Count("Closed "), static_cast<int>(files.size())) << logs.All();
}

const Row kRows[] = {
    {"H264PcmaUdp", "h264", "pcma", "8000", false, "none", "PCMA\u2192AAC", 25},
    {"H264PcmuTcpBasic", "h264", "pcmu", "8000", true, "basic", "PCMU\u2192AAC", 25},
    {"H264L16UdpDigest", "h264", "l16", "16000", false, "digest", "L16\u2192AAC", 25},
    {"H264AacTcp", "h264", "aac", "48000", true, "none", "AAC", 25},
    {"H265AacUdpDigest", "h265", "aac", "48000", false, "digest", "AAC", 10},
    {"H265PcmaTcp", "h265", "pcma", "8000", true, "none", "PCMA\u2192AAC", 10},
    {"H265NoAudioUdpBasic", "h265", "none", "8000", false, "basic", "", 10},
};

INSTANTIATE_TEST_SUITE_P(Cameras, RecorderE2eTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Split on the clock: with 2-s periods and key frames every 0.2 s, every file
// after the first is named by an even second.
TEST(RecorderClockSplitTest, FilesStartOnTheClock) {
  GstCamera camera("rtsp_camera.py", {"--size", "320x180", "--gop", "5"});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  testutil::TempDir dir;
  rtsp::CameraConfig c = Config(camera.Url(), false, dir.path());
  c.segmentAtClockTime = true;
  Recorder recorder(c, nullptr);
  recorder.Start(true);
  ASSERT_TRUE(Streaming(recorder));
  ASSERT_TRUE(WaitForStatus(recorder, [](const RecorderStatus& s) { return s.stats.accessUnits >= 150; }));
  recorder.Stop();
  const std::vector<std::string> files = Recordings(dir.path());
  ASSERT_GE(files.size(), 3u);
  for (size_t i = 0; i < files.size(); ++i) {
    CheckRecording(files[i], FileExpectation());
    if (i == 0) continue;
    const std::string name = std::filesystem::path(files[i]).stem().string();  // cam_YYYYmmdd_HHMMSS
    const int seconds = std::atoi(name.substr(name.size() - 2).c_str());
    EXPECT_EQ(seconds % 2, 0) << name;
  }
}

// The camera killed mid-stream: no crash, the file is closed valid, the
// recorder waits its retry delay and reconnects once the camera is back, and
// the new file starts at a key frame.
TEST(RecorderFaultTest, CameraKilledAndRestarted) {
  GstCamera camera("rtsp_camera.py", {"--size", "320x180", "--audio", "pcma"});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  testutil::TempDir dir;
  rtsp::CameraConfig c = Config(camera.Url(), false, dir.path());
  c.segmentTimeSec = 3600;
  testutil::LogLines logs;
  Recorder recorder(c, logs.Callback());
  recorder.Start(true);
  ASSERT_TRUE(Streaming(recorder));
  ASSERT_TRUE(WaitForStatus(recorder, [](const RecorderStatus& s) { return s.stats.fileBytes > 0; }));
  std::this_thread::sleep_for(milliseconds(1000));
  camera.Kill();
  ASSERT_TRUE(WaitForStatus(recorder, [](const RecorderStatus& s) {
    return s.state == RecorderState::WaitingToReconnect;
  })) << logs.All();
  EXPECT_EQ(recorder.GetStatus().lastError, rtsp::FormatStringUtf8(61072));
  ASSERT_EQ(Recordings(dir.path()).size(), 1u);
  ASSERT_TRUE(camera.Restart()) << camera.Log();
  ASSERT_TRUE(WaitForStatus(recorder, [](const RecorderStatus& s) {
    return s.state == RecorderState::Streaming && s.stats.fileBytes > 0;
  })) << logs.All();
  // One more attempt than this when the camera took longer than the
  // retry delay to come back.
  EXPECT_GE(recorder.GetStatus().reconnects, 1);
  std::this_thread::sleep_for(milliseconds(1000));
  recorder.Stop();
  const std::vector<std::string> files = Recordings(dir.path());
  ASSERT_EQ(files.size(), 2u);
  FileExpectation want;
  want.audio = true;
  CheckRecording(files[0], want);  // ended by the camera's death
  want.endedByStop = true;
  CheckRecording(files[1], want);
  EXPECT_EQ(logs.Count(rtsp::FormatStringUtf8(61093, rtsp::FormatStringUtf8(61072).c_str(), 1),
                       static_cast<int>(rtsp::LogLevel::Error)),
            1)
      << logs.All();
}

// A camera that stops sending (frozen) but keeps its connections: the
// session ends after the time-out, the file is valid, and the recorder
// reconnects once the camera answers again.
TEST(RecorderFaultTest, CameraStopsSending) {
  GstCamera camera("rtsp_camera.py", {"--size", "320x180"});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  testutil::TempDir dir;
  rtsp::CameraConfig c = Config(camera.Url(), true, dir.path());
  c.segmentTimeSec = 3600;
  c.timeoutSec = 2;
  Recorder recorder(c, nullptr);
  recorder.Start(true);
  ASSERT_TRUE(WaitForStatus(recorder, [](const RecorderStatus& s) { return s.stats.fileBytes > 0; }));
  camera.Freeze();
  const auto frozen = steady_clock::now();
  ASSERT_TRUE(WaitForStatus(recorder, [](const RecorderStatus& s) {
    return s.state == RecorderState::WaitingToReconnect;
  }));
  EXPECT_GE(steady_clock::now() - frozen, milliseconds(1900));
  EXPECT_EQ(recorder.GetStatus().lastError, rtsp::FormatStringUtf8(61059, 2000));
  camera.Thaw();
  ASSERT_TRUE(WaitForStatus(recorder, [](const RecorderStatus& s) {
    return s.state == RecorderState::Streaming && s.reconnects >= 1 && s.stats.fileBytes > 0;
  }));
  recorder.Stop();
  const std::vector<std::string> files = Recordings(dir.path());
  ASSERT_GE(files.size(), 2u);
  for (const std::string& f : files) CheckRecording(f, FileExpectation());
}

// UDP that loses 3 % of the camera's packets (nftables inside a network
// namespace made for this test): the loss counter rises, the file stays a
// valid transport stream with every frame in place.
TEST(RecorderFaultTest, LossyUdpInANetworkNamespace) {
  if (std::getenv("TOLLVANE_IN_TEST_NETNS") == nullptr) {
    if (!testutil::HaveProgram("unshare") || !testutil::HaveProgram("nft")) {
      GTEST_SKIP() << "unshare or nft missing";
    }
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    // Only datagrams towards our RTP/RTCP port range are dropped.
    const std::string script =
        "ip link set lo up && "
        "printf 'table inet loss {\\n chain input {\\n type filter hook input priority 0; policy accept;\\n"
        " udp dport 50000-56000 numgen random mod 100 < 3 drop\\n }\\n}\\n' | nft -f - && "
        "TOLLVANE_IN_TEST_NETNS=1 exec '" + std::string(exe) + "' --gtest_filter=" + filter;
    const testutil::CommandResult r = testutil::RunCommand({"unshare", "-rn", "sh", "-c", script}, 240);
    if (r.output.find("unshare failed") != std::string::npos ||
        r.output.find("Operation not permitted") != std::string::npos) {
      GTEST_SKIP() << "no network namespace here: " << r.output;
    }
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    return;
  }
  GstCamera camera("rtsp_camera.py", {"--size", "320x180", "--bitrate", "600"});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  testutil::TempDir dir;
  rtsp::CameraConfig c = Config(camera.Url(), false, dir.path());
  c.segmentTimeSec = 3600;
  Recorder recorder(c, nullptr);
  recorder.Start(true);
  ASSERT_TRUE(WaitForStatus(recorder, [](const RecorderStatus& s) {
    return s.stats.accessUnits >= 125 && s.stats.lostPackets > 0;
  })) << recorder.GetStatus().stats.lostPackets;
  recorder.Stop();
  const std::vector<std::string> files = Recordings(dir.path());
  ASSERT_EQ(files.size(), 1u);
  FileExpectation want;
  want.lossy = true;
  CheckRecording(files[0], want);
  std::cout << "lost packets: " << recorder.GetStatus().stats.lostPackets << "\n";
}

// Failures the user must be told about: a refused connection and a wrong
// password (Basic and Digest) each leave their message in the status.
TEST(RecorderFaultTest, RefusedAndWrongPassword) {
  {
    Recorder recorder(Config("rtsp://127.0.0.1:" + std::to_string(testutil::FreeTcpPort()) + "/live",
                             false, ""),
                      nullptr);
    recorder.Start(true);
    ASSERT_TRUE(WaitForStatus(recorder, [](const RecorderStatus& s) { return !s.lastError.empty(); }));
    recorder.Stop();
    EXPECT_EQ(recorder.GetStatus().lastError, rtsp::FormatStringUtf8(61067, "Connection refused (code=111)"));
  }
  for (const char* auth : {"basic", "digest"}) {
    SCOPED_TRACE(auth);
    GstCamera camera("rtsp_camera.py", {"--auth", auth, "--size", "320x180"});
    ASSERT_TRUE(camera.Start()) << camera.Log();
    testutil::LogLines logs;
    Recorder recorder(Config(camera.Url("admin:wrong"), false, ""), logs.Callback());
    recorder.Start(false);
    ASSERT_TRUE(WaitForStatus(recorder, [](const RecorderStatus& s) { return !s.lastError.empty(); }));
    recorder.Stop();
    EXPECT_EQ(recorder.GetStatus().lastError, rtsp::FormatStringUtf8(61043));
    EXPECT_EQ(logs.All().find("wrong"), std::string::npos) << "no password in the log";
  }
}

}  // namespace
