// A private PulseAudio server for tests: a null sink named "testsink" in a
// fresh runtime folder, found by clients of this process through
// XDG_RUNTIME_DIR and PULSE_SERVER (restored on exit). Nothing else is
// attached unless a test asks: the sink runs at whatever latency its
// players ask for, and is suspended when idle, as a user's is.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testutil {

// What a sink's monitor received: 16-bit stereo at 44100 Hz, and when the
// first frame of it was heard (rtsp::NowUs clock), from the server's timing
// of the sink.
struct MonitorRecording {
  std::vector<int16_t> samples;
  int64_t firstHeardUs = 0;
};

class PulseServer {
 public:
  static constexpr int kRate = 44100;

  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // False with the server's log when it does not come up within 10 s.
  bool Start(std::string& log);
  void Stop();
  // A second sink whose latency is fixed at latencyMs whatever its players
  // ask (a tunnel into testsink); its monitor is name.monitor.
  bool AddFixedLatencySink(const std::string& name, int latencyMs, std::string& log);
  // Another program recording testsink's monitor with this latency, as a
  // sound recorder or a call would; it runs until Stop.
  bool StartRecordingClient(int latencyMs);
  // Records a sink's monitor. latencyMs 0 asks for 100 ms, more than a
  // player here asks for, so the recording does not change the sink's
  // latency. Paused, the recording
  // keeps nothing awake: it begins at ResumeMonitor.
  bool StartMonitor(const std::string& sink, int latencyMs, std::string& error, bool paused = false);
  void ResumeMonitor();
  // Waits up to 5 s for a sink to be suspended (idle).
  bool WaitSuspended(const std::string& sink);
  MonitorRecording StopMonitor();

 private:
  struct Monitor;
  TempDir dir_;
  Peer server_;
  Peer client_;
  std::unique_ptr<Monitor> monitor_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testutil
