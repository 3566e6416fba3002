// Clocks and the file-name time pattern.
#pragma once

#include <cstdint>
#include <string>

namespace rtsp {

// Wall clock: microseconds since 1970-01-01 00:00 UTC.
int64_t NowUs();
// Monotonic milliseconds; every deadline in the program is a value of this clock.
uint64_t TickMs();
// Microseconds since local midnight of the instant.
int64_t LocalTimeOfDayUs(int64_t unixUs);
// Expands %Y %m %d %H %M %S %y %j %% in local time; every other "%x" is kept.
std::wstring ExpandTimePattern(const std::wstring& pattern, int64_t unixUs);

}  // namespace rtsp
