// Drives the pan/tilt of one camera for one preview window over ONVIF: a
// thread of its own connects with the account of the camera's RTSP URL,
// learns what the camera can do, and runs the moves and stops the window
// posts. Continuous moves are re-sent while the button is held; cameras
// without them get small relative steps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/camera_config.h"
#include "foundation/log.h"
#include "onvif/ptz_records.h"

namespace rtsp {

struct PtzCommand {
  int32_t kind = 0;  // 0 move, 1 stop
  float pan = 0;
  float tilt = 0;
  float zoom = 0;
};

struct PtzState {
  int32_t status = 0;  // 0 stopped, 1 connecting, 2 ready, 3 failed
  PtzInfo info;
  bool moving = false;
  std::string lastError;
  int64_t lastErrorTimeUs = 0;
  PtzPosition position;
  std::vector<PtzPreset> presets;
};

class PtzController {
 public:
  PtzController(const CameraConfig& config, LogCallback log);
  ~PtzController();
  PtzController(const PtzController&) = delete;
  PtzController& operator=(const PtzController&) = delete;

  void Start();
  // Joins the thread; a running move is stopped on the camera first.
  void Stop();
  PtzState GetState() const;
  // Velocities clamped to -1..+1. A move still queued is replaced by a newer one.
  void Move(float pan, float tilt, float zoom);
  void StopMove();

  // How long the thread waits before re-sending a held continuous move, and
  // the first connect back-off; tests shorten them.
  int64_t resendMs = 1200;
  int64_t firstBackoffMs = 5000;

 private:
  void Post(const PtzCommand& command);
  void SetError(const std::string& text);
  void SetStatus(int32_t status);
  void ThreadMain();

  const CameraConfig config_;
  const LogCallback log_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<PtzCommand> queue_;
  PtzState state_;
  std::string loggedError_;
};

}  // namespace rtsp
