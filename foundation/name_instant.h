// The instant a recording's name stands for: the local date and time its
// pattern's specifiers write, read back with every field the pattern leaves
// out at its smallest value (a name without %S stands for the whole minute).
// The segment writer measures its time stamps from this instant and the clip
// reader adds them to it, so both go through the one reading here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtsp {

// Turns the specifier letters of a pattern and one value per letter into an
// instant (local time, microseconds since 1970 UTC). Needs a year ("Y" or "y"),
// an hour ("H") and either "j" or both "m" and "d"; days beyond a month's end
// roll over into the next month.
bool FieldsToTime(const std::wstring& letters, const std::vector<int>& values, int64_t& instantUs);

// The instant of the name ExpandTimePattern(pattern, unixUs) makes, as
// FieldsToTime reads its fields back; false when the pattern does not carry
// a date and time that FieldsToTime accepts.
bool NameInstantUs(const std::wstring& pattern, int64_t unixUs, int64_t& instantUs);

}  // namespace rtsp
