// The recorder's thread, retry loop and status against a camera scripted in
// the test: states and counters through failures and recoveries, stop
// latency in every state, the view-only mode, and 200 start/stop cycles that
// leave no thread or descriptor behind.
#include "engine/recorder.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "engine/media_sink_hub.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/process.h"
#include "tests/support/recorder_wait.h"
#include "tests/support/scripted_camera.h"
#include "tests/support/session_runner.h"

namespace rtsp {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testutil::CameraReply;
using testutil::CameraRequest;
using testutil::ScriptedCamera;
using testutil::WaitForStatus;

constexpr int kWaitMs = 10000;
constexpr int kInfo = static_cast<int>(LogLevel::Info);
constexpr int kWarn = static_cast<int>(LogLevel::Warn);
constexpr int kError = static_cast<int>(LogLevel::Error);

CameraConfig Camera(const std::string& url, bool tcp = false) {
  CameraConfig c;
  c.url = url;
  c.useTcp = tcp;
  c.timeoutSec = 3;
  c.retryDelaySec = 1;
  return c;
}

bool InState(const Recorder& r, RecorderState state, int timeoutMs = kWaitMs) {
  return WaitForStatus(r, [&](const RecorderStatus& s) { return s.state == state; }, timeoutMs);
}

milliseconds Timed(const std::function<void()>& f) {
  const auto begin = steady_clock::now();
  f();
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - begin);
}

size_t CountEntries(const char* folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder)) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// A camera that refuses two attempts (DESCRIBE 503), then streams: the
// states, the counters and the error of the last failure, which stays after
// the recovery; each failure logged at ERROR while recording.
TEST(RecorderTest, RetriesUntilTheCameraRecovers) {
  ScriptedCamera camera;
  ASSERT_TRUE(camera.Start());
  camera.SetHandler([&](const CameraRequest& request) {
    if (request.method == "DESCRIBE" && camera.CountRequests("DESCRIBE") <= 2) {
      CameraReply busy;
      busy.status = 503;
      busy.reason = "Service Unavailable";
      return busy;
    }
    return camera.DefaultReply(request);
  });
  testutil::LogLines logs;
  Recorder recorder(Camera(camera.Url()), logs.Callback());
  EXPECT_EQ(recorder.GetStatus().state, RecorderState::Stopped);
  EXPECT_TRUE(recorder.IsRecording());  // true after construction
  EXPECT_FALSE(recorder.IsRunning());
  recorder.Start(false);
  EXPECT_TRUE(recorder.IsRunning());
  EXPECT_FALSE(recorder.IsRecording());

  const std::string failure = FormatStringUtf8(61044, 503, "Service Unavailable");
  ASSERT_TRUE(InState(recorder, RecorderState::WaitingToReconnect));
  RecorderStatus s = recorder.GetStatus();
  EXPECT_EQ(s.lastError, failure);
  EXPECT_NEAR(static_cast<double>(s.lastErrorTimeUs), static_cast<double>(NowUs()), 5e6);
  EXPECT_EQ(s.reconnects, 0);
  EXPECT_TRUE(s.viewOnly);
  EXPECT_TRUE(s.failedThisRun);
  EXPECT_EQ(s.streamingSinceMs, 0u);
  ASSERT_TRUE(WaitForStatus(recorder, [](const RecorderStatus& st) { return st.reconnects == 1; }, kWaitMs));
  const uint64_t beforeStreaming = TickMs();
  ASSERT_TRUE(InState(recorder, RecorderState::Streaming));
  s = recorder.GetStatus();
  EXPECT_EQ(s.reconnects, 2);
  EXPECT_EQ(s.lastError, failure);  // kept after the recovery
  EXPECT_TRUE(s.failedThisRun) << "kept for the run";
  EXPECT_GE(s.streamingSinceMs, beforeStreaming);
  EXPECT_LE(s.streamingSinceMs, TickMs());
  EXPECT_TRUE(s.stats.connected);
  EXPECT_EQ(s.stats.videoCodec, "H.264");
  EXPECT_EQ(s.stats.transport, "UDP");
  ASSERT_TRUE(WaitForStatus(recorder, [](const RecorderStatus& st) { return st.stats.accessUnits > 5; }, kWaitMs));

  recorder.Stop();
  EXPECT_FALSE(recorder.IsRunning());
  s = recorder.GetStatus();
  EXPECT_EQ(s.state, RecorderState::Stopped);
  EXPECT_EQ(s.lastError, failure);  // a stop is no failure
  EXPECT_FALSE(s.stats.connected);
  EXPECT_EQ(logs.Count(FormatStringUtf8(61091), kInfo), 3);
  // Viewing only: failures are warnings.
  EXPECT_EQ(logs.Count(FormatStringUtf8(61093, failure.c_str(), 1), kWarn), 2) << logs.All();
  EXPECT_EQ(logs.Count(FormatStringUtf8(61095), kInfo), 1);
  EXPECT_EQ(camera.CountRequests("TEARDOWN"), 1);
  EXPECT_EQ(s.streamingSinceMs, 0u);

  // A new run starts without a failure.
  recorder.Start(false);
  EXPECT_FALSE(recorder.GetStatus().failedThisRun);
  recorder.Stop();
}

