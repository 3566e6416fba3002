#include "engine/g711.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace rtsp {
namespace {

TEST(G711Test, KnownCodes) {
  struct Case {
    uint8_t code;
    int16_t alaw, mulaw;
  } cases[] = {
      {0xD5, 8, 716},     // A-law silence
      {0x55, -8, -716},
      {0xFF, 848, 0},        // mu-law silence
      {0x7F, -848, 0},
      {0xAA, 32256, 5372},  // A-law full scale
      {0x2A, -32256, -5372},
      {0x80, 5504, 32124},  // mu-law full scale
      {0x00, -5504, -32124},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeALaw(c.code), c.alaw) << std::hex << int(c.code);
    EXPECT_EQ(DecodeMuLaw(c.code), c.mulaw) << std::hex << int(c.code);
  }
}

TEST(G711Test, SymmetricAndBounded) {
  for (int code = 0; code < 256; ++code) {
    // The sign bit alone flips the value.
    EXPECT_EQ(DecodeALaw(code), -DecodeALaw(code ^ 0x80)) << code;
    EXPECT_EQ(DecodeMuLaw(code), -DecodeMuLaw(code ^ 0x80)) << code;
    EXPECT_LE(std::abs(DecodeALaw(code)), 32256);
    EXPECT_LE(std::abs(DecodeMuLaw(code)), 32124);
  }
}

}  // namespace
}  // namespace rtsp
