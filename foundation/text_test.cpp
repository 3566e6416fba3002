#include "foundation/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "foundation/message_texts.h"
#include "tests/support/german_locale.h"

namespace rtsp {
namespace {

TEST(StrPrintf, ShortAndLongResultsComeWhole) {
  EXPECT_EQ(StrPrintf("%d-%s", 42, "x"), "42-x");
  std::string big(5000, 'a');
  EXPECT_EQ(StrPrintf("[%s]", big.c_str()), "[" + big + "]");
  EXPECT_EQ(StrPrintf("%s", ""), "");
}

// Qt sets the process locale from the environment; a German user must still
// read "2.5 GB" in every text, as in the camera list, and the settings file
// must still hold numbers its reader takes.
TEST(StrPrintf, NumbersInTheCLocaleUnderAGermanProcessLocale) {
  testutil::GermanLocale german;
  ASSERT_TRUE(german.active()) << german.error();
  ApplyUiLanguage(kLangEnglish);
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"%.1f", StrPrintf("%.1f", 2.5), "2.5"},
      {"%g", StrPrintf("%g", 0.75), "0.75"},
      {"%.2e", StrPrintf("%.2e", 1500.0), "1.50e+03"},
      {"thousands", StrPrintf("%.0f", 1234567.0), "1234567"},
      {"cleanup summary", FormatStringUtf8(20095, 3u, 2.5), "Recordings that would be deleted: 3 (2.5 GB)\n\n"},
      {"preview status", FormatStringUtf8(20133, "H.264", 1920, 1080, "AAC", 12.5, 0.5),
       "H.264  1920×1080  AAC  12.5 fps  delay 0.5 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // Only the formatting is in the C locale: the process keeps its own.
  EXPECT_STREQ(localeconv()->decimal_point, ",");
}

TEST(Utf, RoundTripsAndReplacesIllFormedInput) {
  const std::string text = "Kamera \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x93\xB7";  // CJK and an emoji
  EXPECT_EQ(Utf8ToWide(text).size(), 11u);
  EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)).size(), 3u);  // embedded NUL kept
  EXPECT_EQ(Utf8ToWide(""), L"");
  // A lone continuation byte, a truncated sequence and an overlong "/" each
  // become U+FFFD, and decoding goes on after them.
  EXPECT_EQ(Utf8ToWide("a\x80z"), L"a\uFFFDz");
  EXPECT_EQ(Utf8ToWide("a\xE6\x9D"), L"a\uFFFD\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), L"\uFFFD\uFFFD");
}

TEST(Utf, Validity) {
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("\xe6\x9d\xb1\xe4\xba\xac"));
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_FALSE(IsValidUtf8("\xff"));
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));      // overlong "/"
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xe6\x9d"));      // cut short
}

TEST(TextHelpers, TrimCaseSplitPercent) {
  EXPECT_EQ(Trim("\t x \r\n"), "x");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(ToLowerAscii("RTSP/1.0 \xC3\x84"), "rtsp/1.0 \xC3\x84");
  EXPECT_TRUE(EqualsNoCase("Content-Length", "content-length"));
  EXPECT_FALSE(EqualsNoCase("abc", "abcd"));
  EXPECT_TRUE(StartsWithNoCase("RTSP/1.0 200 OK", "rtsp/"));
  EXPECT_FALSE(StartsWithNoCase("RT", "rtsp/"));
  EXPECT_TRUE(StartsWithNoCase("x", ""));

  EXPECT_EQ(Split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(Split("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));

  EXPECT_EQ(PercentDecode("%41%4"), "A%4");
  EXPECT_EQ(PercentDecode("%zz+%2f"), "%zz+/");
  EXPECT_EQ(PercentDecode("p%40ss"), "p@ss");
  EXPECT_EQ(StripCrLf(std::string("a\r\nb\0c", 6)), "abc");
}

TEST(Base64, EncodeVectors) {
  const struct { const char* in; const char* out; } cases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"},
      {"foobar", "Zm9vYmFy"},  // RFC 4648 section 10
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in, strlen(c.in)), c.out) << c.in;
}

TEST(Base64, LenientDecode) {
  const struct { const char* in; bool ok; const char* out; } cases[] = {
      {"YW Jj\r\n", true, "abc"},
      {"QQ", true, "A"},          // leftover bits dropped
      {"YW=Jj", true, "abc"},     // "=" skipped anywhere
      {"", true, ""},
      {"-_8=", true, "\xfb\xff"}, // URL-safe alphabet
      {"YW*Jj", false, "a"},      // stops at the bad byte, keeps what it had
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Base64Decode(c.in, out), c.ok) << c.in;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.out) << c.in;
  }
}

}  // namespace
}  // namespace rtsp
