#include "storage/cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <filesystem>

#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "storage/disk_space.h"
#include "storage/safe_delete.h"
#include "tests/support/process.h"
#include "tests/support/utc_clock.h"

namespace rtsp {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kDay = 864000000000ULL;
constexpr uint64_t kHour = 36000000000ULL;
constexpr uint64_t kGiB = 1073741824ULL;
// Whole blocks on any usual file system: what such a file frees is its size.
constexpr size_t kBlockFile = 3 * 4096;
// 2026-03-01 00:00 UTC as a file time.
constexpr uint64_t kNow = (1772323200ULL + 11644473600ULL) * 10000000ULL;

struct LogLine {
  LogLevel level;
  std::string text;
};

class CleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::UseUtcLocalTime();
    log_ = [this](LogLevel level, const std::string& text) { lines_.push_back({level, text}); };
  }

  std::wstring Pattern(const std::string& camera) const {
    return Utf8ToWide(dir_.path()) + L"/" + Utf8ToWide(camera) + L"/" + Utf8ToWide(camera) + L"_%Y%m%d_%H%M%S.ts";
  }
  // A recording of the camera, last written ageHours before kNow.
  std::string Make(const std::string& camera, int index, double ageHours, size_t bytes = 1000) {
    const std::string path = dir_.File(camera + "/" + camera + "_20260101_" +
                                       StrPrintf("%06d", index) + ".ts");
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(testutil::WriteFile(path, std::string(bytes, 'r')));
    SetAge(path, ageHours);
    return path;
  }
  static void SetAge(const std::string& path, double ageHours) {
    const double fileTime = double(kNow) - ageHours * double(kHour);
    const double unixSeconds = fileTime / 1e7 - 11644473600.0;
    timespec t[2];
    t[0].tv_sec = t[1].tv_sec = time_t(std::floor(unixSeconds));
    t[0].tv_nsec = t[1].tv_nsec = long((unixSeconds - std::floor(unixSeconds)) * 1e9);
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
  }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
  }
  int Count(LogLevel level) const {
    int n = 0;
    for (const LogLine& l : lines_) n += l.level == level;
    return n;
  }
  bool Logged(const std::string& text) const {
    for (const LogLine& l : lines_) {
      if (l.text == text) return true;
    }
    return false;
  }
  // A free-space function that reports a fixed figure (plus what was deleted
  // since, like a real disk) and counts its calls.
  FreeSpaceFunction FixedFree(uint64_t freeBytes) {
    return [this, freeBytes](const std::wstring&, uint64_t& f, uint64_t& total) {
      ++freeCalls_;
      f = freeBytes + deletedBytes_;
      total = 1000 * kGiB;
      return true;
    };
  }
  std::string VolumeText() const { return WideToUtf8(VolumeOfPath(Utf8ToWide(dir_.path()))); }

  testutil::TempDir dir_;
  std::vector<LogLine> lines_;
  LogCallback log_;
  int freeCalls_ = 0;
  uint64_t deletedBytes_ = 0;
};

TEST_F(CleanupTest, DoesNothingWhenNoRuleApplies) {
  const std::string old = Make("cam1", 1, 24 * 400);
  Make("cam1", 2, 1);
  CleanupSettings settings;
  settings.deleteOldFiles = true;
  settings.maxAgeDays = 1;
  const struct { bool lowSpace; bool oldFiles; int32_t days; bool allow; } cases[] = {
      {false, false, 1, true},   // both rules off
      {false, true, 1, false},   // the caller does not allow the age rule now
      {false, true, 0, true},    // no age given
      {false, true, -5, true},
  };
  for (const auto& c : cases) {
    settings.deleteWhenLowSpace = c.lowSpace;
    settings.deleteOldFiles = c.oldFiles;
    settings.maxAgeDays = c.days;
    CleanupResult result;
    result.filesChosen = 7;
    RunCleanup(result, settings, {Pattern("cam1")}, {}, c.allow, false, log_, nullptr, FixedFree(0), kNow);
    EXPECT_EQ(result.filesChosen, 0u);
    EXPECT_EQ(result.lowVolumeCount, 0u);
    EXPECT_FALSE(result.belowFloor);
  }
  EXPECT_EQ(freeCalls_, 0);
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(Exists(old));
}

