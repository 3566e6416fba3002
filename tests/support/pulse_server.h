// A private PulseAudio server for tests: a null sink named "testsink" in a
// fresh runtime folder, found by clients of this process through
// XDG_RUNTIME_DIR and PULSE_SERVER (restored on exit), and a recorder of
// what reaches the sink.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testutil {

class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // False with the server's log when it does not come up within 10 s.
  bool Start(std::string& log);
  void Stop();
  // Records the sink's monitor as 16-bit stereo at 44100 Hz; silence while
  // nothing plays.
  bool StartRecording();
  std::vector<int16_t> StopRecording();

 private:
  TempDir dir_;
  Peer server_;
  Peer recorder_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testutil
