// Real cameras whose timing varies the way users' cameras do, recorded by a
// whole session: an encoder paused again and again on a perfect clock, a
// network whose delay drops once by 25 ms, and cameras with B-frames (their
// pictures sent out of order). Every file must play clean in ffmpeg, keep
// the camera's own spacing, carry decoding times that rise, and show its
// pictures in order; so must a clip across a split, the live decoder and the
// event pictures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/media_sink_hub.h"
#include "engine/rtsp_session.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "notify/frame_history.h"
#include "notify/render_snapshots.h"
#include "preview/video_decoder.h"
#include "storage/clip_extractor.h"
#include "storage/recording_range.h"
#include "tests/support/delay_relay.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"
#include "tests/support/session_runner.h"
#include "tests/support/ts_check.h"

namespace rtsp {
namespace {

using testutil::GstCamera;

constexpr int kWaitMs = 30000;

// Video packets of a file in file (decoding) order, and its pictures in the
// order a player shows them, by ffprobe.
struct FileTimes {
  std::vector<int64_t> pts, dts;  // per packet
  std::vector<int64_t> shown;     // per decoded picture, in output order
};

std::vector<std::vector<int64_t>> Csv(const std::string& text) {
  std::vector<std::vector<int64_t>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<int64_t> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) {
      row.push_back(field.empty() || field == "N/A" ? -1 : std::strtoll(field.c_str(), nullptr, 10));
    }
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

FileTimes ReadTimes(const std::string& path) {
  FileTimes times;
  const auto packets = testutil::RunCommand({"ffprobe", "-v", "error", "-select_streams", "v",
                                             "-show_entries", "packet=pts,dts", "-of", "csv=p=0",
                                             path});
  for (const auto& row : Csv(packets.output)) {
    if (row.size() < 2) continue;
    times.pts.push_back(row[0]);
    times.dts.push_back(row[1]);
  }
  const auto frames = testutil::RunCommand({"ffprobe", "-v", "error", "-select_streams", "v",
                                            "-show_entries", "frame=pts", "-of", "csv=p=0", path});
  for (const auto& row : Csv(frames.output)) times.shown.push_back(row[0]);
  return times;
}

// Steps of a rising list that are not a whole number of the camera's frame
// spacing (a camera that skips a frame leaves a step of two), with the first
// few for the message.
::testing::AssertionResult KeepsSpacing(const std::vector<int64_t>& list, int64_t spacing,
                                        const std::string& what) {
  size_t bad = 0;
  std::ostringstream shown;
  for (size_t i = 1; i < list.size(); ++i) {
    const int64_t step = list[i] - list[i - 1];
    if (step <= 0 || step % spacing != 0) {
      if (++bad <= 8) shown << " [" << i << "] " << step;
    }
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": " << bad << " of " << list.size()
                                       << " steps not a multiple of " << spacing << ":"
                                       << shown.str();
}

// Everything a recording (or a clip) of a camera must be: clean in ffmpeg,
// decoding times rising by the camera's spacing and never after their
// picture's presentation time, and pictures shown in order at that spacing.
// The camera's spacing is kept at every step, with B-frames as without, and
// a clip joins two files at that spacing too.
void CheckFile(const std::string& path, int64_t spacing, bool bframes) {
  SCOPED_TRACE(path);
  int exitCode = -1;
  EXPECT_EQ(testutil::FfmpegDecodeErrors(path, &exitCode), "");
  EXPECT_EQ(exitCode, 0);
  const FileTimes t = ReadTimes(path);
  ASSERT_FALSE(t.pts.empty());
  EXPECT_TRUE(KeepsSpacing(t.dts, spacing, "decoding times"));
  size_t reordered = 0;
  for (size_t i = 0; i < t.pts.size(); ++i) {
    EXPECT_LE(t.dts[i], t.pts[i]) << i;
    if (i > 0) {
      EXPECT_GT(t.dts[i], t.dts[i - 1]) << i;
    }
    reordered += t.pts[i] != t.dts[i] ? 1 : 0;
  }
  // A stream without B-frames carries one time per picture, as always.
  if (bframes) {
    EXPECT_GE(reordered, t.pts.size() / 2);
  } else {
    EXPECT_EQ(reordered, 0u);
  }
  EXPECT_EQ(t.shown.size(), t.pts.size());
  EXPECT_TRUE(KeepsSpacing(t.shown, spacing, "pictures shown"));
  for (size_t i = 1; i < t.shown.size(); ++i) EXPECT_GT(t.shown[i], t.shown[i - 1]) << i;
}

std::vector<std::string> Recordings(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().extension() == ".ts") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Keeps every access unit the hub hands on, as the live preview gets them.
class UnitSink : public MediaSink {
 public:
  void OnStreamStart(const StreamInfo& info) override { codec = info.videoCodec; }
  void OnVideo(const uint8_t* data, size_t size, bool keyFrame, bool damaged,
               int64_t timeUs) override {
    std::lock_guard<std::mutex> lock(mutex);
    units.push_back({std::vector<uint8_t>(data, data + size), timeUs, keyFrame, damaged});
  }
  void OnAudio(const uint8_t*, size_t, int64_t) override {}
  void OnStreamEnd() override {}
  std::mutex mutex;
  int32_t codec = 0;
  std::vector<StoredFrame> units;
};

struct Recording {
  testutil::TempDir dir;
  std::shared_ptr<MediaSinkHub> hub = std::make_shared<MediaSinkHub>();
  std::shared_ptr<UnitSink> units = std::make_shared<UnitSink>();
  std::shared_ptr<FrameHistory> history = std::make_shared<FrameHistory>(30);
  std::unique_ptr<testutil::SessionRunner> runner;

  SessionOptions Options(const std::string& url, bool tcp, int segmentSeconds) {
    SessionOptions options;
    options.url = url;
    options.useTcp = tcp;
    options.recordAudio = false;
    options.outputPattern = Utf8ToWide(dir.path()) + L"/cam_%Y%m%d_%H%M%S.ts";
    options.segmentSeconds = segmentSeconds;
    options.splitOnClock = false;
    options.hub = hub;
    return options;
  }
  void Start(const SessionOptions& options) {
    hub->AddSink(units);
    hub->AddSink(history);
    runner = std::make_unique<testutil::SessionRunner>(options);
    runner->Start();
  }
  bool WaitForUnits(size_t n) {
    return runner->WaitForStats([n](const SessionStats& s) { return s.accessUnits >= int64_t(n); },
                                kWaitMs);
  }
};

struct CameraCase {
  std::string name;
  std::string codec;
  bool tcp;
  int fps;  // H.265 at 10 fps: a live x265 encoder keeps up on a busy machine
};

void PrintTo(const CameraCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> CameraOptions(const CameraCase& c, int bframes) {
  return {"--codec", c.codec, "--transport", c.tcp ? "tcp" : "udp", "--size", "320x180",
          "--fps", std::to_string(c.fps), "--gop", std::to_string(c.fps), "--bframes",
          std::to_string(bframes)};
}

const CameraCase kCameras[] = {
    {"h264_tcp", "h264", true, 25},
    {"h264_udp", "h264", false, 25},
    {"h265_tcp", "h265", true, 10},
    {"h265_udp", "h265", false, 10},
};

// The camera process stopped for 0.5 s and run for 0.2 s, six times.
void PauseSixTimes(GstCamera& camera) {
  for (int i = 0; i < 6; ++i) {
    camera.Freeze();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    camera.Thaw();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// One busy loop per core, as other programs on a user's machine: each dies
// with the guard, or on its own after two minutes should the test die first.
class BusyLoops {
 public:
  BusyLoops() {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < std::max(cores, 1L); ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(120);
        for (volatile uint64_t n = 0;; n = n + 1) {
        }
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// The camera process is stopped for 0.5 s and run for 0.2 s, six times: its
// RTP clock stays perfect (the frames of a pause come in a burst), and the
// file keeps its spacing instead of packing the burst or timing it by
// arrival. Beside busy loops, the encoder clears each backlog later and more
// slowly.
void RecordPausedEncoder(const CameraCase& c) {
  GstCamera camera("rtsp_camera.py", CameraOptions(c, 0));
  ASSERT_TRUE(camera.Start()) << camera.Log();
  Recording rec;
  rec.Start(rec.Options(camera.Url(), c.tcp, 3600));
  ASSERT_TRUE(rec.WaitForUnits(static_cast<size_t>(2 * c.fps))) << rec.runner->logs.All();
  const int64_t before = rec.runner->lastStats().accessUnits;
  const auto start = std::chrono::steady_clock::now();
  PauseSixTimes(camera);
  const int64_t seen = rec.runner->lastStats().accessUnits;
  ASSERT_TRUE(rec.WaitForUnits(static_cast<size_t>(seen + 2 * c.fps))) << rec.runner->logs.All();
  const int64_t units = rec.runner->lastStats().accessUnits - before;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  rec.runner->StopAndJoin();
  EXPECT_EQ(rec.runner->error(), "");
  // The camera makes a picture each of its own steps, paused or not: fewer
  // than the time since the pauses began holds is a camera that fell behind
  // real time and had not caught up when the recording stopped.
  const int64_t behind = elapsed.count() * c.fps / 1000 - units;
  if (behind > c.fps) {
    GTEST_SKIP() << "the camera fell behind real time here: " << behind << " of its "
                 << 1000 / c.fps << " ms steps not sent after " << elapsed.count() << " ms";
  }

  const std::vector<std::string> files = Recordings(rec.dir.path());
  ASSERT_EQ(files.size(), 1u);
  CheckFile(files[0], 90000 / c.fps, false);
}

class PausedEncoder : public ::testing::TestWithParam<CameraCase> {};

TEST_P(PausedEncoder, WrittenWithTheCamerasOwnSpacing) { RecordPausedEncoder(GetParam()); }

// The same beside one busy loop per core: a backlog cleared a picture every
// 30 ms (runs too short to read as a burst), or a first second late and
// then sent at once, must still be written at the camera's own step.
TEST_P(PausedEncoder, WrittenWithTheCamerasOwnSpacingBesideBusyLoops) {
  BusyLoops hogs;
  ASSERT_GT(hogs.count(), 0u);
  RecordPausedEncoder(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cameras, PausedEncoder, ::testing::ValuesIn(kCameras),
                         [](const auto& info) { return info.param.name; });

// An H.265 1280x720 camera with L16 sound whose encoder falls behind from its
// first second: paused from 0.6 s after the recorder starts, six times 0.5 s
// stopped and 0.2 s running. x265 clears its backlog slowly, so its pictures
// come later and later, then in bursts; its clock stays perfect, and every
// file, split every 3 s, plays clean with the camera's own spacing.
class EncoderBehindFromTheStart : public ::testing::TestWithParam<bool> {};

TEST_P(EncoderBehindFromTheStart, WrittenWithTheCamerasOwnSpacing) {
  const bool tcp = GetParam();
  GstCamera camera("rtsp_camera.py", {"--codec", "h265", "--transport", tcp ? "tcp" : "udp",
                                      "--size", "1280x720", "--fps", "25", "--gop", "25",
                                      "--audio", "l16", "--preset", "ultrafast"});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  Recording rec;
  SessionOptions options = rec.Options(camera.Url(), tcp, 3);
  options.recordAudio = true;
  rec.Start(options);
  // From the recorder's start: the camera makes its pipeline when asked for
  // the stream and must not be stopped before it answers.
  ASSERT_TRUE(rec.WaitForUnits(1)) << rec.runner->logs.All();
  const auto first = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  PauseSixTimes(camera);
  const int64_t seen = rec.runner->lastStats().accessUnits;
  ASSERT_TRUE(rec.WaitForUnits(static_cast<size_t>(seen + 75))) << rec.runner->logs.All();
  const int64_t units = rec.runner->lastStats().accessUnits;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - first);
  rec.runner->StopAndJoin();
  EXPECT_EQ(rec.runner->error(), "");
  // The backlog must have drained: a machine too busy to encode this
  // picture live leaves the camera seconds behind for good (its pictures
  // come more than the 3 s a written time may lie from its arrival).
  const int64_t behind = elapsed.count() / 40 + 1 - units;
  if (behind > 50) {
    GTEST_SKIP() << "the camera could not encode live here: " << behind << " pictures behind";
  }

  const std::vector<std::string> files = Recordings(rec.dir.path());
  ASSERT_GE(files.size(), 2u);
  for (const std::string& f : files) CheckFile(f, 3600, false);
}

INSTANTIATE_TEST_SUITE_P(Cameras, EncoderBehindFromTheStart, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "h265_720p_tcp" : "h265_720p_udp"; });

// The network's delay drops once by 25 ms: the clock's mapping moves 25 ms
// earlier, and the frames already queued and those after keep the camera's
// spacing (before, two frames were written 20 ms apart).
TEST(NetworkDelay, DropOf25MsKeepsTheCamerasSpacing) {
  const CameraCase c{"h264_tcp", "h264", true, 25};
  GstCamera camera("rtsp_camera.py", CameraOptions(c, 0));
  ASSERT_TRUE(camera.Start()) << camera.Log();
  testutil::DelayRelay relay(camera.port());
  ASSERT_NE(relay.port(), 0);
  relay.delayMs = 25;
  Recording rec;
  rec.Start(rec.Options("rtsp://127.0.0.1:" + std::to_string(relay.port()) + "/live", true, 3600));
  ASSERT_TRUE(rec.WaitForUnits(75)) << rec.runner->logs.All();
  relay.delayMs = 0;
  ASSERT_TRUE(rec.WaitForUnits(200)) << rec.runner->logs.All();
  rec.runner->StopAndJoin();
  EXPECT_EQ(rec.runner->error(), "");
  const std::vector<std::string> files = Recordings(rec.dir.path());
  ASSERT_EQ(files.size(), 1u);
  CheckFile(files[0], 3600, false);
}

class BFrameCamera : public ::testing::TestWithParam<CameraCase> {};

// A camera sending two B-frames between its reference pictures, recorded in
// 2 s segments: each file, a clip across the first split, the live decoder
// and the event pictures show the pictures in order.
TEST_P(BFrameCamera, PicturesInDisplayOrderEverywhere) {
  const CameraCase& c = GetParam();
  const int64_t spacing = 90000 / c.fps;
  GstCamera camera("rtsp_camera.py", CameraOptions(c, 2));
  ASSERT_TRUE(camera.Start()) << camera.Log();
  Recording rec;
  rec.Start(rec.Options(camera.Url(), c.tcp, 2));
  ASSERT_TRUE(rec.WaitForUnits(static_cast<size_t>(6 * c.fps))) << rec.runner->logs.All();
  rec.runner->StopAndJoin();
  EXPECT_EQ(rec.runner->error(), "");

  const std::vector<std::string> files = Recordings(rec.dir.path());
  ASSERT_GE(files.size(), 2u);
  for (const std::string& f : files) CheckFile(f, spacing, true);

  // A clip from the middle of the first file to the middle of the second.
  std::vector<RecordingSpan> spans;
  std::string error;
  ASSERT_TRUE(FindRecordingsForRange(Utf8ToWide(rec.dir.path()) + L"/cam_%Y%m%d_%H%M%S.ts", 0,
                                     INT64_MAX / 2, spans, error))
      << error;
  std::vector<int64_t> starts;
  for (const RecordingSpan& s : spans) starts.push_back(s.startUs);
  ASSERT_GE(starts.size(), 2u);
  const int64_t from = starts[0] + 1000000;
  const int64_t to = starts[1] + 1000000;
  const std::string clip = rec.dir.File("clip/clip.ts");
  ClipResult result;
  ASSERT_TRUE(ExtractClip(spans, from, to, Utf8ToWide(clip), nullptr, result, error)) << error;
  EXPECT_EQ(result.filesUsed, 2);
  CheckFile(clip, spacing, true);  // across the join too

  // The live decoder gets the units in decoding order with their capture
  // times and must give the pictures out in order. The clock's mapping
  // settles in its first second (the first early arrivals move it once), so
  // a fresh decoder joins at a key frame after that.
  std::vector<StoredFrame> units;
  {
    std::lock_guard<std::mutex> lock(rec.units->mutex);
    units = rec.units->units;
  }
  ASSERT_GE(units.size(), static_cast<size_t>(5 * c.fps));
  size_t join = 0;
  while (join < units.size() && !(units[join].keyframe && units[join].timeUs >= units[0].timeUs + 2000000)) {
    ++join;
  }
  ASSERT_LT(join + static_cast<size_t>(2 * c.fps), units.size());
  VideoDecoder decoder;
  ASSERT_TRUE(decoder.Open(rec.units->codec, false, error)) << error;
  std::vector<int64_t> shown;
  const ImageCallback onImage = [&](const DecodedImage& image) { shown.push_back(image.timeUs); };
  for (size_t i = join; i < units.size(); ++i) {
    ASSERT_TRUE(decoder.Decode(units[i].bytes.data(), units[i].bytes.size(), units[i].timeUs,
                               onImage, error))
        << error;
  }
  ASSERT_TRUE(decoder.Drain(onImage, error)) << error;
  ASSERT_EQ(shown.size(), units.size() - join);
  for (size_t i = 1; i < shown.size(); ++i) ASSERT_GT(shown[i], shown[i - 1]) << i;

  // Event pictures every 300 ms: each the first picture at or after its time.
  FrameClip frames;
  ASSERT_TRUE(rec.history->GetClip(shown.front(), shown.back(), frames));
  std::vector<int64_t> wanted;
  for (int64_t t = shown[shown.size() / 4]; t < shown[shown.size() * 3 / 4]; t += 300000) {
    wanted.push_back(t);
  }
  std::vector<SnapshotImage> images;
  ASSERT_TRUE(RenderSnapshots(frames, wanted, 320, 180, 80, false, images, error)) << error;
  ASSERT_EQ(images.size(), wanted.size());
  for (const SnapshotImage& image : images) {
    const auto next = std::lower_bound(shown.begin(), shown.end(), image.requestedTimeUs);
    ASSERT_NE(next, shown.end());
    EXPECT_EQ(image.frameTimeUs, *next);
  }
}

INSTANTIATE_TEST_SUITE_P(Cameras, BFrameCamera, ::testing::ValuesIn(kCameras),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace rtsp
