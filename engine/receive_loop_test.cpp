// The streaming half of a session against a camera scripted in the test: the
// live sinks get every unit at once and the file 1.5 s later, audio is placed
// by the camera's sender reports, foreign datagrams and losses are handled,
// a write failure ends the session.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <algorithm>

#include "engine/media_sink_hub.h"
#include "engine/rtsp_session.h"
#include "engine/write_queue.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/process.h"
#include "tests/support/scripted_camera.h"
#include "tests/support/session_runner.h"
#include "tests/support/test_media.h"
#include "tests/support/ts_check.h"

namespace rtsp {
namespace {

using testutil::CollectingSink;
using testutil::ScriptedCamera;
using testutil::SessionRunner;

constexpr int kWaitMs = 10000;

struct CameraAndHub {
  ScriptedCamera camera;
  std::shared_ptr<MediaSinkHub> hub = std::make_shared<MediaSinkHub>();
  std::shared_ptr<CollectingSink> sink = std::make_shared<CollectingSink>();
  CameraAndHub() { hub->AddSink(sink); }
  SessionOptions Options(bool tcp) {
    SessionOptions o;
    o.url = camera.Url("/live");
    o.useTcp = tcp;
    o.timeoutMs = 3000;
    o.hub = hub;
    return o;
  }
};

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Viewing only: the sinks get every unit at once with wall-clock capture
// times, key frames marked; statistics come every 500 ms with a frame rate;
// nothing is written.
TEST(ReceiveLoopTest, ViewingOnlyFeedsTheSinksAtOnce) {
  CameraAndHub s;
  s.camera.media.audio = false;
  ASSERT_TRUE(s.camera.Start());
  SessionRunner run(s.Options(false));
  run.Start();
  ASSERT_TRUE(s.sink->WaitForVideo(1, kWaitMs)) << run.logs.All();
  ASSERT_TRUE(run.WaitForStats([](const SessionStats& st) { return st.frameRate > 0; }, kWaitMs));
  const SessionStats live = run.lastStats();
  run.StopAndJoin();

  EXPECT_TRUE(live.connected);
  EXPECT_NEAR(live.frameRate, 25.0, 4.0);
  EXPECT_EQ(live.fileBytes, 0);
  EXPECT_EQ(live.fileName, L"");
  EXPECT_EQ(live.lostPackets, 0);
  // Published every ~500 ms: about 4-5 records in the 2 s the rate window needs.
  EXPECT_GE(run.stats().size(), 3u);
  EXPECT_LE(run.stats().size(), 8u);

  const std::vector<CollectingSink::Video> video = s.sink->video();
  ASSERT_GT(video.size(), 40u);
  EXPECT_TRUE(video[0].keyFrame);
  int keys = 0;
  for (size_t i = 0; i < video.size(); ++i) {
    keys += video[i].keyFrame ? 1 : 0;
    EXPECT_FALSE(video[i].damaged) << i;
    if (i > 0) {
      // Always forward; a single step may be off by tens of ms where the
      // mapping follows an earlier arrival on a busy machine.
      EXPECT_GT(video[i].timeUs, video[i - 1].timeUs) << i;
      EXPECT_LT(video[i].timeUs - video[i - 1].timeUs, 100000) << i;
    }
  }
  // 25 fps on the camera's clock, mapped onto ours: 40 ms a frame on average.
  EXPECT_NEAR(static_cast<double>(video.back().timeUs - video.front().timeUs) / double(video.size() - 1), 40000.0,
              2000.0);
  EXPECT_EQ(keys, static_cast<int>((video.size() + 24) / 25));
  EXPECT_LT(std::llabs(video.back().timeUs - NowUs()), 2000000);
  EXPECT_EQ(s.sink->mediaOutsideStream(), 0);
  EXPECT_EQ(run.lastStats().accessUnits, static_cast<int64_t>(video.size()));
}

// Recording real H.264 with G.711 audio: the hub gets the first unit long
// before any file exists; the file opens at the first key frame 1.5 s
// later, whatever the camera's clock; a stop writes out what is still
// queued, so the file holds every unit the hub saw and decodes cleanly with
// its AAC track.
TEST(ReceiveLoopTest, RecordingIsDelayedAndFlushedOnStop) {
  testutil::EncodeSpec spec;
  spec.seconds = 4;
  testutil::Bytes stream;
  std::string error;
  ASSERT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
  CameraAndHub s;
  s.camera.media.units = testutil::SplitAccessUnits(testutil::TestCodec::H264, stream);
  ASSERT_TRUE(s.camera.Start());
  testutil::TempDir dir;
  SessionOptions options = s.Options(true);
  options.outputPattern = Utf8ToWide(dir.path()) + L"/cam_%Y%m%d_%H%M%S.ts";
  options.splitOnClock = false;
  SessionRunner run(options);
  run.Start();
  ASSERT_TRUE(s.sink->WaitForVideo(1, kWaitMs)) << run.logs.All();
  const auto first = s.sink->video()[0].received;
  std::this_thread::sleep_until(first + std::chrono::milliseconds(1000));
  EXPECT_TRUE(FilesIn(dir.path()).empty()) << "the file must wait 1.5 s";
  EXPECT_EQ(run.lastStats().fileBytes, 0);
  // The latest the file may open, then the loop's next pass (at most 20 ms
  // later) and this test's next look (20 ms). The file was seen 13-26 ms
  // after a hold's end on a quiet machine, up to 60 ms beside 8 busy loops,
  // up to 42 ms under the thread checker, quiet or busy.
  const auto latest = first + std::chrono::milliseconds(kWriteDelayMs + 150);
  while (FilesIn(dir.path()).empty() && std::chrono::steady_clock::now() < latest) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(FilesIn(dir.path()).size(), 1u)
      << "no file " << std::chrono::duration_cast<std::chrono::milliseconds>(latest - first).count()
      << " ms after the first picture";
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // more is queued than written
  run.StopAndJoin();

  const std::vector<std::string> files = FilesIn(dir.path());
  ASSERT_EQ(files.size(), 1u);
  const SessionStats last = run.lastStats();
  EXPECT_EQ(last.fileName, Utf8ToWide(files[0]));
  EXPECT_EQ(last.fileBytes, static_cast<int64_t>(std::filesystem::file_size(files[0])));
  EXPECT_EQ(run.logs.Count(FormatStringUtf8(61054, files[0].c_str())), 1);
  EXPECT_EQ(run.logs.Count("Closed " + files[0]), 1) << run.logs.All();
  EXPECT_EQ(run.logs.Count("AAC frames, silence inserted"), 1) << run.logs.All();

  testutil::TsExpectation expect;
  expect.videoCodec = "h264";
  expect.videoFrames = static_cast<int64_t>(s.sink->videoCount());
  expect.audioCodec = "aac";
  EXPECT_TRUE(testutil::TsFileMatches(files[0], expect));
  std::vector<testutil::TsStreamSummary> streams;
  ASSERT_TRUE(testutil::ProbeStreams(files[0], streams, error)) << error;
  ASSERT_TRUE(testutil::ProbePackets(files[0], streams, error)) << error;
  for (const auto& st : streams) {
    if (st.codecType != "audio") continue;
    // Audio starts with video (the camera captured both from the same
    // instant); every frame the hub had is written, within a frame or two of
    // encoder delay and flush.
    EXPECT_NEAR(static_cast<double>(st.packets), static_cast<double>(s.sink->audioCount()), 3.0);
  }
}

// Audio that leaves the camera 300 ms after its capture (a camera's audio
// buffer) is placed by the sender reports at its capture time, next to the
// video captured with it, and the DEBUG line says so; receiver reports go
// back on the RTCP channels.
TEST(ReceiveLoopTest, SenderReportsPlaceLateAudio) {
  CameraAndHub s;
  s.camera.media.audioSendDelayMs = 300;
  ASSERT_TRUE(s.camera.Start());
  SessionRunner run(s.Options(true));
  run.Start();
  ASSERT_TRUE(run.logs.WaitFor("A/V sync by RTCP SR", kWaitMs)) << run.logs.All();
  ASSERT_TRUE(s.sink->WaitForAudio(260, kWaitMs));
  // Receiver reports come every 5 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (s.camera.ClientFrames().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run.StopAndJoin();

  std::smatch m;
  const std::string logText = run.logs.All();
  ASSERT_TRUE(std::regex_search(logText, m, std::regex("A/V sync by RTCP SR: ([-+0-9.]+) ms")));
  EXPECT_NEAR(std::stod(m[1].str()), -300.0, 25.0);

  const auto video = s.sink->video();
  const auto audio = s.sink->audio();
  ASSERT_GT(video.size(), 100u);
  // Where video frame 0 sits on our clock once the video clock has settled on
  // the earliest arrivals: frame n was captured n × 40 ms after it.
  std::vector<int64_t> origins;
  for (size_t n = 50; n < video.size(); ++n) origins.push_back(video[n].timeUs - static_cast<int64_t>(n) * 40000);
  std::sort(origins.begin(), origins.end());
  const double videoOrigin = static_cast<double>(origins[origins.size() / 2]);
  // AAC frame k holds 1024 samples at 48 kHz made from 8 kHz audio captured
  // from the camera's start, like video frame 0.
  int checked = 0;
  for (size_t k = 150; k < audio.size(); ++k) {
    const double expected = videoOrigin + static_cast<double>(k) * 1024e6 / 48000;
    EXPECT_NEAR(static_cast<double>(audio[k].timeUs), expected, 25000.0) << k;
    ++checked;
  }
  EXPECT_GT(checked, 50);

  // RTCP RR + SDES (52 bytes) for both tracks, our SSRC and theirs inside.
  int videoReports = 0, audioReports = 0;
  for (const auto& [channel, frame] : s.camera.ClientFrames()) {
    ASSERT_EQ(frame.size(), 52u);
    EXPECT_EQ(frame[1], 201);
    const uint32_t source = (uint32_t(frame[8]) << 24) | (uint32_t(frame[9]) << 16) |
                            (uint32_t(frame[10]) << 8) | frame[11];
    if (channel == 1) {
      ++videoReports;
      EXPECT_EQ(source, s.camera.media.videoSsrc);
    } else if (channel == 3) {
      ++audioReports;
      EXPECT_EQ(source, s.camera.media.audioSsrc);
    }
    EXPECT_NE(frame[24] | frame[25] | frame[26] | frame[27], 0) << "LSR of the last SR";
  }
  EXPECT_GE(videoReports, 1);
  EXPECT_GE(audioReports, 1);
}

// UDP: datagrams from another host on our RTP port are dropped without a
// trace; a camera's lost packets show in the counter and the damaged flag.
TEST(ReceiveLoopTest, ForeignDatagramsAndLoss) {
  CameraAndHub s;
  s.camera.media.audio = false;
  s.camera.media.skipVideoPacketEvery = 37;
  ASSERT_TRUE(s.camera.Start());
  SessionRunner run(s.Options(false));
  run.Start();
  ASSERT_TRUE(s.sink->WaitForVideo(5, kWaitMs)) << run.logs.All();
  const int port = s.camera.clientRtpPort(0);
  ASSERT_GT(port, 0);
  // A burst that would restart the reorder buffer (a sequence jump) if taken.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(s.camera.SendUdpFrom(
        "127.0.0.2", port,
        testutil::MakeRtp(96, true, static_cast<uint16_t>(30000 + i), 5, 0xDEAD, {0x65, 1, 2, 3})));
  }
  ASSERT_TRUE(run.WaitForStats([](const SessionStats& st) { return st.lostPackets >= 3; }, kWaitMs));
  run.StopAndJoin();
  const auto video = s.sink->video();
  int damaged = 0;
  for (const auto& v : video) damaged += v.damaged ? 1 : 0;
  EXPECT_GT(damaged, 0);
  // Every loss is a single skipped packet: one lost packet per damaged unit,
  // none from the foreign burst.
  const SessionStats last = run.lastStats();
  EXPECT_LE(last.lostPackets, damaged + 1);
  EXPECT_GE(last.lostPackets, damaged - 1);
  for (const auto& v : video) EXPECT_LT(std::llabs(v.timeUs - NowUs()), 30000000);
}

