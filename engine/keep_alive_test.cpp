#include "engine/keep_alive.h"

#include <gtest/gtest.h>

#include <climits>

namespace rtsp {
namespace {

TEST(KeepAliveTest, HalfTheTimeoutBetweenFiveAndSixtySeconds) {
  const struct {
    int32_t timeoutSec;
    uint64_t intervalMs;
  } cases[] = {
      {INT_MIN, 5000}, {-1, 5000}, {0, 5000}, {1, 5000},  {8, 5000},
      {11, 5000},      {12, 6000}, {30, 15000}, {60, 30000}, {121, 60000},
      {3600, 60000},   {INT_MAX, 60000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeepAliveIntervalMs(c.timeoutSec), c.intervalMs) << c.timeoutSec;
  }
}

}  // namespace
}  // namespace rtsp
