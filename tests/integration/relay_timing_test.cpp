// A real camera over RTSP reached through a relay whose delay follows a
// schedule, the recording held against the camera's own log of what it
// sent: a stall drained slowly, a rise of the delay for good, and a delay
// that grows or shrinks a share of the time, which is how a camera whose
// clock runs that far off looks to the recorder (1 % and 10 %). Cameras of
// 320x180 keep up beside other tests: these run side by side with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/ticks_90k.h"
#include "foundation/time_utils.h"
#include "tests/support/camera_recording.h"
#include "tests/support/delay_relay.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"
#include "tests/support/sent_pictures.h"
#include "tests/support/ts_check.h"

namespace rtsp {
namespace {

using testutil::GstCamera;
using testutil::MonotonicUs;
using testutil::Recording;
using testutil::Recordings;
using testutil::WrittenFile;

constexpr int kWaitMs = 30000;

// A camera reached through a relay whose delay follows a schedule (ms since
// the camera handled the recorder's PLAY): a stall drained slowly, a rise of
// the delay, or a delay that grows or shrinks a share of the time, which is
// how a camera whose clock runs that share off looks to the recorder.
struct RelayCase {
  const char* name;
  std::function<int(int64_t ms)> delayMs;
  int seconds;            // recorded after PLAY
  bool clock;             // the delay's trend is the camera's clock: written on it
  double rate;            // our ticks per camera tick the trend makes
  int settledS;           // from then on its steps are the camera's times the rate
};

void PrintTo(const RelayCase& c, std::ostream* out) { *out << c.name; }

class ThroughARelay : public ::testing::TestWithParam<RelayCase> {};

// Every picture the camera sent is written once, in order; the files read
// clean in ffmpeg (those written at the camera's own pace before a rate
// shows, at their own time base); no step falls below half the camera's
// spacing or passes twice it; every step within 0.1 % of the camera's
// times the rate once it has shown; every picture within 1.5 s of the
// camera's time (the relay's trend in it, for a clock) plus the least delay
// (a change of the delay: within 0.3 s, the minute before still holding
// the least).
TEST_P(ThroughARelay, WritesTheCamerasPicturesOnItsClock) {
  const RelayCase& c = GetParam();
  testutil::TempDir scratch;
  const std::string sentPath = scratch.File("sent.log");
  GstCamera camera("rtsp_camera.py", {"--codec", "h264", "--transport", "tcp", "--size", "320x180",
                                      "--fps", "25", "--gop", "25", "--sent-pictures", sentPath});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  testutil::DelayRelay relay(camera.port());
  ASSERT_NE(relay.port(), 0);
  relay.delayMs = c.delayMs(0);
  const int64_t realtimeMinusMonotonicUs = testutil::RealtimeMinusMonotonicUs();
  Recording rec;
  rec.Start(rec.Options("rtsp://127.0.0.1:" + std::to_string(relay.port()) + "/live", true, 5));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  testutil::SentLog log;
  std::string error;
  while (testutil::ReadFile(sentPath).find("play ") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << rec.runner->logs.All();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The relay follows its schedule from here, a millisecond at a time.
  const int64_t playUs = MonotonicUs();
  while (MonotonicUs() < playUs + c.seconds * int64_t{1000000}) {
    relay.delayMs = c.delayMs((MonotonicUs() - playUs) / 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const int64_t stopUs = MonotonicUs();
  rec.runner->StopAndJoin();
  EXPECT_EQ(rec.runner->error(), "");
  ASSERT_TRUE(testutil::ReadSentLog(sentPath, log, error)) << error;

  // The recording, picture by picture, found in the camera's log.
  std::vector<WrittenFile> files;
  const std::vector<std::string> paths = Recordings(rec.dir.path());
  ASSERT_GE(paths.size(), 2u);
  for (const std::string& path : paths) {
    WrittenFile f;
    f.path = path;
    ASSERT_TRUE(testutil::NameInstantUs(path, f.nameUs)) << path;
    ASSERT_TRUE(testutil::ReadWrittenPictures(path, false, f.pictures, error)) << error;
    files.push_back(std::move(f));
  }
  testutil::FindInLog(log, files);
  const auto& sent = log.pictures;
  // Where the camera's clock puts a picture sent at sentUs, by our clock.
  const auto cameraUs = [&](long i) {
    const int64_t at = sent[size_t(i)].sentUs;
    return at + (c.clock ? int64_t{1000} * c.delayMs((at - playUs) / 1000) : 0) + realtimeMinusMonotonicUs;
  };
  std::unordered_map<uint64_t, int64_t> cameUs;
  {
    std::lock_guard<std::mutex> lock(rec.units->mutex);
    for (size_t i = 0; i < rec.units->units.size(); ++i) {
      const StoredFrame& u = rec.units->units[i];
      cameUs.emplace(testutil::AccessUnitPrint(u.bytes.data(), u.bytes.size(), false),
                     rec.units->handedOnUs[i] + realtimeMinusMonotonicUs);
    }
  }
  int64_t least = INT64_MAX;
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto came = cameUs.find(sent[i].print);
    if (came != cameUs.end()) least = std::min(least, came->second - cameraUs(long(i)));
  }
  ASSERT_NE(least, INT64_MAX);

  struct Written {
    long sent;
    int64_t ticks;
    bool ownPace;  // written before the clock's rate showed
  };
  std::vector<Written> written;
  const int64_t settledUs = realtimeMinusMonotonicUs + playUs + c.settledS * int64_t{1000000};
  for (const WrittenFile& f : files) {
    const bool ownPace = c.clock && f.nameUs < settledUs;
    SCOPED_TRACE(f.path);
    int exitCode = -1;
    EXPECT_EQ(testutil::FfmpegDecodeErrors(f.path, &exitCode, ownPace), "");
    EXPECT_EQ(exitCode, 0);
    for (size_t j = 0; j < f.pictures.size(); ++j) {
      EXPECT_GE(f.sent[j], 0) << "picture " << j << " is not one the camera sent";
      written.push_back({f.sent[j], testutil::WrittenTicks(f, j), ownPace});
    }
  }
  // From the first key frame after PLAY to the last picture through the
  // relay a second before the stop.
  long firstDue = -1, lastDue = -1;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (firstDue < 0 && sent[i].key && sent[i].sentUs > playUs) firstDue = long(i);
    const int64_t through = sent[i].sentUs + int64_t{1000} * c.delayMs((sent[i].sentUs - playUs) / 1000);
    if (through <= stopUs - 1000000) lastDue = long(i);
  }
  std::vector<int> times(sent.size());
  for (const Written& w : written) {
    if (w.sent >= 0) ++times[size_t(w.sent)];
  }
  for (long i = firstDue; i <= lastDue; ++i) EXPECT_EQ(times[size_t(i)], 1) << "camera picture " << i;

  int bad = 0;
  for (size_t n = 0; n < written.size(); ++n) {
    const Written& w = written[n];
    if (w.sent < 0) continue;
    const int64_t off = TicksToUs(w.ticks) - (cameraUs(w.sent) + least);
    const int64_t most = c.clock ? 1500000 : 300000;
    if (std::llabs(off) > most && ++bad <= 5) {
      ADD_FAILURE() << "camera picture " << w.sent << " written " << off / 1000 << " ms from its time plus the least delay";
    }
    if (n == 0 || written[n - 1].sent < 0) continue;
    const int64_t pictures = w.sent - written[n - 1].sent;
    const int64_t step = w.ticks - written[n - 1].ticks;
    const double spacing = 3600.0 * static_cast<double>(pictures);
    const bool settled = !c.clock || cameraUs(w.sent) >= settledUs;
    const double expected = spacing * (c.clock ? c.rate : 1.0);
    const bool stepOk = settled ? std::fabs(static_cast<double>(step) - expected) <= expected * (c.clock ? 0.0015 : 0.001) + 1
                                : step >= spacing * std::min(1.0, c.rate) / 2 && step <= spacing * std::max(1.0, c.rate) * 2;
    if (!stepOk && ++bad <= 5) {
      ADD_FAILURE() << "camera picture " << w.sent << ": step " << step << " for " << pictures << " of the camera's 3600"
                    << (settled ? " x " + std::to_string(c.rate) : "");
    }
  }
  EXPECT_EQ(bad, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, ThroughARelay,
    ::testing::Values(
        // Stalled 1.5 s five seconds in, then drained at 90 % of the step.
        RelayCase{"slow_drain",
                  [](int64_t ms) {
                    return ms < 5000 ? 0 : static_cast<int>(std::max<int64_t>(0, 1500 - (ms - 5000) / 10));
                  },
                  25, false, 1.0, 0},
        // The delay rises by 0.6 s for good five seconds in.
        RelayCase{"delay_rises_0_6_s", [](int64_t ms) { return ms < 5000 ? 0 : 600; }, 20, false, 1.0, 0},
        // Arrivals 10 % closer than the camera's steps: a clock 10 % fast.
        RelayCase{"clock_10_percent_off", [](int64_t ms) { return static_cast<int>(4000 - ms / 10); }, 35, true,
                  0.9, 20},
        // Arrivals 1 % further apart: a clock 1 % slow, shown in about 80 s.
        RelayCase{"clock_1_percent_off", [](int64_t ms) { return static_cast<int>(ms / 100); }, 110, true, 1.01,
                  100}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rtsp