// UDP: strays from the camera's own host while it streams, just ahead of
// its numbers with another SSRC, and far off with its own: none of them
// reaches a picture (no unit is damaged, none is lost), and they are
// counted as packets thrown away, not as losses in the receiver report.
TEST(ReceiveLoopTest, StraysFromTheCamerasHostAreKeptOut) {
  CameraAndHub s;
  s.camera.media.audio = false;
  ASSERT_TRUE(s.camera.Start());
  SessionRunner run(s.Options(false));
  run.Start();
  ASSERT_TRUE(s.sink->WaitForVideo(10, kWaitMs)) << run.logs.All();
  const int port = s.camera.clientRtpPort(0);
  ASSERT_GT(port, 0);
  const uint16_t next = static_cast<uint16_t>(1000 + s.camera.videoPacketsSent());
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(s.camera.SendUdpFrom(
        "127.0.0.1", port,
        testutil::MakeRtp(96, i % 2 == 0, static_cast<uint16_t>(next + 1 + i), 5, 0xBAD0BAD0,
                          {0x41, 0xEE, 0xEE, 0xEE})));
    ASSERT_TRUE(s.camera.SendUdpFrom(
        "127.0.0.1", port,
        testutil::MakeRtp(96, true, static_cast<uint16_t>(next + 20000 + 7 * i), 5,
                          s.camera.media.videoSsrc, {0x65, 0xEE, 0xEE, 0xEE})));
  }
  const size_t before = s.sink->video().size();
  ASSERT_TRUE(s.sink->WaitForVideo(before + 25, kWaitMs)) << run.logs.All();
  // Counted once the loop saw them all (statistics come every 500 ms).
  run.WaitForStats([](const SessionStats& st) { return st.lostPackets >= 80; }, 3000);
  run.StopAndJoin();
  // A picture of the camera holds its 600-byte slice; one made of strays
  // would be a few bytes.
  int damaged = 0, small = 0;
  for (const auto& v : s.sink->video()) {
    damaged += v.damaged ? 1 : 0;
    small += v.size < static_cast<size_t>(s.camera.media.frameBytes) ? 1 : 0;
  }
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(small, 0);
  EXPECT_EQ(run.lastStats().lostPackets, 80);
}

