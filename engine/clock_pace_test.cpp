#include "engine/clock_pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>
#include <string>

#include "tests/support/paused_encoder.h"

namespace rtsp {
namespace {

constexpr int64_t kStartUs = 1700000000000000;
constexpr int64_t kFrameUs = 40000;

// An encoder paused now and then (six times from frame 100 and again from
// frame 300) on a perfect clock.
std::vector<int64_t> PausedEncoderDelays(int64_t frames, int64_t catchUpUs) {
  return testutil::PausedEncoderDelays(frames, kFrameUs, catchUpUs, {100, 300});
}

struct PaceCase {
  std::string name;
  double rate;           // camera µs per arrival µs
  int64_t jitterUs;      // each frame late by up to this
  std::vector<int64_t> lateUs;  // frame i late by this on top (none: nothing)
  bool offPace;
};

TEST(ClockPaceTest, TellsAClockOffPaceFromLateFrames) {
  std::vector<int64_t> stalledSecond(500);
  for (int64_t i = 200; i < 225; ++i) stalledSecond[static_cast<size_t>(i)] = 300000;
  std::vector<int64_t> firstSecondLate(500);
  for (int64_t i = 0; i < 25; ++i) firstSecondLate[static_cast<size_t>(i)] = (25 - i) * kFrameUs + i * 3000;
  std::vector<int64_t> delayDrop(500), delayRise(500);
  for (size_t i = 0; i < 500; ++i) {
    delayDrop[i] = i < 250 ? 25000 : 0;
    delayRise[i] = i < 250 ? 0 : 25000;
  }
  const PaceCase cases[] = {
      {"steady", 1.0, 0, {}, false},
      {"jitter_100_ms", 1.0, 100000, {}, false},
      {"a_stalled_second", 1.0, 20000, stalledSecond, false},
      {"encoder_paused_now_and_then", 1.0, 5000, PausedEncoderDelays(500, 3000), false},
      {"encoder_paused_on_a_busy_machine", 1.0, 5000, PausedEncoderDelays(500, 25000), false},
      // Paused from 0.6 s, its backlog cleared one frame per 30 ms: every
      // frame is late for seconds, later and later, then comes in a burst.
      {"encoder_behind_from_its_first_second", 1.0, 5000,
       testutil::PausedEncoderDelays(500, kFrameUs, 30000, {15}), false},
      {"network_delay_drops_25_ms", 1.0, 5000, delayDrop, false},
      {"first_second_in_a_burst", 1.0, 5000, firstSecondLate, false},
      {"network_delay_rises_25_ms", 1.0, 5000, delayRise, false},
      {"0_5_percent_slow", 0.995, 30000, {}, false},
      {"0_5_percent_fast", 1.005, 30000, {}, false},
      {"2_percent_slow", 0.98, 30000, {}, true},
      {"10_percent_fast", 1.1, 30000, {}, true},
      {"10_percent_fast_with_jitter_100_ms", 1.1, 100000, {}, true},
      {"10_percent_slow", 0.9, 30000, {}, true},
      {"10_percent_slow_encoder_paused", 0.9, 5000, PausedEncoderDelays(500, 3000), true},
      {"10_percent_slow_encoder_behind_from_its_first_second", 0.9, 5000,
       testutil::PausedEncoderDelays(500, kFrameUs, 30000, {15}), true},
  };
  for (const PaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(1);
    ClockPace pace;
    bool everOff = false;
    int64_t lastArrival = 0;
    for (int64_t i = 0; i < 500; ++i) {  // 20 s
      int64_t late = c.jitterUs ? static_cast<int64_t>(random() % c.jitterUs) : 0;
      if (!c.lateUs.empty()) late += c.lateUs[static_cast<size_t>(i)];
      const int64_t camera = static_cast<int64_t>(static_cast<double>(i * kFrameUs) * c.rate);
      // In order, as TCP and the reorder buffer hand them on.
      const int64_t arrival = std::max(kStartUs + i * kFrameUs + late, lastArrival + 1);
      lastArrival = arrival;
      pace.Observe(1000000 + camera, arrival);
      everOff = everOff || pace.offPace();
    }
    EXPECT_EQ(pace.offPace(), c.offPace);
    if (!c.offPace) {
      EXPECT_FALSE(everOff);
    }
  }
}

// Known once both halves of what was seen show it: within two seconds and
// a half (a frame waits 1.5 s before it is written).
TEST(ClockPaceTest, TenPercentIsSeenWithinTwoSecondsAndAHalf) {
  ClockPace pace;
  for (int64_t i = 0; i <= 62; ++i) pace.Observe(i * 44000, kStartUs + i * kFrameUs);
  EXPECT_TRUE(pace.offPace());
}

// The first pictures wait for a verdict: it comes within two seconds, and
// when it comes a clock 10 % off already shows.
TEST(ClockPaceTest, JudgedAsSoonAsTenPercentShows) {
  for (const double rate : {1.0, 0.9, 1.1}) {
    SCOPED_TRACE(rate);
    ClockPace pace;
    int64_t i = 0;
    for (; i < 50 && !pace.judged(); ++i) {
      pace.Observe(static_cast<int64_t>(static_cast<double>(i * kFrameUs) * rate),
                   kStartUs + i * kFrameUs);
    }
    ASSERT_TRUE(pace.judged());
    EXPECT_EQ(pace.offPace(), rate != 1.0) << "judged at frame " << i;
  }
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