// A refused connection while recording: ERROR lines, the connect error
// stored, and a stop during the retry wait ends the thread within ~100 ms.
TEST(RecorderTest, RefusedConnectionAndStopWhileWaiting) {
  testutil::LogLines logs;
  Recorder recorder(Camera("rtsp://127.0.0.1:" + std::to_string(testutil::FreeTcpPort()) + "/x"),
                    logs.Callback());
  recorder.Start(true);
  ASSERT_TRUE(InState(recorder, RecorderState::WaitingToReconnect));
  const RecorderStatus s = recorder.GetStatus();
  EXPECT_EQ(s.lastError.rfind("connect failed", 0), 0u) << s.lastError;
  EXPECT_FALSE(s.viewOnly);
  EXPECT_EQ(s.stats.videoCodec, "");
  std::this_thread::sleep_for(milliseconds(200));
  const milliseconds took = Timed([&] { recorder.Stop(); });
  EXPECT_LT(took.count(), 400);
  EXPECT_EQ(recorder.GetStatus().state, RecorderState::Stopped);
  EXPECT_EQ(logs.Count(FormatStringUtf8(61090), kInfo), 1);
  EXPECT_EQ(logs.Count(". Retrying in 1 seconds...", kError), 1) << logs.All();
  EXPECT_EQ(logs.Count(FormatStringUtf8(61094), kInfo), 1);
}

// A retry delay of 0 (the settings file can hold one) still waits a second:
// a failing camera is not hammered.
TEST(RecorderTest, RetryDelayBelowOneSecondWaitsOneSecond) {
  CameraConfig c = Camera("rtsp://127.0.0.1:" + std::to_string(testutil::FreeTcpPort()) + "/x");
  c.retryDelaySec = 0;
  testutil::LogLines logs;
  Recorder recorder(c, logs.Callback());
  recorder.Start(true);
  std::this_thread::sleep_for(milliseconds(2500));
  recorder.Stop();
  const RecorderStatus s = recorder.GetStatus();
  EXPECT_GE(s.reconnects, 1);
  EXPECT_LE(s.reconnects, 3);
  EXPECT_EQ(logs.Count(". Retrying in 1 seconds..."), s.reconnects + 1) << logs.All();
}

// A URL that cannot be used fails every attempt before anything is published.
TEST(RecorderTest, BadUrlLeavesStatisticsAlone) {
  testutil::LogLines logs;
  Recorder recorder(Camera("http://127.0.0.1/x"), logs.Callback());
  recorder.Start(true);
  ASSERT_TRUE(WaitForStatus(recorder, [](const RecorderStatus& s) { return s.reconnects >= 1; }, kWaitMs));
  recorder.Stop();
  const RecorderStatus s = recorder.GetStatus();
  EXPECT_EQ(s.lastError, FormatStringUtf8(61086));
  EXPECT_EQ(s.stats.videoCodec, "");
  EXPECT_EQ(s.stats.transport, "");
  EXPECT_EQ(s.stats.accessUnits, 0);
}