// Audio that pauses: what the encoder still holds comes out 2 s into the
// pause (not only when sound returns), once; the next sound starts a new run.
TEST(ReceiveLoopTest, AudioPauseFlushesTheEncoderOnce) {
  CameraAndHub s;
  ASSERT_TRUE(s.camera.Start());
  SessionRunner run(s.Options(true));
  run.Start();
  ASSERT_TRUE(s.sink->WaitForAudio(50, kWaitMs)) << run.logs.All();
  s.camera.PauseAudio(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // packets in flight settle
  const size_t beforeFlush = s.sink->audioCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  const size_t afterFlush = s.sink->audioCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_GT(afterFlush, beforeFlush) << "buffered frames come out 2 s into the pause";
  EXPECT_EQ(s.sink->audioCount(), afterFlush) << "and only once";
  s.camera.PauseAudio(false);
  ASSERT_TRUE(s.sink->WaitForAudio(afterFlush + 20, kWaitMs));
  run.StopAndJoin();
  // Two runs of sound: the second starts after the flush, counted as a restart.
  EXPECT_EQ(run.logs.Count("restarts 1"), 1) << run.logs.All();
}

// A file that cannot be created ends the session with the writer's message.
TEST(ReceiveLoopTest, WriteFailureEndsTheSession) {
  CameraAndHub s;
  ASSERT_TRUE(s.camera.Start());
  testutil::TempDir dir;
  testutil::WriteFile(dir.File("blocker"), "x");  // a file where a folder must go
  SessionOptions options = s.Options(false);
  options.outputPattern = Utf8ToWide(dir.File("blocker")) + L"/cam_%H%M%S.ts";
  SessionRunner run(options);
  run.Start();
  ASSERT_TRUE(run.WaitDone(kWaitMs)) << run.logs.All();
  EXPECT_FALSE(run.result());
  EXPECT_NE(run.error(), "");
  EXPECT_NE(run.error().find("blocker"), std::string::npos) << run.error();
  EXPECT_EQ(s.camera.CountRequests("TEARDOWN"), 1);
  EXPECT_EQ(s.sink->ends(), 1);
}

}  // namespace
}  // namespace rtsp
