// A TCP relay on 127.0.0.1 between one client and a camera, holding what the
// camera sends for a delay the test sets (in order, as a network path does)
// and passing the client's bytes on at once: a network whose delay changes,
// without tc (not available here).
#pragma once

#include <atomic>
#include <thread>

namespace testutil {

class DelayRelay {
 public:
  // Listens on a free port of 127.0.0.1 (port() is 0 when that failed) and
  // serves the first client that connects.
  explicit DelayRelay(int cameraPort);
  ~DelayRelay();
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  int port() const { return port_; }
  // Bytes the camera sends from now on are held this long.
  std::atomic<int> delayMs{0};

 private:
  void Run();

  int cameraPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testutil
