#include "foundation/name_instant.h"

#include <gtest/gtest.h>

#include <cwchar>

#include "tests/support/utc_clock.h"

namespace rtsp {
namespace {

class FieldsToTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::UseUtcLocalTime();
  }
  static int64_t Utc(int y, int mo, int d, int h, int mi, int s, int64_t us = 0) {
    return testutil::UtcUs(y, mo, d, h, mi, s, us);
  }
};

TEST_F(FieldsToTimeTest, ReadsTheFields) {
  const struct {
    const wchar_t* letters;
    std::vector<int> values;
    int64_t expected;
  } cases[] = {
      {L"YmdHMS", {2024, 5, 17, 8, 15, 30}, Utc(2024, 5, 17, 8, 15, 30)},
      {L"ymdHM", {24, 5, 17, 8, 15}, Utc(2024, 5, 17, 8, 15, 0)},
      {L"YjH", {2024, 60, 23}, Utc(2024, 2, 29, 23, 0, 0)},      // day 60 of a leap year
      {L"YmjH", {2023, 7, 32, 1}, Utc(2023, 2, 1, 1, 0, 0)},     // "j" wins over "m"
      {L"YmdH", {2026, 10, 32, 0}, Utc(2026, 11, 1, 0, 0, 0)},   // rolls into the next month
      {L"HMSYmd", {23, 59, 59, 2026, 12, 31}, Utc(2026, 12, 31, 23, 59, 59)},
      {L"YmdHM", {2026, 1, 2, 3, 4, 5}, Utc(2026, 1, 2, 3, 4, 0)},  // extra values ignored
  };
  for (const auto& c : cases) {
    int64_t instant = 0;
    ASSERT_TRUE(FieldsToTime(c.letters, c.values, instant));
    EXPECT_EQ(instant, c.expected);
  }
}

TEST_F(FieldsToTimeTest, NeedsYearHourAndDay) {
  const struct {
    const wchar_t* letters;
    std::vector<int> values;
  } cases[] = {
      {L"mdHMS", {5, 17, 8, 15, 30}},        // no year
      {L"YmdMS", {2024, 5, 17, 15, 30}},     // no hour
      {L"YmHMS", {2024, 5, 8, 15, 30}},      // month without day
      {L"YdH", {2024, 17, 8}},               // day without month
      {L"YmdHMS", {2024, 5}},                // too few values for the hour
      {L"YmdH", {2024, 5, 17, 2000000000}},  // absurd value
  };
  for (const auto& c : cases) {
    int64_t instant = 0;
    EXPECT_FALSE(FieldsToTime(c.letters, c.values, instant));
  }
}

// A name stands for the fields it carries, the others at their smallest.
TEST_F(FieldsToTimeTest, NameInstantReadsTheFieldsThePatternWrites) {
  const int64_t t = Utc(2026, 3, 14, 10, 17, 5, 800000);
  const struct {
    const wchar_t* pattern;
    bool ok;
    int64_t expected;
  } cases[] = {
      {L"/r/cam_%Y%m%d_%H%M%S.ts", true, Utc(2026, 3, 14, 10, 17, 5)},
      {L"/r/%Y%m%d/cam_%H%M.ts", true, Utc(2026, 3, 14, 10, 17, 0)},
      {L"/r/%Y/%j/%H.ts", true, Utc(2026, 3, 14, 10, 0, 0)},
      {L"/r/cam_%y%m%d_%H_%S.ts", true, Utc(2026, 3, 14, 10, 0, 5)},  // no minutes: 10:00:05
      {L"/r/cam_%m%d_%H%M%S.ts", false, 0},                            // no year
      {L"/r/cam_%%Y%m%d_%H.ts", false, 0},                             // "%%Y" is no year
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern, c.pattern + wcslen(c.pattern)));
    int64_t instant = -1;
    EXPECT_EQ(NameInstantUs(c.pattern, t, instant), c.ok);
    if (c.ok) EXPECT_EQ(instant, c.expected);
  }
}

}  // namespace
}  // namespace rtsp
