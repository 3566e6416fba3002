#include "foundation/control_chars.h"

#include <gtest/gtest.h>

namespace rtsp {
namespace {

// Characters named by what they do, on both sides of the line: every
// control and format kind that can hide or reorder text, and the blanks,
// letters and marks next to them in the code chart that must stay.
TEST(ControlChars, ControlsFormatCharactersAndSeparatorsOnly) {
  const char32_t acting[] = {
      0x0000, 0x0009, 0x001B, 0x001F,  // C0: NUL, tab, escape
      0x007F, 0x0080, 0x0085, 0x009B, 0x009F,  // DEL, C1 (NEL, CSI)
      0x00AD, 0x061C, 0x180E,          // soft hyphen, Arabic letter mark, Mongolian vowel separator
      0x200B, 0x200C, 0x200D, 0x200E, 0x200F,  // zero-width space, non-joiner, joiner, LRM, RLM
      0x2028, 0x2029,                  // line and paragraph separators
      0x202A, 0x202E, 0x2066, 0x2069, 0x206F,  // embeddings, overrides, isolates
      0x2060, 0x2064, 0xFEFF,          // word joiner, invisible plus, byte-order mark
      0xFFF9, 0xFFFB, 0x0600, 0x110BD, 0x13430, 0x1343F, 0x1BCA0, 0x1D173,
      0xE0001, 0xE0020, 0xE0041, 0xE007F,  // language tag and tag characters
  };
  const char32_t shown[] = {
      0x0020, 0x0021, 0x007E, 0x00A0, 0x00A9, 0x00AE,  // blanks and signs beside the controls
      0x0606, 0x061B, 0x180D, 0x180F, 0x200A, 0x2010, 0x2027, 0x202F, 0x205F, 0x2065, 0x2070,
      0x3000, 0x6620, 0x50CF, 0xFEFE, 0xFF00, 0xFFFC, 0xFFFD,  // ideographic space, 映像
      0x110BE, 0x13440, 0x1D17B, 0x1F600, 0xE0000, 0xE0080, 0x10FFFF,
  };
  for (char32_t cp : acting) EXPECT_TRUE(IsControlOrFormatChar(cp)) << std::hex << static_cast<uint32_t>(cp);
  for (char32_t cp : shown) EXPECT_FALSE(IsControlOrFormatChar(cp)) << std::hex << static_cast<uint32_t>(cp);
}

}  // namespace
}  // namespace rtsp
