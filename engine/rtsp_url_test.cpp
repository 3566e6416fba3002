#include "engine/rtsp_url.h"

#include <gtest/gtest.h>

#include "foundation/message_texts.h"
#include "tests/support/rtsp_url_cases.h"

namespace {

TEST(RtspUrl, Table) {
  for (const testcases::RtspUrlCase& c : testcases::RtspUrlCases()) {
    SCOPED_TRACE(c.name);
    rtsp::RtspUrl url;
    std::string error;
    const bool ok = rtsp::ParseRtspUrl(c.text, url, error);
    if (c.errorId != 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, rtsp::FormatStringUtf8(c.errorId));
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.user, c.user);
    EXPECT_EQ(url.password, c.password);
    EXPECT_EQ(url.path, c.path);
    EXPECT_EQ(url.url, c.url);
    // The request URL never carries the account.
    EXPECT_EQ(url.url.find('@'), std::string::npos);
  }
}

// Content-Base and Content-Location as cameras send them: a request never
// goes out with a URL that lacks its scheme.
TEST(RtspUrl, ReplyBaseUrl) {
  const std::string request = "rtsp://192.168.1.10:554/stream0";
  const struct {
    const char* name;
    std::string value;
    std::string want;
  } cases[] = {
      {"absent", "", request},
      {"absolute", "rtsp://192.168.1.10:554/stream0/", "rtsp://192.168.1.10:554/stream0/"},
      {"absolute in capitals, other host", "RTSP://10.0.0.2/x/", "RTSP://10.0.0.2/x/"},
      {"rtsps", "rtsps://cam.example/x/", "rtsps://cam.example/x/"},
      {"scheme missing", "192.168.1.10:554/stream0/", "rtsp://192.168.1.10:554/stream0/"},
      {"scheme missing, blanks around", "  192.168.1.10/stream0/ ", "rtsp://192.168.1.10/stream0/"},
      {"scheme missing, IPv6", "[fe80::1]:554/s/", "rtsp://[fe80::1]:554/s/"},
      {"absolute path", "/stream0/", "rtsp://192.168.1.10:554/stream0/"},
      {"another scheme", "http://192.168.1.10/stream0/", request},
      {"bare word", "stream0/", request},
      {"account is not taken from a reply", "u:p@192.168.1.10/s/", request},
      {"port out of range", "192.168.1.10:99999/s/", request},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rtsp::ReplyBaseUrl(request, c.value), c.want);
  }
  EXPECT_EQ(rtsp::ReplyBaseUrl("rtsp://cam", "/s/"), "rtsp://cam/s/");
}

}  // namespace
