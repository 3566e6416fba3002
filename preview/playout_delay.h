// The playout delay of a live preview: how long after its capture a picture
// is shown and its sound heard. It rises at once to what the latency needs
// and falls slowly, at half the most the sound may be sped up, so that the
// sound follows a falling delay and still has room to correct its drift.
#pragma once

#include <cstdint>

namespace rtsp {

constexpr int64_t kMinPlayoutDelayUs = 150000;
constexpr int64_t kMaxPlayoutDelayUs = 1000000;
// The delay falls by the elapsed time divided by this: 1 % of real time.
constexpr int64_t kPlayoutDelayFallDivisor = 100;

// What the delay must be: the network's latency (the larger window maximum)
// and a margin, or the sound output's latency and its margin when more (a
// sound server's sink may hold hundreds of ms; the picture waits with it).
int64_t PlayoutDelayTargetUs(int64_t windowMaxUs, int64_t audioLatencyUs);

// The delay after elapsedUs more: the target when above, else the delay
// fallen by the elapsed time over kPlayoutDelayFallDivisor, never below the
// target.
int64_t NextPlayoutDelayUs(int64_t delayUs, int64_t targetUs, int64_t elapsedUs);

}  // namespace rtsp