// Start while viewing only changes nothing; Stop then Start(true) records.
// Stop while streaming returns once TEARDOWN went out.
TEST(RecorderTest, ViewOnlyThenRecording) {
  ScriptedCamera camera;
  ASSERT_TRUE(camera.Start());
  testutil::TempDir dir;
  CameraConfig c = Camera(camera.Url(), true);
  c.output = Utf8ToWide(dir.path()) + L"/cam_%Y%m%d_%H%M%S.ts";
  testutil::LogLines logs;
  Recorder recorder(c, logs.Callback());
  recorder.Start(false);
  ASSERT_TRUE(InState(recorder, RecorderState::Streaming));
  recorder.Start(true);  // ignored: the mode of a running recorder stays
  EXPECT_FALSE(recorder.IsRecording());
  EXPECT_TRUE(recorder.GetStatus().viewOnly);
  std::this_thread::sleep_for(milliseconds(2000));
  EXPECT_EQ(recorder.GetStatus().stats.fileBytes, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  const milliseconds took = Timed([&] { recorder.Stop(); });
  EXPECT_LT(took.count(), 500);  // 20 ms pass + TEARDOWN's reply on loopback
  EXPECT_EQ(camera.CountRequests("TEARDOWN"), 1);

  recorder.Start(true);
  EXPECT_TRUE(recorder.IsRecording());
  EXPECT_FALSE(recorder.GetStatus().viewOnly);
  ASSERT_TRUE(WaitForStatus(recorder, [](const RecorderStatus& s) { return s.stats.fileBytes > 0; }, kWaitMs));
  const RecorderStatus s = recorder.GetStatus();
  EXPECT_EQ(s.state, RecorderState::Streaming);
  EXPECT_NE(s.stats.fileName, L"");
  EXPECT_EQ(s.reconnects, 0);  // a new run starts with a first attempt
  recorder.Stop();
  EXPECT_EQ(logs.Count(FormatStringUtf8(61091)), 1);
  EXPECT_EQ(logs.Count(FormatStringUtf8(61090)), 1);
  EXPECT_EQ(logs.Count(FormatStringUtf8(61095)), 1);
  EXPECT_EQ(logs.Count(FormatStringUtf8(61094)), 1);
  EXPECT_FALSE(std::filesystem::is_empty(dir.path()));
}

// A camera that stops reading while it streams over TCP: TEARDOWN gets no
// reply, yet Stop returns within its 1000 ms bound, and nothing is left.
TEST(RecorderTest, StopWhileTheCameraStopsReading) {
  std::thread([] {}).join();  // threads a sanitizer starts with the first one
  const size_t fds = CountEntries("/proc/self/fd");
  const size_t threads = CountEntries("/proc/self/task");
  {
    ScriptedCamera camera;
    ASSERT_TRUE(camera.Start());
    Recorder recorder(Camera(camera.Url(), true), nullptr);
    recorder.Start(false);
    ASSERT_TRUE(InState(recorder, RecorderState::Streaming));
    camera.StopReading();
    std::this_thread::sleep_for(milliseconds(300));
    const milliseconds took = Timed([&] { recorder.Stop(); });
    EXPECT_LT(took.count(), 1500);
    EXPECT_GE(took.count(), 900) << "TEARDOWN waits its full second for a reply";
    EXPECT_EQ(camera.CountRequests("TEARDOWN"), 0);
  }
  EXPECT_EQ(CountEntries("/proc/self/task"), threads);
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
}

// A camera that drops the connection: the hub's sinks see the end, the
// recorder waits, reconnects, and the sinks see a new start.
TEST(RecorderTest, ReconnectAfterTheCameraDropsTheConnection) {
  ScriptedCamera camera;
  ASSERT_TRUE(camera.Start());
  Recorder recorder(Camera(camera.Url()), nullptr);
  auto sink = std::make_shared<testutil::CollectingSink>();
  recorder.Hub()->AddSink(sink);
  recorder.Start(false);
  ASSERT_TRUE(sink->WaitForVideo(5, kWaitMs));
  camera.CloseClient();
  ASSERT_TRUE(sink->WaitForEnd(1, kWaitMs));
  ASSERT_TRUE(InState(recorder, RecorderState::WaitingToReconnect));
  EXPECT_EQ(recorder.GetStatus().lastError, FormatStringUtf8(61072));
  EXPECT_FALSE(recorder.GetStatus().stats.connected);
  ASSERT_TRUE(InState(recorder, RecorderState::Streaming));
  EXPECT_EQ(recorder.GetStatus().reconnects, 1);
  const size_t before = sink->videoCount();
  ASSERT_TRUE(sink->WaitForVideo(before + 5, kWaitMs));
  EXPECT_EQ(sink->starts(), 2);
  EXPECT_EQ(sink->mediaOutsideStream(), 0);
  // The destructor stops and joins a running recorder.
}

// 200 start/stop cycles hitting every state (connecting, setting up,
// streaming) leave no thread, socket or descriptor behind.
TEST(RecorderTest, StartStopCyclesLeaveNothingBehind) {
  ScriptedCamera camera;
  ASSERT_TRUE(camera.Start());
  Recorder recorder(Camera(camera.Url()), nullptr);
  // Warm up once so lazily created process-wide descriptors exist.
  recorder.Start(false);
  ASSERT_TRUE(InState(recorder, RecorderState::Streaming));
  recorder.Stop();
  std::this_thread::sleep_for(milliseconds(200));
  const size_t fds = CountEntries("/proc/self/fd");
  const size_t threads = CountEntries("/proc/self/task");

  int slowest = 0;
  for (int i = 0; i < 200; ++i) {
    const int plays = camera.CountRequests("PLAY");
    recorder.Start(i % 2 == 0);
    if (i % 10 == 0) {
      ASSERT_TRUE(camera.WaitForRequest("PLAY", kWaitMs, plays + 1));  // stop while streaming
    } else {
      std::this_thread::sleep_for(milliseconds((i * 7) % 40));
    }
    const milliseconds took = Timed([&] { recorder.Stop(); });
    slowest = std::max(slowest, static_cast<int>(took.count()));
    ASSERT_FALSE(recorder.IsRunning());
    ASSERT_EQ(recorder.GetStatus().state, RecorderState::Stopped);
  }
  std::this_thread::sleep_for(milliseconds(300));  // the camera closes its side
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
  EXPECT_EQ(CountEntries("/proc/self/task"), threads);
  EXPECT_GT(camera.CountRequests("PLAY"), 20) << "cycles must reach streaming too";
  EXPECT_LT(slowest, 2000);
}

}  // namespace
}  // namespace rtsp
