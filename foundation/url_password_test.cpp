#include "foundation/url_password.h"

#include <gtest/gtest.h>

#include "foundation/text.h"

namespace rtsp {
namespace {

TEST(UrlPassword, SplitAndInsertRoundTrip) {
  const struct {
    const char* url;
    const char* without;  // the URL as stored
    const char* password;
  } cases[] = {
      {"rtsp://admin:pw@10.0.0.5:554/live", "rtsp://admin@10.0.0.5:554/live", "pw"},
      {"rtsp://admin:p:w@d@10.0.0.5/live", "rtsp://admin@10.0.0.5/live", "p:w@d"},  // last "@"
      {"rtsp://admin:p%2Fw@host/a@b", "rtsp://admin@host/a@b", "p%2Fw"},  // "@" in the path
      {"rtsp://:pw@host/", "rtsp://@host/", "pw"},
      {"rtsp://u:pw@[fe80::1]:554/x", "rtsp://u@[fe80::1]:554/x", "pw"},
      {"rtsp://u:pw@host", "rtsp://u@host", "pw"},
      // Characters that need percent-encoding, typed as they are: still taken
      // out, and put back where they were.
      {"rtsp://admin:pa/ss@10.0.0.5/live", "rtsp://admin@10.0.0.5/live", "pa/ss"},
      {"rtsp://admin:a/b@c@host:554/x/y", "rtsp://admin@host:554/x/y", "a/b@c"},
      {"rtsp://admin:p?w#1 x@host/live", "rtsp://admin@host/live", "p?w#1 x"},
      {"rtsp://us/er:pw@host/x", "rtsp://us/er@host/x", "pw"},
      {"rtsp://admin:pw@host/x@y", "rtsp://admin@host/x@y", "pw"},  // the authority's "@" first

      {"rtsp://user@host/x", "rtsp://user@host/x", ""},  // no password
      {"rtsp://user:@host/x", "rtsp://user:@host/x", ""},  // an empty one
      {"rtsp://host:554/x", "rtsp://host:554/x", ""},
      {"rtsp://", "rtsp://", ""},
      {"", "", ""},
      {"not a url", "not a url", ""},
  };
  for (const auto& c : cases) {
    std::string without, password;
    EXPECT_EQ(SplitUrlPassword(c.url, without, password), *c.password != '\0') << c.url;
    EXPECT_EQ(without, c.without) << c.url;
    EXPECT_EQ(password, c.password) << c.url;
    if (*c.password) {
      std::string rebuilt = without;
      EXPECT_TRUE(InsertUrlPassword(rebuilt, password)) << c.url;
      EXPECT_EQ(rebuilt, c.url);
    }
  }
}

TEST(UrlPassword, InsertNeedsAnAccountWithoutPassword) {
  const struct { const char* url; bool inserted; } cases[] = {
      {"rtsp://host/x", false},
      {"rtsp://u:old@host/x", false},
      {"rtsp://u@host/x", true},
      {"rtsp://u/x@host/x", true},  // as a password with "/" was taken out
  };
  for (const auto& c : cases) {
    std::string url = c.url;
    EXPECT_EQ(InsertUrlPassword(url, "new"), c.inserted) << c.url;
    if (!c.inserted) {
      EXPECT_EQ(url, c.url);
    }
  }
  std::string url = "rtsp://u@host/x";
  EXPECT_FALSE(InsertUrlPassword(url, ""));
}

TEST(UrlPassword, EncodedPasswordsComeBackWholeFromTheParsedUrl) {
  // Each password, written into an account, taken out again and decoded, must
  // be the same bytes, whatever "@", ":" or "/" it holds.
  const struct { const char* plain; const char* encoded; } cases[] = {
      {"simple-Pass_1.~", "simple-Pass_1.~"},
      {"p@ss:w/rd", "p%40ss%3Aw%2Frd"},
      {"100%", "100%25"},
      {"a b?c#d", "a%20b%3Fc%23d"},
      {"!$&'()*+,;=", "!$&'()*+,;="},
      {"\xE3\x83\x91\xE3\x82\xB9", "%E3%83%91%E3%82%B9"},  // Japanese, UTF-8
      {"%41", "%2541"},  // looks encoded already: still the literal text
  };
  for (const auto& c : cases) {
    const std::string encoded = EncodeUrlPassword(c.plain);
    EXPECT_EQ(encoded, c.encoded) << c.plain;
    EXPECT_EQ(PercentDecode(encoded), c.plain) << c.plain;
    std::string url = "rtsp://admin@host/live";
    ASSERT_TRUE(InsertUrlPassword(url, encoded));
    std::string without, password;
    ASSERT_TRUE(SplitUrlPassword(url, without, password));
    EXPECT_EQ(without, "rtsp://admin@host/live");
    EXPECT_EQ(PercentDecode(password), c.plain);
  }
}

}  // namespace
}  // namespace rtsp
