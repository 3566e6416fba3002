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

}  // namespace
