#include "preview/playout_delay.h"

#include <algorithm>

namespace rtsp {

namespace {

constexpr int64_t kDelayMarginUs = 80000;
// Sound handed over now is heard after the output's latency; with this much
// more the delay lets sound written up to 60 ms early be heard in time.
constexpr int64_t kAudioMarginUs = 60000;

}  // namespace

int64_t PlayoutDelayTargetUs(int64_t windowMaxUs, int64_t audioLatencyUs) {
  return std::clamp(windowMaxUs + std::max(kDelayMarginUs, audioLatencyUs + kAudioMarginUs), kMinPlayoutDelayUs,
                    kMaxPlayoutDelayUs);
}

int64_t NextPlayoutDelayUs(int64_t delayUs, int64_t targetUs, int64_t elapsedUs) {
  if (targetUs > delayUs) return targetUs;
  return std::max(targetUs, delayUs - std::max<int64_t>(0, elapsedUs) / kPlayoutDelayFallDivisor);
}

}  // namespace rtsp