TEST_F(CleanupTest, AgeRuleDeletesWhatIsOlderThanTheCutOff) {
  const std::string older = Make("cam1", 1, 24 * 3 + 0.01);
  const std::string exact = Make("cam1", 2, 24 * 3);  // last write equals the cut-off: stays
  const std::string younger = Make("cam1", 3, 24 * 3 - 0.01);
  const std::string recording = Make("cam1", 4, 24 * 10);
  const std::string newest = Make("cam2", 1, 24 * 20);  // alone, so the newest of its camera
  CleanupSettings settings;
  settings.deleteOldFiles = true;
  settings.maxAgeDays = 3;
  CleanupResult result;
  RunCleanup(result, settings, {Pattern("cam1"), Pattern("cam2")}, {Utf8ToWide(recording)}, true, false,
             log_, nullptr, FixedFree(0), kNow);
  EXPECT_EQ(result.filesChosen, 1u);
  EXPECT_EQ(result.bytesChosen, 1000u);
  EXPECT_EQ(result.filesFailed, 0u);
  EXPECT_FALSE(Exists(older));
  EXPECT_TRUE(Exists(exact));
  EXPECT_TRUE(Exists(younger));
  EXPECT_TRUE(Exists(recording));
  EXPECT_TRUE(Exists(newest));
  EXPECT_EQ(freeCalls_, 0);  // the free-space rule is off
  ASSERT_EQ(Count(LogLevel::Info), 1);
  EXPECT_EQ(lines_[0].text,
            FormatStringUtf8(61119, FormatStringUtf8(61117, older.c_str(), 1000.0 / 1048576.0,
                                                     "2026-02-25 23:59", FormatStringUtf8(61121, 3).c_str())
                                        .c_str()));
}

TEST_F(CleanupTest, AHugeAgeNeverWrapsIntoRecentFiles) {
  const std::string a = Make("cam1", 1, 24 * 365 * 30);
  const std::string b = Make("cam1", 2, 1);
  CleanupSettings settings;
  settings.deleteOldFiles = true;
  for (int32_t days : {INT32_MAX, 21350000, 200000}) {
    settings.maxAgeDays = days;
    CleanupResult result;
    RunCleanup(result, settings, {Pattern("cam1")}, {}, true, false, log_, nullptr, FixedFree(0), kNow);
    EXPECT_EQ(result.filesChosen, 0u) << days;
  }
  EXPECT_TRUE(Exists(a));
  // Now earlier than the age span: nothing is old.
  settings.maxAgeDays = 1;
  CleanupResult result;
  RunCleanup(result, settings, {Pattern("cam1")}, {}, true, false, log_, nullptr, FixedFree(0), kDay / 2);
  EXPECT_EQ(result.filesChosen, 0u);
  EXPECT_TRUE(Exists(a));
  EXPECT_TRUE(Exists(b));

  EXPECT_EQ(AgeCutOff(kNow, INT32_MAX), 0u);
  EXPECT_EQ(AgeCutOff(kNow, 2), kNow - 2 * kDay);
  EXPECT_EQ(FloorBytesFromGB(20.0), 20 * kGiB);
  EXPECT_EQ(FloorBytesFromGB(1e30), UINT64_MAX);
  EXPECT_EQ(FloorBytesFromGB(std::nan("")), 0u);
  EXPECT_EQ(FloorBytesFromGB(-3), 0u);
  EXPECT_EQ(FloorBytesFromGB(0.5), kGiB / 2);
}

