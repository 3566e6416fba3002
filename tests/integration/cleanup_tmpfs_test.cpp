// The cleanup on a real, small file system: a size-limited tmpfs mounted by
// the test (skipped where mounting is not allowed). A camera fills the disk
// until its writes fail; the free-space rule then makes room again, oldest
// recordings first, keeping the newest. A file system mounted inside the
// recordings folder is left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "storage/cleanup.h"
#include "storage/disk_space.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/process.h"
#include "tests/support/recording_maker.h"
#include "tests/support/utc_clock.h"

namespace {

namespace fs = std::filesystem;
using rtsp::Utf8ToWide;
using rtsp::WideToUtf8;

constexpr uint64_t kMiB = 1048576;

// A tmpfs of the given size at folder, unmounted with the object.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, int megabytes) : folder_(folder) {
    fs::create_directories(folder);
    const std::string options = "size=" + std::to_string(megabytes) + "m";
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::string(strerror(errno));
    }
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  uint64_t FreeBytes() const {
    struct statvfs s {};
    statvfs(folder_.c_str(), &s);
    return uint64_t(s.f_bavail) * s.f_frsize;
  }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

#define MOUNT_OR_SKIP(disk)                                                                     \
  if (!(disk).mounted()) {                                                                      \
    GTEST_SKIP() << "cannot mount a tmpfs here (no user namespace, no root): " << (disk).error(); \
  }

int64_t At(int h, int mi, int s) {
  return testutil::UtcUs(2026, 3, 1, h, mi, s);
}

