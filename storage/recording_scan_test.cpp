#include "storage/recording_scan.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "foundation/text.h"
#include "storage/disk_space.h"
#include "tests/support/process.h"

namespace rtsp {
namespace {

namespace fs = std::filesystem;

class ScanTest : public ::testing::Test {
 protected:
  std::wstring Root() const { return Utf8ToWide(dir_.path()); }
  // Makes a file (and its folders) under the temporary folder.
  void Make(const std::string& relative, const std::string& content = "x") {
    const std::string path = dir_.File(relative);
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(testutil::WriteFile(path, content));
  }
  std::vector<std::string> Relative(const std::vector<CleanupFile>& files) const {
    std::vector<std::string> out;
    for (const CleanupFile& f : files) {
      std::string path = WideToUtf8(f.path);
      EXPECT_EQ(path.rfind(dir_.path() + "/", 0), 0u) << path;
      out.push_back(path.substr(dir_.path().size() + 1));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  testutil::TempDir dir_;
};

TEST_F(ScanTest, ListsOnlyMatchingRegularFilesAtThePatternsDepth) {
  Make("cam1/202405/cam1_17_081500.ts");
  Make("cam1/202405/cam1_17_081600_1.ts");     // suffix from the writer
  Make("cam1/202405/cam1_17_081650.TS");       // another spelling: not this camera's
  Make("cam1/202405/CAM1_17_081660.ts");
  Make("cam1/202405/cam1_17_081700_99.ts");
  Make("cam1/202405/cam1_17_081800_100.ts");   // three digits: not the writer's
  Make("cam1/202405/notes.txt");
  Make("cam1/cam1_17_081500.ts");              // one level too shallow
  Make("cam1/202405/deeper/cam1_17_081500.ts");  // one level too deep
  Make("elsewhere/cam1_17_090000.ts");
  // A link to a file and a link to a folder, both with matching names.
  ASSERT_EQ(symlink(dir_.File("elsewhere/cam1_17_090000.ts").c_str(),
                    dir_.File("cam1/202405/cam1_17_090000.ts").c_str()), 0);
  ASSERT_EQ(symlink(dir_.File("elsewhere").c_str(), dir_.File("cam1/202406").c_str()), 0);
  // A fifo and a folder with a matching name.
  ASSERT_EQ(mkfifo(dir_.File("cam1/202405/cam1_17_100000.ts").c_str(), 0600), 0);
  fs::create_directories(dir_.File("cam1/202405/cam1_17_110000.ts"));
  // A name that is not UTF-8 but otherwise matches.
  Make("cam1/202405/cam1_17_12\xff" "000.ts");
  Make("cam1/20240\xff/cam1_17_130000.ts");

  std::vector<CleanupFile> files;
  CollectRecordings({Root() + L"/cam1/%Y%m/cam1_%d_%H%M%S.ts"}, files);
  EXPECT_EQ(Relative(files), (std::vector<std::string>{"cam1/202405/cam1_17_081500.ts",
                                                        "cam1/202405/cam1_17_081600_1.ts",
                                                        "cam1/202405/cam1_17_081700_99.ts"}));
  for (const CleanupFile& f : files) {
    EXPECT_EQ(f.cameraIndex, 0u);
    EXPECT_EQ(f.size, 1u);
    EXPECT_EQ(f.folderLength, dir_.path().size() + 6);  // ".../cam1/"
  }
}

TEST_F(ScanTest, AFileMatchedBySeveralPatternsBelongsToTheFirst) {
  Make("rec/cam_081500.ts");
  Make("rec/cam_081600.ts");
  Make("rec/other_081500.ts");
  std::vector<CleanupFile> files;
  CollectRecordings({Root() + L"/nothing/%H%M%S.ts",  // folder missing: contributes nothing
                     L"relative/%H%M%S.ts",           // cannot be used
                     Root() + L"/rec/cam_%H%M%S.ts",
                     Root() + L"\\rec\\%H.ts",        // matches nothing
                     Root() + L"/rec/%%cam_%H%M%S.ts",
                     Root() + L"/rec//cam_%H%M%S.ts",  // the same files spelled differently
                     Root() + L"/rec/other_%H%M%S.ts"},
                    files);
  ASSERT_EQ(files.size(), 3u);
  std::sort(files.begin(), files.end(), [](const CleanupFile& a, const CleanupFile& b) { return a.path < b.path; });
  EXPECT_EQ(files[0].cameraIndex, 2u);
  EXPECT_EQ(files[1].cameraIndex, 2u);
  EXPECT_EQ(files[2].cameraIndex, 6u);
}

TEST_F(ScanTest, ManyFoldersAreListedInTheOrderOfAWalkAndEachFileOnce) {
  // The folders are listed on several threads; the outcome must still be the
  // one-thread walk's: its order, and a file with two names (a hard link in
  // another folder) listed once, under the name the walk meets first.
  for (int day = 1; day <= 24; ++day) {
    for (int i = 0; i < 10; ++i) Make(StrPrintf("rec/202405%02d/cam_0815%02d.ts", day, i));
  }
  ASSERT_EQ(link(dir_.File("rec/20240503/cam_081500.ts").c_str(), dir_.File("rec/20240517/cam_081599.ts").c_str()),
            0);
  std::vector<std::string> walk;  // the names in the order readdir gives them, depth first
  std::set<std::pair<dev_t, ino_t>> seen;
  DIR* top = opendir(dir_.File("rec").c_str());
  ASSERT_NE(top, nullptr);
  while (dirent* day = readdir(top)) {
    if (day->d_name[0] == '.') continue;
    const std::string folder = std::string("rec/") + day->d_name;
    DIR* inner = opendir(dir_.File(folder).c_str());
    ASSERT_NE(inner, nullptr);
    while (dirent* file = readdir(inner)) {
      if (file->d_name[0] == '.') continue;
      struct stat st {};
      ASSERT_EQ(stat(dir_.File(folder + "/" + file->d_name).c_str(), &st), 0);
      if (seen.insert({st.st_dev, st.st_ino}).second) walk.push_back(folder + "/" + file->d_name);
    }
    closedir(inner);
  }
  closedir(top);
  ASSERT_EQ(walk.size(), 240u);

  std::vector<CleanupFile> files;
  CollectRecordings({Root() + L"/rec/%Y%m%d/cam_%H%M%S.ts"}, files);
  std::vector<std::string> listed;
  for (const CleanupFile& f : files) listed.push_back(WideToUtf8(f.path).substr(dir_.path().size() + 1));
  EXPECT_EQ(listed, walk);
}

TEST_F(ScanTest, ReadsSizeAndLastWriteTime) {
  Make("rec/cam_081500.ts", std::string(1234, 'a'));
  // 2024-05-17 08:15:00.5 UTC.
  timespec times[2] = {{1715933700, 500000000}, {1715933700, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.File("rec/cam_081500.ts").c_str(), times, 0), 0);
  std::vector<CleanupFile> files;
  CollectRecordings({Root() + L"/rec/cam_%H%M%S.ts"}, files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].size, 1234u);
  EXPECT_EQ(files[0].lastWrite, (1715933700ULL + 11644473600ULL) * 10000000ULL + 5000000ULL);
}

TEST_F(ScanTest, AStopRequestEndsTheWalk) {
  for (int i = 0; i < 20; ++i) Make("rec/cam_0815" + std::to_string(10 + i) + ".ts");
  std::atomic<bool> stop{true};
  std::vector<CleanupFile> files;
  CollectRecordings({Root() + L"/rec/cam_%H%M%S.ts"}, files, &stop);
  EXPECT_TRUE(files.empty());
}

TEST(PathHelpers, JoinAndFolders) {
  EXPECT_EQ(JoinPath(L"", L"b"), L"b");
  EXPECT_EQ(JoinPath(L"/", L"b"), L"/b");
  EXPECT_EQ(JoinPath(L"/a", L"b"), L"/a/b");
  EXPECT_EQ(JoinPath(L"/a/", L"b"), L"/a/b");
  EXPECT_TRUE(IsDirectory(L"/"));
  EXPECT_FALSE(IsDirectory(L"/proc/self/status"));
  EXPECT_FALSE(IsDirectory(L""));
}

TEST(DiskSpace, MeasuresAFolderAndRefusesWhatHasNoSize) {
  testutil::TempDir dir;
  uint64_t freeBytes = 0, total = 0;
  ASSERT_TRUE(GetFreeSpace(Utf8ToWide(dir.path()), freeBytes, total));
  EXPECT_GT(total, 0u);
  EXPECT_LE(freeBytes, total);

  errno = 0;
  EXPECT_FALSE(GetFreeSpace(Utf8ToWide(dir.File("missing")), freeBytes, total));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(GetFreeSpace(L"", freeBytes, total));
  // /proc reports no blocks at all: no figure to act on.
  errno = 0;
  EXPECT_FALSE(GetFreeSpace(L"/proc", freeBytes, total));
  EXPECT_EQ(errno, ENOTSUP);
}

TEST(DiskSpace, TheVolumeIsTheMountPoint) {
  EXPECT_EQ(VolumeOfPath(L"/"), L"/");
  EXPECT_EQ(VolumeOfPath(L"/proc/self/fd"), L"/proc");
  testutil::TempDir dir;
  const std::wstring volume = VolumeOfPath(Utf8ToWide(dir.path()));
  // A folder not made yet belongs to the volume of its nearest existing parent.
  EXPECT_EQ(VolumeOfPath(Utf8ToWide(dir.File("not/yet/made"))), volume);
  struct stat a {}, b {};
  ASSERT_EQ(stat(WideToUtf8(volume).c_str(), &a), 0);
  ASSERT_EQ(stat(dir.path().c_str(), &b), 0);
  EXPECT_EQ(a.st_dev, b.st_dev);
  // Its parent is on another file system (or it is the root).
  if (volume != L"/") {
    struct stat up {};
    ASSERT_EQ(stat(fs::path(WideToUtf8(volume)).parent_path().c_str(), &up), 0);
    EXPECT_NE(up.st_dev, a.st_dev);
  }
  // A link on the way is resolved to where it leads.
  ASSERT_EQ(symlink("/proc/self", dir.File("link").c_str()), 0);
  EXPECT_EQ(VolumeOfPath(Utf8ToWide(dir.File("link/fd"))), L"/proc");
}

}  // namespace
}  // namespace rtsp
