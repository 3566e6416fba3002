#include "engine/clock_pace.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace rtsp {
namespace {

constexpr int64_t kStartUs = 1700000000000000;
constexpr int64_t kFrameUs = 40000;

struct PaceCase {
  std::string name;
  double rate;           // camera µs per arrival µs
  int64_t jitterUs;      // each frame late by up to this
  bool stalledSecond;    // every frame of one second 300 ms late
  bool offPace;
};

TEST(ClockPaceTest, TellsAClockOffPaceFromLateFrames) {
  const PaceCase cases[] = {
      {"steady", 1.0, 0, false, false},
      {"jitter_100_ms", 1.0, 100000, false, false},
      {"a_stalled_second", 1.0, 20000, true, false},
      {"0_5_percent_slow", 0.995, 30000, false, false},
      {"0_5_percent_fast", 1.005, 30000, false, false},
      {"2_percent_slow", 0.98, 30000, false, true},
      {"10_percent_fast", 1.1, 30000, false, true},
      {"10_percent_fast_with_jitter_100_ms", 1.1, 100000, false, true},
      {"10_percent_slow", 0.9, 30000, false, true},
  };
  for (const PaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(1);
    ClockPace pace;
    bool everOff = false;
    for (int64_t i = 0; i < 500; ++i) {  // 20 s
      int64_t late = c.jitterUs ? static_cast<int64_t>(random() % c.jitterUs) : 0;
      if (c.stalledSecond && i >= 200 && i < 225) late += 300000;
      const int64_t camera = static_cast<int64_t>(static_cast<double>(i * kFrameUs) * c.rate);
      pace.Observe(1000000 + camera, kStartUs + i * kFrameUs + late);
      everOff = everOff || pace.offPace();
    }
    EXPECT_EQ(pace.offPace(), c.offPace);
    if (!c.offPace) {
      EXPECT_FALSE(everOff);
    }
  }
}

// Known within the 1.5 s a frame waits before it is written.
TEST(ClockPaceTest, TenPercentIsSeenWithinASecondAndAHalf) {
  ClockPace pace;
  for (int64_t i = 0; i <= 37; ++i) pace.Observe(i * 44000, kStartUs + i * kFrameUs);
  EXPECT_TRUE(pace.offPace());
}

// A jump of the camera's clock is not a pace: what was learnt is dropped,
// and the clock counts as keeping pace until its new pace shows.
TEST(ClockPaceTest, AJumpStartsOver) {
  ClockPace pace;
  int64_t i = 0;
  for (; i < 100; ++i) pace.Observe(i * 44000, kStartUs + i * kFrameUs);
  ASSERT_TRUE(pace.offPace());
  const int64_t twoHoursUs = 7200000000LL;
  pace.Observe(twoHoursUs + i * 40000, kStartUs + i * kFrameUs);
  EXPECT_FALSE(pace.offPace());
  for (++i; i < 400; ++i) pace.Observe(twoHoursUs + i * 40000, kStartUs + i * kFrameUs);
  EXPECT_FALSE(pace.offPace());
}

}  // namespace
}  // namespace rtsp
