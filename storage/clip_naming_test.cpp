#include "storage/clip_naming.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/utc_clock.h"

namespace rtsp {
namespace {

int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
  return testutil::UtcUs(y, mo, d, h, mi, s);
}

TEST(ClipNaming, RangeAndCameraName) {
  testutil::UseUtcLocalTime();
  EXPECT_EQ(ClipRangeText(Utc(2026, 10, 2, 15, 36, 0), Utc(2026, 10, 2, 15, 43, 0)), L"20261002_153600-154300");
  EXPECT_EQ(ClipRangeText(Utc(2026, 10, 2, 23, 50, 0), Utc(2026, 10, 3, 0, 10, 0)),
            L"20261002_235000-20261003_001000");
  const struct { const wchar_t* name; const wchar_t* safe; } cases[] = {
      {L"Front/Door:1", L"Front_Door_1"},
      {L"", L"Camera"},
      {L"a\\b*c?d\"e<f>g|h", L"a_b_c_d_e_f_g_h"},
      {L"tab\there\n", L"tab_here_"},
      {L"\u6771\u4eac \u30ab\u30e1\u30e9", L"\u6771\u4eac \u30ab\u30e1\u30e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClipSafeName(c.name), c.safe);
}

TEST(ClipNaming, NeverPicksAnExistingName) {
  testutil::TempDir dir;
  const std::wstring folder = Utf8ToWide(dir.path());
  const std::wstring range = L"20261002_153600-154300";
  EXPECT_EQ(ClipOutputPath(folder, L"Front/Door:1", range), folder + L"/Front_Door_1_" + range + L".ts");
  testutil::WriteFile(dir.File("Front_Door_1_20261002_153600-154300.ts"), "x");
  EXPECT_EQ(ClipOutputPath(folder, L"Front/Door:1", range), folder + L"/Front_Door_1_" + range + L"_2.ts");
  testutil::WriteFile(dir.File("Front_Door_1_20261002_153600-154300_2.ts"), "x");
  EXPECT_EQ(ClipOutputPath(folder + L"/", L"Front/Door:1", range), folder + L"/Front_Door_1_" + range + L"_3.ts");
}

}  // namespace
}  // namespace rtsp
