#include "foundation/url_password.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace rtsp
