// How often a streaming session tells the camera it is still there.
#pragma once

#include <cstdint>

namespace rtsp {

// Half the session time-out the camera announced, kept between 5 s and 60 s:
// a camera announcing 1 s must not be asked several times a second, and one
// announcing hours (or a number that is no time-out at all) still hears from
// us every minute, as cameras that drop silent sessions early expect.
uint64_t KeepAliveIntervalMs(int32_t sessionTimeoutSec);

}  // namespace rtsp
