// Reading format parameters of an SDP media section (a=fmtp), as RFC 3640
// gives them: decimal integers, and the AudioSpecificConfig in hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sdp.h"

namespace rtsp {

// The value of a parameter by its lower-case key; "" when absent.
std::string FmtpText(const SdpMedia& media, const std::string& key);
// The value as a decimal integer read like atol (leading blanks and a sign
// allowed, reading stops at the first other character, so "abc" is 0);
// fallback when the parameter is absent or empty.
int64_t FmtpInt(const SdpMedia& media, const std::string& key, int64_t fallback);

// Pairs of hexadecimal digits of either case become bytes; spaces and tabs
// are skipped anywhere. Any other character, an odd number of digits or no
// digits at all give false.
bool HexDecode(const std::string& text, std::vector<uint8_t>& out);

}  // namespace rtsp