TEST_F(CleanupTest, FreeSpaceRulePreviewReportsWhatARealRunDeletes) {
  // Five files of camera 1 and two of camera 2 on the same volume, oldest first.
  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) files.push_back(Make("cam1", i, 100 - i * 10, kBlockFile));
  files.push_back(Make("cam2", 0, 95, kBlockFile));
  files.push_back(Make("cam2", 1, 1, kBlockFile));
  CleanupSettings settings;
  settings.deleteWhenLowSpace = true;
  settings.minFreeGB = 1.0;
  const uint64_t freeBytes = kGiB - 5 * kBlockFile / 2;  // three files short of the floor

  CleanupResult preview;
  RunCleanup(preview, settings, {Pattern("cam1"), Pattern("cam2")}, {}, true, true, log_, nullptr,
             FixedFree(freeBytes), kNow);
  EXPECT_EQ(preview.filesChosen, 3u);
  EXPECT_EQ(preview.bytesChosen, 3 * kBlockFile);
  EXPECT_EQ(preview.lowVolumeCount, 1u);
  EXPECT_FALSE(preview.belowFloor);
  for (const std::string& f : files) EXPECT_TRUE(Exists(f));
  std::vector<std::string> wouldDelete;
  for (const LogLine& l : lines_) {
    if (l.level == LogLevel::Info) wouldDelete.push_back(l.text);
  }
  ASSERT_EQ(wouldDelete.size(), 4u);  // three files and the summary
  EXPECT_EQ(wouldDelete[3], FormatStringUtf8(61123, VolumeText().c_str(), double(freeBytes) / kGiB, 1.0, 3u,
                                             double(freeBytes + 3 * kBlockFile) / kGiB));

  lines_.clear();
  CleanupResult real;
  RunCleanup(real, settings, {Pattern("cam1"), Pattern("cam2")}, {}, true, false, log_, nullptr,
             FixedFree(freeBytes), kNow);
  EXPECT_EQ(real.filesChosen, 3u);
  // The oldest three, across both cameras.
  EXPECT_FALSE(Exists(files[0]));
  EXPECT_FALSE(Exists(files[5]));
  EXPECT_FALSE(Exists(files[1]));
  EXPECT_TRUE(Exists(files[2]));
  EXPECT_TRUE(Exists(files[6]));
  EXPECT_TRUE(Logged(FormatStringUtf8(61124, VolumeText().c_str(), double(freeBytes) / kGiB, 1.0, 3u,
                                      double(freeBytes + 3 * kBlockFile) / kGiB)));
}

