#include "foundation/utf8_decode.h"

namespace rtsp {

char32_t DecodeUtf8(const std::string& text, size_t& i, bool* wellFormed) {
  auto bad = [&]() {
    if (wellFormed) *wellFormed = false;
    ++i;
    return char32_t{0xFFFD};
  };
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((c & 0xE0) == 0xC0) {
    extra = 1; value = c & 0x1F; minimum = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2; value = c & 0x0F; minimum = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3; value = c & 0x07; minimum = 0x10000;
  } else {
    return bad();
  }
  if (i + extra >= text.size()) return bad();
  for (int k = 1; k <= extra; ++k) {
    unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) return bad();
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return bad();
  i += static_cast<size_t>(extra) + 1;
  return value;
}

}  // namespace rtsp
