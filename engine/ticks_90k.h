// The 90 kHz clock of MPEG-TS and of video RTP, which written times are
// kept in from camera to file: a camera's step of 3000 ticks (30 fps) is
// 33,333.3 µs, so a trip through microseconds would not keep it.
#pragma once

#include <cstdint>

namespace rtsp {

constexpr int64_t kTicksPerSecond = 90000;

// Microseconds to ticks and back, rounding down (negative times too).
int64_t UsToTicks(int64_t us);
int64_t TicksToUs(int64_t ticks);

}  // namespace rtsp
