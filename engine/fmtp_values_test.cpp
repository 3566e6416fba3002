#include "engine/fmtp_values.h"

#include <gtest/gtest.h>

namespace rtsp {
namespace {

TEST(FmtpValuesTest, TextAndIntegers) {
  SdpMedia media;
  media.fmtp = {{"sizelength", "13"}, {"indexlength", " 3x"}, {"mode", "AAC-hbr"},
                {"empty", ""},        {"negative", "-2"},    {"word", "abc"}};
  EXPECT_EQ(FmtpText(media, "mode"), "AAC-hbr");
  EXPECT_EQ(FmtpText(media, "missing"), "");
  EXPECT_EQ(FmtpInt(media, "sizelength", 0), 13);
  EXPECT_EQ(FmtpInt(media, "indexlength", 0), 3);
  EXPECT_EQ(FmtpInt(media, "missing", 7), 7);
  EXPECT_EQ(FmtpInt(media, "empty", 7), 7);
  EXPECT_EQ(FmtpInt(media, "negative", 0), -2);
  EXPECT_EQ(FmtpInt(media, "word", 7), 0);
}

TEST(FmtpValuesTest, HexDecode) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"1190", true, {0x11, 0x90}},
      {"aBcD", true, {0xAB, 0xCD}},
      {" 12 9\t0 ", true, {0x12, 0x90}},  // a blank may even split a byte
      {"119", false, {}},
      {"11g0", false, {}},
      {"0x11", false, {}},
      {"", false, {}},
      {"  ", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(HexDecode(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace rtsp
