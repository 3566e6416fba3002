#include "engine/network_number.h"

namespace rtsp {

namespace {

size_t SkipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
}

// Digits from i on, saturated at limit.
uint64_t ReadDigits(std::string_view text, size_t i, uint64_t limit) {
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (limit - digit) / 10) return limit;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

uint64_t ReadDecimalSaturated(std::string_view text, uint64_t max) {
  return ReadDigits(text, SkipBlanks(text, 0), max);
}

int64_t ReadSignedDecimalSaturated(std::string_view text, int64_t min, int64_t max) {
  size_t i = SkipBlanks(text, 0);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (negative) {
    // Magnitude of min, computed without overflowing for INT64_MIN.
    const uint64_t limit = min < 0 ? static_cast<uint64_t>(-(min + 1)) + 1 : 0;
    const uint64_t magnitude = ReadDigits(text, i, limit);
    if (magnitude == 0) return 0 < min ? min : 0;
    const int64_t value = static_cast<int64_t>(-(magnitude - 1)) - 1;
    return value < min ? min : value;
  }
  const uint64_t limit = max > 0 ? static_cast<uint64_t>(max) : 0;
  const int64_t value = static_cast<int64_t>(ReadDigits(text, i, limit));
  return value < min ? min : value;
}

}  // namespace rtsp
