#include "foundation/time_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tests/support/utc_clock.h"

namespace rtsp {
namespace {

// Local time is fixed to UTC for these tests so the expected texts hold on
// any machine.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::UseUtcLocalTime();
  }
  static int64_t At(int y, int mo, int d, int h, int mi, int s) {
    return testutil::UtcUs(y, mo, d, h, mi, s);
  }
};

TEST_F(LocalTime, ExpandsThePattern) {
  const int64_t t = At(2024, 3, 5, 7, 8, 9) + 123456;
  const struct { const wchar_t* pattern; int64_t when; const wchar_t* expected; } cases[] = {
      {L"/rec/CAMERA1/Camera1_%Y%m%d_%H%M_%S.ts", t, L"/rec/CAMERA1/Camera1_20240305_0708_09.ts"},
      {L"%j", At(2023, 1, 1, 0, 0, 0), L"001"},
      {L"%y", At(2005, 6, 1, 0, 0, 0), L"05"},
      {L"a%Qb", t, L"a%Qb"},
      {L"end%", t, L"end%"},
      {L"%%Y", t, L"%Y"},
      {L"\u6771\u4eac_%H", t, L"\u6771\u4eac_07"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandTimePattern(c.pattern, c.when), c.expected);
}

TEST_F(LocalTime, TimeOfDayKeepsMicroseconds) {
  EXPECT_EQ(LocalTimeOfDayUs(At(2024, 3, 5, 7, 8, 9) + 250),
            (7 * 3600 + 8 * 60 + 9) * int64_t(1000000) + 250);
}

TEST(Clocks, WallClockAndTickAreSane) {
  EXPECT_GT(NowUs(), int64_t(1700000000) * 1000000);
  uint64_t a = TickMs();
  uint64_t b = TickMs();
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace rtsp
