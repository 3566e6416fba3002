// Waiting in tests for a recorder's status, which the windows poll.
// Header-only: the support library does not link the engine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "engine/recorder.h"

namespace testutil {

// True once ok holds for the recorder's status, false when timeoutMs passed
// without it.
inline bool WaitForStatus(const rtsp::Recorder& recorder,
                          const std::function<bool(const rtsp::RecorderStatus&)>& ok,
                          int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ok(recorder.GetStatus())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ok(recorder.GetStatus());
}

}  // namespace testutil
