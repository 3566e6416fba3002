#include "engine/rtp_clock.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

constexpr int64_t kStartUs = 1700000000000000;

class RtpClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.Reset(90000);
    clock.Update(0, kStartUs);
  }
  // Feeds the packet for time tUs after the start, arriving lateUs late.
  void Feed(int64_t tUs, int64_t lateUs) {
    clock.Update(static_cast<uint32_t>(tUs * 90 / 1000), kStartUs + tUs + lateUs);
  }
  rtsp::RtpClock clock;
};

TEST(RtpClock, ResetDefaultsRateAndUnwrapBeforeStart) {
  rtsp::RtpClock c;
  c.Reset(0);
  EXPECT_EQ(c.clockRate, 90000);
  c.Reset(-5);
  EXPECT_EQ(c.clockRate, 90000);
  c.Reset(8000);
  EXPECT_EQ(c.clockRate, 8000);
  EXPECT_EQ(c.Unwrap(0xFFFFFFFFu), 0xFFFFFFFFll);
}

TEST(RtpClock, TimestampWrapExtends) {
  rtsp::RtpClock c;
  c.Reset(90000);
  EXPECT_EQ(c.Update(0xFFFFFF00u, 0), 0xFFFFFF00ll);
  EXPECT_EQ(c.Unwrap(256), 0x100000100ll);
  EXPECT_EQ(c.Update(256, 5689), 0x100000100ll);
  EXPECT_EQ(c.Unwrap(0xFFFFFF00u), 0xFFFFFF00ll);
}

TEST_F(RtpClockTest, ToUsTruncatesTowardZero) {
  EXPECT_EQ(clock.ToUs(90000, 0), kStartUs + 1000000);
  EXPECT_EQ(clock.ToUs(1, 0), kStartUs + 11);
  EXPECT_EQ(clock.ToUs(-1, 5), kStartUs - 11 + 5);
}

TEST_F(RtpClockTest, JumpOfMoreThanThreeSecondsReanchors) {
  Feed(40000, 3500000);
  EXPECT_EQ(clock.reanchorCount, 1);
  EXPECT_EQ(clock.anchorRtp, 3600);
  EXPECT_EQ(clock.anchorUs, kStartUs + 40000 + 3500000);
  Feed(80000, 3500000 + 1000);  // 1 ms late against the new anchor: no new jump
  EXPECT_EQ(clock.reanchorCount, 1);
}

TEST_F(RtpClockTest, SingleEarlyOutlierMovesNothing) {
  Feed(100000, -30000);
  Feed(500000, 0);
  Feed(1000000, 0);
  EXPECT_EQ(clock.anchorUs, kStartUs);
}

TEST_F(RtpClockTest, SecondEarliestArrivalMovesAnchorEarlier) {
  Feed(100000, -30000);
  Feed(500000, -10000);
  Feed(1000000, 0);
  EXPECT_EQ(clock.anchorUs, kStartUs - 10000);
}

TEST_F(RtpClockTest, SteadyLatenessDriftsAnchorByTwentyMs) {
  struct Case {
    int64_t lateUs;
    int64_t shiftUs;
  } cases[] = {{200000, 20000}, {101000, 20000}, {100000, 0}, {50000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lateUs);
    SetUp();
    for (int64_t t = 40000; t <= 10000000; t += 40000) Feed(t, c.lateUs);
    EXPECT_EQ(clock.anchorUs, kStartUs + c.shiftUs);
  }
}

TEST(RtpClock, HugeClockRateDoesNotOverflow) {
  rtsp::RtpClock c;
  c.Reset(INT32_MAX);
  c.Update(0, 0);
  for (int i = 1; i < 100; ++i) c.Update(static_cast<uint32_t>(i) * 0x7FFFFFFFu, i * 1000);
  EXPECT_GE(c.ToUs(c.lastRtp, 0), c.anchorUs);
  EXPECT_EQ(c.ToUs(c.anchorRtp + int64_t(INT32_MAX) * 1000, 0), c.anchorUs + 1000000000);
}

}  // namespace
