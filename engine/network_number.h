// Decimal numbers read from text that came over the network (RTSP headers,
// SDP lines, URLs). A camera can send any number of digits, so values
// saturate at the caller's bounds instead of wrapping around.
#pragma once

#include <cstdint>
#include <string_view>

namespace rtsp {

// The leading decimal digits of text, after spaces and tabs, like strtoul
// but without a sign and saturated at max. No digits: 0.
uint64_t ReadDecimalSaturated(std::string_view text, uint64_t max);

// The same with an optional "+" or "-", clamped to [min, max]. No digits: 0.
int64_t ReadSignedDecimalSaturated(std::string_view text, int64_t min, int64_t max);

}  // namespace rtsp
