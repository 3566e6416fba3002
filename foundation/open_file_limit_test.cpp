#include "foundation/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

namespace rtsp {
namespace {

TEST(OpenFileLimit, SoftLimitRaisedToTheHardLimit) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t hard = limit.rlim_max;
  limit.rlim_cur = std::min<rlim_t>(256, hard);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t expected = hard == RLIM_INFINITY ? 65536 : std::min<rlim_t>(hard, 65536);
  EXPECT_EQ(RaiseOpenFileLimit(), expected);
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, expected);
  EXPECT_EQ(RaiseOpenFileLimit(), expected);  // a second call changes nothing
}

}  // namespace
}  // namespace rtsp