struct LogLines {
  std::vector<std::pair<rtsp::LogLevel, std::string>> lines;
  rtsp::LogCallback callback() {
    return [this](rtsp::LogLevel level, const std::string& text) { lines.emplace_back(level, text); };
  }
  bool Mentions(const std::string& text) const {
    for (const auto& l : lines) {
      if (l.second.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Files written within one clock tick share a modification time, and the
// cleanup's order among equal times is not defined: give each file its own
// second, in name order, as a camera writing segments would.
void SpreadModificationTimes(const std::vector<std::string>& files) {
  timespec base{1772359200, 0};  // 2026-03-01 10:00:00 UTC
  for (size_t i = 0; i < files.size(); ++i) {
    timespec times[2] = {{base.tv_sec + time_t(i) * 10, 0}, {base.tv_sec + time_t(i) * 10, 0}};
    utimensat(AT_FDCWD, files[i].c_str(), times, 0);
  }
}

class CleanupOnTmpfs : public ::testing::Test {
 protected:
  // Without root, a user and mount namespace of the test's own allows the
  // mounts; where even that is refused, the tests say so and skip.
  static void SetUpTestSuite() {
    std::string ignored;
    testutil::EnterUserMountNamespace(ignored);
  }
  void SetUp() override {
    testutil::UseUtcLocalTime();
  }
  testutil::TempDir dir_;
};

TEST_F(CleanupOnTmpfs, MakesRoomOnADiskThatFilledUp) {
  SmallDisk disk(dir_.File("disk"), 8);
  MOUNT_OR_SKIP(disk);
  const std::wstring pattern = Utf8ToWide(dir_.File("disk")) + L"/cam1/%Y%m%d/cam1_%H%M%S.ts";

  // The camera records 10 s segments of about 0.4 MB until the disk is full.
  testutil::RecordingPlan plan;
  plan.pattern = pattern;
  plan.segmentSeconds = 10;
  plan.video = testutil::SyntheticVideo(25, 8000, 1200);
  plan.audio = {testutil::SyntheticAdtsFrame(180)};
  plan.startUs = At(10, 0, 0);
  plan.frames = 25 * 600;
  std::vector<std::wstring> files;
  std::string error;
  ASSERT_FALSE(testutil::WriteRecordings(plan, &files, error));
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(error, rtsp::FormatStringUtf8(61082, WideToUtf8(files.back()).c_str(),
                                          rtsp::SystemErrorText(ENOSPC).c_str()));
  EXPECT_LT(disk.FreeBytes(), 64 * 1024u);
  const std::vector<std::string> before = FilesUnder(dir_.File("disk"));
  ASSERT_GE(before.size(), 10u);
  SpreadModificationTimes(before);

  CleanupSettings settings;
  settings.deleteWhenLowSpace = true;
  settings.minFreeGB = 3.0 / 1024;  // 3 MiB
  const std::string volume = WideToUtf8(rtsp::VolumeOfPath(Utf8ToWide(dir_.File("disk/cam1"))));
  EXPECT_EQ(volume, fs::canonical(dir_.File("disk")).string());

  // A preview first: nothing goes, and it names the files a real run deletes.
  LogLines preview;
  rtsp::CleanupResult previewResult;
  rtsp::RunCleanup(previewResult, settings, {pattern}, {}, true, true, preview.callback(), nullptr, nullptr, 0);
  EXPECT_EQ(FilesUnder(dir_.File("disk")), before);
  EXPECT_EQ(previewResult.lowVolumeCount, 1u);
  EXPECT_GT(previewResult.filesChosen, 0u);

  LogLines real;
  rtsp::WarningMemory warnings;
  rtsp::CleanupResult result;
  // The last file (the one that could not be finished) is still the recorder's.
  rtsp::RunCleanup(result, settings, {pattern}, {files.back()}, true, false, real.callback(), &warnings, nullptr, 0);
  EXPECT_EQ(result.lowVolumeCount, 1u);
  EXPECT_FALSE(result.belowFloor);
  EXPECT_EQ(result.filesFailed, 0u);
  // The real run measures the disk after each deletion, and a deleted file
  // frees whole pages, so it may stop a file earlier than the preview's
  // estimate from file sizes.
  EXPECT_LE(result.filesChosen, previewResult.filesChosen);
  EXPECT_GE(result.filesChosen + 1, previewResult.filesChosen);
  EXPECT_GE(disk.FreeBytes(), 3 * kMiB);
  // Just enough was deleted: without the newest deleted file it would still
  // be below the floor.
  EXPECT_LT(disk.FreeBytes() - kMiB, 3 * kMiB);

  const std::vector<std::string> after = FilesUnder(dir_.File("disk"));
  ASSERT_EQ(after.size() + result.filesChosen, before.size());
  // The oldest files went (names sort by time here), the ones the preview
  // named first.
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(std::find(after.begin(), after.end(), before[i]) == after.end(), i < result.filesChosen) << before[i];
    EXPECT_EQ(preview.Mentions(before[i]), i < previewResult.filesChosen) << before[i];
  }
  EXPECT_TRUE(real.Mentions(volume));

  // Recording goes on where it stopped.
  plan.startUs = At(11, 0, 0);
  plan.frames = 25 * 20;
  ASSERT_TRUE(testutil::WriteRecordings(plan, nullptr, error)) << error;

  // A second run with room to spare deletes nothing more.
  settings.minFreeGB = 1.0 / 1024;
  rtsp::RunCleanup(result, settings, {pattern}, {}, true, false, real.callback(), &warnings, nullptr, 0);
  EXPECT_EQ(result.lowVolumeCount, 0u);
  EXPECT_EQ(result.filesChosen, 0u);
}

TEST_F(CleanupOnTmpfs, KeepsTheNewestFileWhenTheFloorCannotBeReached) {
  SmallDisk disk(dir_.File("disk"), 4);
  MOUNT_OR_SKIP(disk);
  const std::wstring pattern = Utf8ToWide(dir_.File("disk")) + L"/cam_%Y%m%d_%H%M%S.ts";
  testutil::RecordingPlan plan;
  plan.pattern = pattern;
  plan.segmentSeconds = 10;
  plan.video = testutil::SyntheticVideo(25, 8000, 1200);
  plan.startUs = At(10, 0, 0);
  plan.frames = 25 * 40;
  std::string error;
  ASSERT_TRUE(testutil::WriteRecordings(plan, nullptr, error)) << error;
  const std::vector<std::string> before = FilesUnder(dir_.File("disk"));
  ASSERT_EQ(before.size(), 4u);
  SpreadModificationTimes(before);

  CleanupSettings settings;
  settings.deleteWhenLowSpace = true;
  settings.minFreeGB = 1.0;  // far more than the disk holds
  LogLines log;
  rtsp::WarningMemory warnings;
  rtsp::CleanupResult result;
  rtsp::RunCleanup(result, settings, {pattern}, {}, true, false, log.callback(), &warnings, nullptr, 0);
  EXPECT_EQ(result.filesChosen, 3u);
  EXPECT_TRUE(result.belowFloor);
  EXPECT_EQ(FilesUnder(dir_.File("disk")), std::vector<std::string>{before.back()});
  int warningsLogged = 0;
  for (const auto& l : log.lines) warningsLogged += l.first == rtsp::LogLevel::Warn;
  EXPECT_EQ(warningsLogged, 1);  // 61125
  // Within the hour the same condition is not logged again.
  rtsp::RunCleanup(result, settings, {pattern}, {}, true, false, log.callback(), &warnings, nullptr, 0);
  warningsLogged = 0;
  for (const auto& l : log.lines) warningsLogged += l.first == rtsp::LogLevel::Warn;
  EXPECT_EQ(warningsLogged, 1);
}

TEST_F(CleanupOnTmpfs, LeavesAFileSystemMountedInsideTheFolderAlone) {
  // Recordings on the ordinary disk, and a folder of the same camera that is
  // another file system (a disk mounted there by the user).
  const std::wstring pattern = Utf8ToWide(dir_.path()) + L"/rec/%Y%m%d/cam_%H%M%S.ts";
  for (const char* name : {"rec/20260201/cam_100000.ts", "rec/20260201/cam_110000.ts", "rec/20260301/cam_100000.ts"}) {
    fs::create_directories(fs::path(dir_.File(name)).parent_path());
    testutil::WriteFile(dir_.File(name), "old");
  }
  SmallDisk disk(dir_.File("rec/20260202"), 1);
  MOUNT_OR_SKIP(disk);
  testutil::WriteFile(dir_.File("rec/20260202/cam_100000.ts"), "elsewhere");
  // Everything is old except the newest file.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const char* name : {"rec/20260201/cam_100000.ts", "rec/20260201/cam_110000.ts", "rec/20260202/cam_100000.ts"}) {
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.File(name).c_str(), old, 0), 0);
  }
  CleanupSettings settings;
  settings.deleteOldFiles = true;
  settings.maxAgeDays = 30;
  LogLines log;
  rtsp::CleanupResult result;
  rtsp::RunCleanup(result, settings, {pattern}, {}, true, false, log.callback(), nullptr, nullptr, 0);
  EXPECT_EQ(result.filesChosen, 2u);
  EXPECT_EQ(FilesUnder(dir_.File("rec")),
            (std::vector<std::string>{dir_.File("rec/20260202/cam_100000.ts"), dir_.File("rec/20260301/cam_100000.ts")}));
}

}  // namespace
