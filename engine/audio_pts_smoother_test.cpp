#include "engine/audio_pts_smoother.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtsp {
namespace {

TEST(AudioPtsSmootherTest, Sequences) {
  struct Step {
    int64_t input, measured;
    bool discontinuity;
    int64_t expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"first frame takes the measured time", {{5000, 123456, false, 123456}}},
      {"late arrival is followed by at most step/40",
       {{0, 0, false, 0}, {21333, 22000, false, 21333 + 533}}},
      {"early arrival likewise",
       {{0, 0, false, 0}, {21333, 20000, false, 21333 - 533}}},
      {"a small deviation is taken whole", {{0, 0, false, 0}, {21333, 21400, false, 21400}}},
      {"short steps still move 100 us", {{0, 0, false, 0}, {1000, 2000, false, 1100}}},
      {"a jump of 0.6 s passes unchanged", {{0, 0, false, 0}, {21333, 621333, false, 621333}}},
      {"a discontinuity takes the measured time",
       {{0, 0, false, 0}, {21333, 30000, true, 30000}, {42666, 51333, false, 51333}}},
      {"media time going back takes the measured time",
       {{100000, 100000, false, 100000}, {50000, 150000, false, 150000}}},
      {"jitter is absorbed over steps",
       {{0, 1000000, false, 1000000},
        {21333, 1030000, false, 1000000 + 21333 + 533},
        {42666, 1035000, false, 1000000 + 42666},
        {64000, 1064500, false, 1064500}}},
  };
  for (const Case& c : cases) {
    AudioPtsSmoother smoother;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(smoother.Smooth(s.input, s.measured, s.discontinuity), s.expected) << c.name << " step " << i;
    }
  }
}

}  // namespace
}  // namespace rtsp