TEST_F(CleanupTest, FarFromTheFloorTheOldestFilesGoTogetherAndTheRuleStillStopsAtTheFloor) {
  // Four cameras of 100 recordings each, one folder per camera, their ages
  // interleaved: recording g (0 the oldest) is camera g % 4's number g / 4.
  // Each holds a MiB of size and no blocks, so it frees exactly its size.
  // The floor needs 301 of them gone: far more than the near-floor zone, so
  // most of them go in batches, several folders at once.
  constexpr uint64_t kMiB = 1 << 20;
  constexpr int kCameras = 4, kPerCamera = 100, kNeeded = 301;
  const std::vector<std::wstring> patterns = {Pattern("cam0"), Pattern("cam1"), Pattern("cam2"), Pattern("cam3")};
  auto makeAll = [&] {
    std::vector<std::string> paths;
    for (int g = 0; g < kCameras * kPerCamera; ++g) {
      const std::string camera = "cam" + std::to_string(g % kCameras);
      const std::string path = Make(camera, g / kCameras, 1000 - g, 0);
      EXPECT_EQ(truncate(path.c_str(), kMiB), 0);
      SetAge(path, 1000 - g);
      paths.push_back(path);
    }
    return paths;
  };
  CleanupSettings settings;
  settings.deleteWhenLowSpace = true;
  settings.minFreeGB = 1.0;
  const uint64_t freeBytes = kGiB - (kNeeded - 1) * kMiB - kMiB / 2;

  const struct {
    const char* name;
    int vanishing;  // a recording that another process deletes first, or -1
  } cases[] = {{"every deletion succeeds", -1}, {"one file is gone when its turn comes", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    const std::vector<std::string> paths = makeAll();
    lines_.clear();
    CleanupResult preview;
    RunCleanup(preview, settings, patterns, {}, true, true, log_, nullptr, FixedFree(freeBytes), kNow);
    EXPECT_EQ(preview.filesChosen, unsigned(kNeeded));

    const std::string vanishing = c.vanishing >= 0 ? paths[c.vanishing] : std::string();
    SetDeleteSeamForTest([&](const std::wstring& path) {
      if (!vanishing.empty() && WideToUtf8(path) == vanishing) fs::remove(vanishing);
    });
    lines_.clear();
    CleanupResult result;
    RunCleanup(result, settings, patterns, {}, true, false, log_, nullptr, FixedFree(freeBytes), kNow);
    SetDeleteSeamForTest(nullptr);

    // Exactly the oldest that were needed, one more where one could not be
    // deleted, none beyond: the floor is reached and the rule stops there.
    const int last = kNeeded - 1 + (vanishing.empty() ? 0 : 1);
    EXPECT_EQ(result.filesChosen, unsigned(kNeeded));
    EXPECT_EQ(result.filesFailed, vanishing.empty() ? 0u : 1u);
    EXPECT_FALSE(result.belowFloor);
    for (int g = 0; g < int(paths.size()); ++g) EXPECT_EQ(Exists(paths[g]), g > last) << paths[g];
    // Reported oldest first, as one at a time would.
    size_t at = 0;
    for (int g = 0; g <= last; ++g) {
      if (paths[g] == vanishing) continue;
      while (at < lines_.size() && lines_[at].text.find(paths[g]) == std::string::npos) ++at;
      ASSERT_LT(at, lines_.size()) << "not reported in order: " << paths[g];
      EXPECT_EQ(lines_[at].level, LogLevel::Info);
    }
  }
}

TEST_F(CleanupTest, PreviewCountsTheAgeRuleIntoTheEstimate) {
  const std::string a = Make("cam1", 1, 24 * 40, kBlockFile);
  const std::string b = Make("cam1", 2, 24 * 35, kBlockFile);
  const std::string c = Make("cam1", 3, 24 * 2, kBlockFile);
  const std::string d = Make("cam1", 4, 24 * 1, kBlockFile);
  Make("cam1", 5, 1, kBlockFile);
  CleanupSettings settings;
  settings.deleteWhenLowSpace = true;
  settings.minFreeGB = 1.0;
  settings.deleteOldFiles = true;
  settings.maxAgeDays = 30;
  CleanupResult result;
  // Two files short; the age rule already chooses a and b.
  RunCleanup(result, settings, {Pattern("cam1")}, {}, true, true, log_, nullptr,
             FixedFree(kGiB - 2 * kBlockFile), kNow);
  EXPECT_EQ(result.filesChosen, 2u);
  EXPECT_FALSE(result.belowFloor);
  // Three files short: c goes too.
  lines_.clear();
  RunCleanup(result, settings, {Pattern("cam1")}, {}, true, true, log_, nullptr,
             FixedFree(kGiB - 5 * kBlockFile / 2), kNow);
  EXPECT_EQ(result.filesChosen, 3u);
  EXPECT_TRUE(Logged(FormatStringUtf8(61123, VolumeText().c_str(), double(kGiB - kBlockFile / 2) / kGiB, 1.0,
                                      1u, double(kGiB + kBlockFile / 2) / kGiB)));
  for (const std::string& f : {a, b, c, d}) EXPECT_TRUE(Exists(f));
}

TEST_F(CleanupTest, TheNewestFileAndTheFilesBeingRecordedSurvive) {
  const std::string old1 = Make("cam1", 1, 50);
  const std::string rec1 = Make("cam1", 2, 40);
  const std::string new1 = Make("cam1", 3, 1);
  const std::string new2 = Make("cam2", 1, 60);
  CleanupSettings settings;
  settings.deleteWhenLowSpace = true;
  settings.minFreeGB = 5.0;
  settings.deleteOldFiles = true;
  settings.maxAgeDays = 1;
  // The recorder may report the path with a backslash or another case.
  std::wstring reported = Utf8ToWide(rec1);
  reported[reported.rfind(L'/')] = L'\\';
  WarningMemory warnings;
  CleanupResult result;
  RunCleanup(result, settings, {Pattern("cam1"), Pattern("cam2")}, {reported, L""}, true, false, log_,
             &warnings, FixedFree(kGiB), kNow);
  EXPECT_EQ(result.filesChosen, 1u);
  EXPECT_FALSE(Exists(old1));
  EXPECT_TRUE(Exists(rec1));
  EXPECT_TRUE(Exists(new1));
  EXPECT_TRUE(Exists(new2));
  EXPECT_TRUE(result.belowFloor);
  EXPECT_EQ(Count(LogLevel::Warn), 1);
  EXPECT_TRUE(Logged(FormatStringUtf8(61125, VolumeText().c_str(), 1.0, 5.0)));
  EXPECT_EQ(warnings.count(L"low:" + VolumeOfPath(Utf8ToWide(dir_.path()))), 1u);

  // The same in a preview: 61126.
  lines_.clear();
  RunCleanup(result, settings, {Pattern("cam1"), Pattern("cam2")}, {reported}, true, true, log_, nullptr,
             FixedFree(kGiB), kNow);
  EXPECT_TRUE(result.belowFloor);
  EXPECT_EQ(result.filesChosen, 0u);
  EXPECT_TRUE(Logged(FormatStringUtf8(61126, VolumeText().c_str(), 1.0, 5.0)));
}

TEST_F(CleanupTest, AFailingFreeSpaceQueryDeletesNothingAndIsReportedOnceAnHour) {
  const std::string old1 = Make("cam1", 1, 50);
  Make("cam1", 2, 1);
  CleanupSettings settings;
  settings.deleteWhenLowSpace = true;
  settings.minFreeGB = 1.0;
  bool fail = true;
  FreeSpaceFunction freeSpace = [&](const std::wstring&, uint64_t& f, uint64_t& t) {
    if (fail) {
      errno = EIO;
      return false;
    }
    f = t = 100 * kGiB;
    return true;
  };
  WarningMemory warnings;
  const std::wstring key = L"space:" + VolumeOfPath(Utf8ToWide(dir_.path()));
  const std::string warning = FormatStringUtf8(61116, VolumeText().c_str(), SystemErrorText(EIO).c_str());
  CleanupResult result;
  RunCleanup(result, settings, {Pattern("cam1")}, {}, true, false, log_, &warnings, freeSpace, kNow);
  EXPECT_EQ(result.filesChosen, 0u);
  EXPECT_EQ(result.lowVolumeCount, 0u);
  EXPECT_TRUE(Exists(old1));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].level, LogLevel::Warn);
  EXPECT_EQ(lines_[0].text, warning);

  // Within the hour: not again. An hour later: again.
  RunCleanup(result, settings, {Pattern("cam1")}, {}, true, false, log_, &warnings, freeSpace, kNow + kHour - 1);
  EXPECT_EQ(lines_.size(), 1u);
  RunCleanup(result, settings, {Pattern("cam1")}, {}, true, false, log_, &warnings, freeSpace, kNow + kHour);
  EXPECT_EQ(lines_.size(), 2u);
  // Readable again: the key goes, so the next failure is logged at once.
  fail = false;
  RunCleanup(result, settings, {Pattern("cam1")}, {}, true, false, log_, &warnings, freeSpace, kNow + kHour + 1);
  EXPECT_EQ(warnings.count(key), 0u);
  fail = true;
  RunCleanup(result, settings, {Pattern("cam1")}, {}, true, false, log_, &warnings, freeSpace, kNow + kHour + 2);
  EXPECT_EQ(lines_.size(), 3u);
  // Without a warning memory every run warns.
  RunCleanup(result, settings, {Pattern("cam1")}, {}, true, false, log_, nullptr, freeSpace, kNow + kHour + 3);
  EXPECT_EQ(lines_.size(), 4u);
  // A remembered time in the future is forgotten.
  warnings[key] = kNow + 10 * kHour;
  RunCleanup(result, settings, {Pattern("cam1")}, {}, true, false, log_, &warnings, freeSpace, kNow + kHour + 4);
  EXPECT_EQ(lines_.size(), 5u);
  EXPECT_TRUE(Exists(old1));
}

