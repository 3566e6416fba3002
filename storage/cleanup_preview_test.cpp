#include "storage/cleanup_preview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "storage/disk_space.h"
#include "tests/support/process.h"

namespace rtsp {
namespace {

constexpr uint64_t kGiB = 1073741824ULL;

TEST(CleanupForm, FloorText) {
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {" 20 ", true, 20},  {"1e2", true, 100}, {"1", true, 1},      {"100000", true, 100000}, {"2.5", true, 2.5},
      {"20GB", false, 0},  {"0.5", false, 0},  {"", false, 0},      {"100001", false, 0},     {"nan", false, 0},
      {"inf", false, 0},   {"-20", false, 0},  {"2,5", false, 0},
  };
  for (const auto& c : cases) {
    double value = -1;
    EXPECT_EQ(ParseFloorGB(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
  }
}

TEST(CleanupForm, OneReportLinePerDrive) {
  testutil::TempDir dir;
  const std::wstring root = Utf8ToWide(dir.path());
  const std::wstring volume = VolumeOfPath(root);
  // Two cameras on one drive give one line; a pattern without a folder none.
  const auto volumes = CollectRecordingVolumes({root + L"/a/a_%Y%m%d_%H%M%S.ts", root + L"/b/sub/b_%Y%m%d%H%M%S.ts",
                                                L"relative_%Y%m%d.ts", L"nofolder.ts"});
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes.begin()->first, volume);

  auto fixed = [](const std::wstring&, uint64_t& freeBytes, uint64_t& totalBytes) {
    freeBytes = 3 * kGiB / 2;
    totalBytes = 4 * kGiB;
    return true;
  };
  const std::string label = WideToUtf8(volume);
  EXPECT_EQ(FreeSpaceReport(volumes, fixed),
            LoadStringUtf8(20087) + "\n" + FormatStringUtf8(20088, label.c_str(), 1.5, 4.0) + "\n");
  auto failing = [](const std::wstring&, uint64_t&, uint64_t&) { return false; };
  EXPECT_EQ(FreeSpaceReport(volumes, failing),
            LoadStringUtf8(20087) + "\n" + FormatStringUtf8(20089, label.c_str()) + "\n");
  EXPECT_EQ(FreeSpaceReport(CollectRecordingVolumes({L"x.ts"}), fixed),
            LoadStringUtf8(20087) + "\n" + LoadStringUtf8(20090));
}

TEST(CleanupForm, FloorAboveHalfADriveIsQuestioned) {
  const std::map<std::wstring, std::wstring> volumes = {{L"/a", L"/a"}, {L"/b", L"/b"}, {L"/c", L"/c"}};
  // /a cannot be measured, /b is 40 GiB, /c 10 GiB.
  auto space = [](const std::wstring& v, uint64_t& freeBytes, uint64_t& totalBytes) {
    if (v == L"/a") return false;
    freeBytes = 0;
    totalBytes = (v == L"/b" ? 40 : 10) * kGiB;
    return true;
  };
  FloorQuestion q;
  EXPECT_FALSE(FloorAboveHalfOfAVolume(5, volumes, space, q)) << "exactly half is accepted";
  EXPECT_TRUE(FloorAboveHalfOfAVolume(5 + 1.0 / kGiB, volumes, space, q)) << "one byte more asks";
  EXPECT_EQ(q.label, L"/c");
  EXPECT_DOUBLE_EQ(q.totalGB, 10);
  EXPECT_TRUE(FloorAboveHalfOfAVolume(21, volumes, space, q));
  EXPECT_EQ(q.label, L"/b") << "the first drive in order is asked about";
}

TEST(CleanupForm, SummaryListsEightFilesThenTheRest) {
  CleanupPreview preview;
  preview.result.filesChosen = 11;
  preview.result.bytesChosen = 11 * kGiB / 10;
  for (int i = 1; i <= 11; ++i) preview.files.push_back("/rec/f" + std::to_string(i) + ".ts (1.0 MB)");
  std::string expected = FormatStringUtf8(20095, 11u, 1.1);
  for (int i = 1; i <= 8; ++i) expected += LoadStringUtf8(20096) + "/rec/f" + std::to_string(i) + ".ts (1.0 MB)\n";
  expected += FormatStringUtf8(20097, 3) + LoadStringUtf8(20099);
  EXPECT_EQ(CleanupPreviewSummary(preview), expected);

  CleanupPreview none;
  none.result.belowFloor = true;
  EXPECT_EQ(CleanupPreviewSummary(none), LoadStringUtf8(20094) + LoadStringUtf8(20098) + LoadStringUtf8(20099));
}

}  // namespace
}  // namespace rtsp
