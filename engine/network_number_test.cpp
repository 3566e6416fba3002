#include "engine/network_number.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(NetworkNumber, UnsignedReadsLeadingDigitsAndSaturates) {
  struct Case {
    const char* text;
    uint64_t max;
    uint64_t expected;
  } cases[] = {
      {"554", 65535, 554},          {"  \t42abc", 100, 42},
      {"", 10, 0},                  {"abc", 10, 0},
      {"-5", 10, 0},                {"65536", 65535, 65535},
      {"18446744073709551616", UINT64_MAX, UINT64_MAX},
      {"99999999999999999999999", 1048577, 1048577},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtsp::ReadDecimalSaturated(c.text, c.max), c.expected) << c.text;
  }
}

TEST(NetworkNumber, SignedClampsBothWays) {
  EXPECT_EQ(rtsp::ReadSignedDecimalSaturated("-5", INT32_MIN, INT32_MAX), -5);
  EXPECT_EQ(rtsp::ReadSignedDecimalSaturated("+7x", INT32_MIN, INT32_MAX), 7);
  EXPECT_EQ(rtsp::ReadSignedDecimalSaturated("-99999999999999999999", INT32_MIN, INT32_MAX), INT32_MIN);
  EXPECT_EQ(rtsp::ReadSignedDecimalSaturated("99999999999999999999", INT32_MIN, INT32_MAX), INT32_MAX);
  EXPECT_EQ(rtsp::ReadSignedDecimalSaturated("-9223372036854775808", INT64_MIN, INT64_MAX), INT64_MIN);
  EXPECT_EQ(rtsp::ReadSignedDecimalSaturated("-", INT32_MIN, INT32_MAX), 0);
}

}  // namespace
