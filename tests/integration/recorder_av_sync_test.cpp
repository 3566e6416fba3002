// Audio/video sync of a recording: a camera (av_sync_camera.py) flashes its
// picture white and beeps at the same instant once a second; after 30 s of
// recording every flash and its beep in the file lie within 40 ms of each
// other, also when the network's delay drops on the way (the video clock's
// mapping moves, and audio placed by sender reports must stay with the
// pictures, which keep their spacing).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/recorder.h"
#include "foundation/text.h"
#include "tests/support/delay_relay.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// (time, value) rows of an ffprobe lavfi run: "pts_time,value".
std::vector<std::pair<double, double>> Rows(const std::string& graph, const std::string& entries) {
  const testutil::CommandResult r = testutil::RunCommand(
      {"ffprobe", "-v", "error", "-f", "lavfi", "-i", graph, "-show_entries", entries, "-of",
       "csv=p=0"},
      240);
  std::vector<std::pair<double, double>> rows;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    rows.emplace_back(std::atof(line.c_str()), std::atof(line.c_str() + comma + 1));
  }
  return rows;
}

// Times of the first white picture after a black one.
std::vector<double> FlashTimes(const std::string& file) {
  std::vector<double> out;
  double previous = 255;
  for (const auto& [t, luma] : Rows("movie=" + file + ",signalstats",
                                    "frame=pts_time:frame_tags=lavfi.signalstats.YAVG")) {
    if (previous < 100 && luma > 100) out.push_back(t);
    previous = luma;
  }
  return out;
}

// Start times of the beeps, to the millisecond (48-sample blocks at 48 kHz),
// and where the sound ends.
std::vector<double> BeepTimes(const std::string& file, double& soundEnd) {
  std::vector<double> out;
  double lastLoud = -10;
  soundEnd = 0;
  for (const auto& [t, level] : Rows("amovie=" + file + ",asetnsamples=n=48:p=0,astats=metadata=1:reset=1",
                                     "frame=pts_time:frame_tags=lavfi.astats.Overall.RMS_level")) {
    soundEnd = std::max(soundEnd, t);
    if (level > -30) {
      if (t - lastLoud > 0.5) out.push_back(t);
      lastLoud = t;
    }
  }
  return out;
}

struct SyncCase {
  const char* audio;
  bool tcp;
  int delayDropMs;  // over TCP through a relay whose delay drops by this 5 s in (0: direct)
};

void PrintTo(const SyncCase& c, std::ostream* out) {
  *out << c.audio << (c.tcp ? " over TCP" : " over UDP") << ", delay drop " << c.delayDropMs << " ms";
}

class AvSyncTest : public ::testing::TestWithParam<SyncCase> {};

TEST_P(AvSyncTest, FlashAndBeepStayTogether) {
  const auto [audio, tcp, delayDropMs] = GetParam();
  testutil::GstCamera camera("av_sync_camera.py", {"--audio", audio, "--transport", tcp ? "tcp" : "udp"},
                             "/sync");
  ASSERT_TRUE(camera.Start()) << camera.Log();
  testutil::DelayRelay relay(camera.port());
  relay.delayMs = delayDropMs;
  testutil::TempDir dir;
  rtsp::CameraConfig c;
  c.url = delayDropMs > 0 ? "rtsp://127.0.0.1:" + std::to_string(relay.port()) + "/sync" : camera.Url();
  c.useTcp = tcp;
  c.output = rtsp::Utf8ToWide(dir.path()) + L"/sync_%H%M%S.ts";
  c.segmentTimeSec = 3600;
  c.segmentAtClockTime = false;
  rtsp::Recorder recorder(c, nullptr);
  recorder.Start(true);
  const auto deadline = steady_clock::now() + std::chrono::seconds(30);
  while (steady_clock::now() < deadline &&
         recorder.GetStatus().state != rtsp::RecorderState::Streaming) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_EQ(recorder.GetStatus().state, rtsp::RecorderState::Streaming);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  relay.delayMs = 0;
  std::this_thread::sleep_for(std::chrono::seconds(26));
  const rtsp::RecorderStatus status = recorder.GetStatus();
  recorder.Stop();
  EXPECT_EQ(status.state, rtsp::RecorderState::Streaming);
  EXPECT_EQ(status.reconnects, 0);

  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().string());
  ASSERT_EQ(files.size(), 1u);
  std::vector<double> flashes = FlashTimes(files[0]);
  double soundEnd = 0;
  const std::vector<double> beeps = BeepTimes(files[0], soundEnd);
  // The stop may cut the file between a flash and its beep: a flash whose
  // beep would start after the sound ends has nothing to be judged against.
  while (!flashes.empty() && flashes.back() + 0.1 > soundEnd) flashes.pop_back();
  ASSERT_GE(flashes.size(), 28u);
  ASSERT_GE(beeps.size(), 28u);
  // The last five seconds: 30 s after the start.
  std::ostringstream offsets;
  for (size_t i = flashes.size() - 5; i < flashes.size(); ++i) {
    double nearest = 1e9;
    for (double b : beeps) {
      if (std::fabs(b - flashes[i]) < std::fabs(nearest)) nearest = b - flashes[i];
    }
    offsets << " " << std::lround(nearest * 1000) << "ms";
    EXPECT_LE(std::fabs(nearest), 0.040) << "flash at " << flashes[i];
  }
  // The flashes judged are those of the end, not of a recording cut short.
  EXPECT_GE(flashes[flashes.size() - 5] - flashes.front(), 25.0);
  std::cout << "audio minus video at the last flashes:" << offsets.str() << " (sound ends at "
            << soundEnd << " s)\n";
}

INSTANTIATE_TEST_SUITE_P(Audio, AvSyncTest,
                         ::testing::Values(SyncCase{"pcma", false, 0}, SyncCase{"aac", true, 0},
                                           SyncCase{"aac", true, 90}),
                         [](const auto& info) {
                           return std::string(info.param.audio) + (info.param.tcp ? "Tcp" : "Udp") +
                                  (info.param.delayDropMs > 0 ? "DelayDrop" : "");
                         });

}  // namespace
