#include "engine/keep_alive.h"

#include <algorithm>

namespace rtsp {

uint64_t KeepAliveIntervalMs(int32_t sessionTimeoutSec) {
  constexpr int32_t kShortestSec = 5;
  constexpr int32_t kLongestSec = 60;
  const int32_t seconds = std::clamp(sessionTimeoutSec / 2, kShortestSec, kLongestSec);
  return static_cast<uint64_t>(seconds) * 1000;
}

}  // namespace rtsp
