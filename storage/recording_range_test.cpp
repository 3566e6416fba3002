#include "storage/recording_range.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/utc_clock.h"

namespace rtsp {
namespace {

class RecordingRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::UseUtcLocalTime();
    for (const char* name : {"2026/01/02/cam_030000.ts", "2026/01/02/cam_031000.ts", "2026/01/02/cam_031000_1.ts",
                             "2026/01/02/cam_032000.TS", "2026/01/03/cam_000000.ts", "2026/01/02/cam_0330.ts",
                             "2026/01/02/other_033000.ts"}) {
      const std::string path = dir_.File(name);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      testutil::WriteFile(path, "x");
    }
  }
  static int64_t At(int d, int h, int mi, int s) {
    return testutil::UtcUs(2026, 1, d, h, mi, s);
  }
  std::wstring Pattern() const { return Utf8ToWide(dir_.path()) + L"/%Y/%m/%d/cam_%H%M%S.ts"; }
  std::vector<std::string> Names(const std::vector<RecordingSpan>& spans) const {
    std::vector<std::string> out;
    for (const auto& s : spans) out.push_back(WideToUtf8(s.path).substr(dir_.path().size() + 1));
    return out;
  }
  testutil::TempDir dir_;
};

TEST_F(RecordingRangeTest, KeepsEveryFileThatMayHoldPicturesOfTheRange) {
  using Names_ = std::vector<std::string>;
  const struct { const char* name; int64_t from, to; Names_ expected; } cases[] = {
      {"inside one file", At(2, 3, 2, 0), At(2, 3, 5, 0), {"2026/01/02/cam_030000.ts"}},
      {"across two", At(2, 3, 5, 0), At(2, 3, 12, 0),
       {"2026/01/02/cam_030000.ts", "2026/01/02/cam_031000.ts", "2026/01/02/cam_031000_1.ts"}},
      // A name gives its first picture's time only to the second, and an
      // older file may reach up to 10 s past the next file's first picture:
      // the file before may still hold pictures then, and either of two
      // files named for one second may hold the moment.
      {"the same start", At(2, 3, 10, 0), At(2, 3, 10, 0),
       {"2026/01/02/cam_030000.ts", "2026/01/02/cam_031000.ts", "2026/01/02/cam_031000_1.ts"}},
      {"within the next name's second and 10 s", At(2, 3, 10, 10), At(2, 3, 10, 10),
       {"2026/01/02/cam_030000.ts", "2026/01/02/cam_031000.ts", "2026/01/02/cam_031000_1.ts"}},
      {"beyond them", At(2, 3, 10, 11), At(2, 3, 10, 11),
       {"2026/01/02/cam_031000.ts", "2026/01/02/cam_031000_1.ts"}},
      // Names are case-sensitive: "cam_032000.TS" is another camera's file.
      {"another spelling is not this camera's, to the last file", At(2, 3, 25, 0), At(3, 5, 0, 0),
       {"2026/01/02/cam_031000.ts", "2026/01/02/cam_031000_1.ts", "2026/01/03/cam_000000.ts"}},
      {"before the first recording", At(1, 0, 0, 0), At(2, 3, 0, 0), {"2026/01/02/cam_030000.ts"}},
      {"long after the last", At(9, 0, 0, 0), At(9, 1, 0, 0), {"2026/01/03/cam_000000.ts"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RecordingSpan> spans;
    std::string error;
    ASSERT_TRUE(FindRecordingsForRange(Pattern(), c.from, c.to, spans, error)) << error;
    EXPECT_EQ(Names(spans), c.expected);
  }
  std::vector<RecordingSpan> spans;
  std::string error;
  ASSERT_TRUE(FindRecordingsForRange(Pattern(), At(2, 3, 19, 0), At(3, 0, 0, 1), spans, error));
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].startUs, At(2, 3, 10, 0));
  EXPECT_EQ(spans[2].startUs, At(3, 0, 0, 0));
  EXPECT_EQ(spans[2].sizeBytes, 1u);
}

TEST_F(RecordingRangeTest, ReportsWhatCannotBeFound) {
  std::vector<RecordingSpan> spans;
  std::string error;
  EXPECT_FALSE(FindRecordingsForRange(Pattern(), At(1, 0, 0, 0), At(1, 1, 0, 0), spans, error));
  EXPECT_EQ(error, FormatStringUtf8(61220));
  EXPECT_TRUE(spans.empty());

  for (const std::wstring& pattern : {Utf8ToWide(dir_.path()) + L"/cam_%M%S.ts",   // no year, day or hour
                                      Utf8ToWide(dir_.path()) + L"/%Y%m_%H.ts",    // month without day
                                      std::wstring(L"relative/%Y%m%d_%H.ts"), std::wstring(L"/rec/%Q")}) {
    EXPECT_FALSE(FindRecordingsForRange(pattern, At(1, 0, 0, 0), At(9, 0, 0, 0), spans, error));
    EXPECT_EQ(error, FormatStringUtf8(61219, WideToUtf8(pattern).c_str()));
  }
  // A folder that does not exist holds no recordings.
  EXPECT_FALSE(FindRecordingsForRange(L"/nonexistent/%Y%m%d_%H.ts", At(1, 0, 0, 0), At(9, 0, 0, 0), spans, error));
  EXPECT_EQ(error, FormatStringUtf8(61220));

  std::atomic<bool> stop{true};
  EXPECT_FALSE(FindRecordingsForRange(Pattern(), At(1, 0, 0, 0), At(9, 0, 0, 0), spans, &stop, error));
  EXPECT_EQ(error, FormatStringUtf8(61222));
}

}  // namespace
}  // namespace rtsp