TEST_F(CleanupTest, OnlyListedRegularFilesAreEverDeleted) {
  // Outside the recordings folder: a file a link points at, and a folder that
  // will be swapped in for a recordings sub-folder.
  const std::string outside = dir_.File("outside/cam1_20260101_000001.ts");
  fs::create_directories(dir_.File("outside"));
  ASSERT_TRUE(testutil::WriteFile(outside, "keep"));
  const std::wstring pattern = Utf8ToWide(dir_.path()) + L"/cam1/%Y/cam1_%Y%m%d_%H%M%S.ts";
  auto make = [&](const std::string& name, double ageHours) {
    const std::string path = dir_.File("cam1/2026/" + name);
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(testutil::WriteFile(path, std::string(1000, 'r')));
    SetAge(path, ageHours);
    return path;
  };
  const std::string a = make("cam1_20260101_000000.ts", 90);
  const std::string b = make("cam1_20260101_000001.ts", 80);
  const std::string c = make("cam1_20260101_000002.ts", 70);
  make("cam1_20260101_000009.ts", 1);
  ASSERT_EQ(symlink(outside.c_str(), dir_.File("cam1/2026/cam1_20260101_000003.ts").c_str()), 0);
  SetAge(dir_.File("cam1/2026/cam1_20260101_000003.ts"), 100);
  make("cam1_20260101_00000\xff.ts", 100);

  CleanupSettings settings;
  settings.deleteWhenLowSpace = true;
  settings.minFreeGB = 1.0;
  // After the first deletion, b is replaced by another file and the folder by
  // a link to "outside", which holds a file of c's name... as the free space
  // is measured again.
  int calls = 0;
  FreeSpaceFunction freeSpace = [&](const std::wstring&, uint64_t& f, uint64_t& t) {
    if (++calls == 2) {
      fs::remove(b);
      EXPECT_TRUE(testutil::WriteFile(b, "replaced"));
      fs::rename(dir_.File("cam1/2026"), dir_.File("cam1/moved"));
      EXPECT_EQ(symlink(dir_.File("outside").c_str(), dir_.File("cam1/2026").c_str()), 0);
      fs::copy_file(dir_.File("cam1/moved/cam1_20260101_000002.ts"),
                    dir_.File("outside/cam1_20260101_000002.ts"));
    }
    f = kGiB - 100000;
    t = 10 * kGiB;
    return true;
  };
  WarningMemory warnings;
  CleanupResult result;
  RunCleanup(result, settings, {pattern, L"cam1/%Y/cam1_%Y%m%d_%H%M%S.ts"}, {}, true, false, log_, &warnings,
             freeSpace, kNow);
  EXPECT_FALSE(Exists(a));
  EXPECT_EQ(result.filesChosen, 1u);
  EXPECT_EQ(result.filesFailed, 2u);  // b and c: their names now lead elsewhere
  EXPECT_EQ(testutil::ReadFile(outside), "keep");
  EXPECT_TRUE(Exists(dir_.File("outside/cam1_20260101_000002.ts")));
  EXPECT_TRUE(Exists(dir_.File("cam1/moved/cam1_20260101_000002.ts")));
  EXPECT_TRUE(Exists(dir_.File("cam1/moved/cam1_20260101_00000\xff.ts")));
  EXPECT_TRUE(Exists(dir_.File("cam1/moved/cam1_20260101_000003.ts")));
  EXPECT_TRUE(result.belowFloor);
  // Each failed file is warned about once (61120), keyed by its path.
  EXPECT_EQ(warnings.count(L"delete:" + Utf8ToWide(b)), 1u);
  EXPECT_EQ(warnings.count(L"delete:" + Utf8ToWide(c)), 1u);
  (void)c;
}

}  // namespace
}  // namespace rtsp
