#include "foundation/whole_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace rtsp {
namespace {

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void MakeOld(const std::string& path, int secondsAgo) {
  ASSERT_TRUE(testutil::WriteFile(path, "left by a writer that died"));
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= secondsAgo;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(WholeFile, ReplacesThroughAPrivateTemporaryFile) {
  testutil::TempDir dir;
  const std::string path = dir.File("a.ini");
  ASSERT_TRUE(testutil::WriteFile(path, "old"));
  // What writers that died left behind goes once it is old; a recent one may
  // belong to a writer that is still at work, and other names are not ours.
  MakeOld(path + ".tmp-0123456789abcdef", 3600);
  MakeOld(path + ".tmp-fedcba9876543210", 0);
  MakeOld(path + ".tmp-notourstoremove", 3600);
  const mode_t oldMask = umask(0);  // the mode must not depend on the umask
  std::string error;
  bool ok = ReplaceFileAtomically(path, std::string("new\0data", 8), 0600, error);
  umask(oldMask);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(testutil::ReadFile(path), std::string("new\0data", 8));
  EXPECT_EQ(FolderEntries(dir.path()),
            (std::vector<std::string>{"a.ini", "a.ini.tmp-fedcba9876543210",
                                      "a.ini.tmp-notourstoremove"}));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A relative path replaces in the current folder.
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  ok = ReplaceFileAtomically("b.ini", "b", 0600, error);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(testutil::ReadFile(dir.File("b.ini")), "b");
}

TEST(WholeFile, FailedReplaceLeavesTheOldFile) {
  // Each case fails even for root: permissions alone would not stop it.
  const struct {
    const char* name;
    std::function<void(const std::string& path)> prepare;
    std::function<void()> undo;
  } cases[] = {
      {"rename onto a folder fails",
       [](const std::string& path) {
         unlink(path.c_str());
         mkdir(path.c_str(), 0700);
         testutil::WriteFile(path + "/keep", "old");
       },
       [] {}},
      // The disk fills up while the file is written (a file size limit fails
      // the write the same way).
      {"the write fails part way",
       [](const std::string&) {
         signal(SIGXFSZ, SIG_IGN);
         struct rlimit limit = {2, RLIM_INFINITY};
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       [] {
         struct rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
         setrlimit(RLIMIT_FSIZE, &limit);
         signal(SIGXFSZ, SIG_DFL);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    const std::string path = dir.File("a.ini");
    ASSERT_TRUE(testutil::WriteFile(path, "old"));
    c.prepare(path);
    std::string error;
    const bool ok = ReplaceFileAtomically(path, "new content", 0600, error);
    c.undo();
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("code="), std::string::npos) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(testutil::ReadFile(S_ISREG(st.st_mode) ? path : path + "/keep"), "old");
    // No temporary file is left behind.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"a.ini"});
  }

  std::string error;
  EXPECT_FALSE(ReplaceFileAtomically("/nonexistent-folder/a.ini", "x", 0600, error));
}

TEST(WholeFile, SecondWriterFailsInsteadOfReplacingUnnoticed) {
  testutil::TempDir dir;
  const std::string path = dir.File("a.ini");
  ASSERT_TRUE(testutil::WriteFile(path, "old"));
  // Another writer is at work in the folder.
  const int other = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  std::string error;
  EXPECT_FALSE(ReplaceFileAtomically(path, "new", 0600, error));
  EXPECT_NE(error.find("code=" + std::to_string(EWOULDBLOCK)), std::string::npos) << error;
  EXPECT_EQ(testutil::ReadFile(path), "old");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"a.ini"});
  // Once it is done, the next replace goes through.
  close(other);
  EXPECT_TRUE(ReplaceFileAtomically(path, "new", 0600, error)) << error;
  EXPECT_EQ(testutil::ReadFile(path), "new");
}

TEST(WholeFile, ReadTakesOnlyARegularFile) {
  testutil::TempDir dir;
  std::string bytes;
  int code = 0;
  EXPECT_FALSE(ReadWholeFile(dir.File("none"), 100, bytes, code));
  EXPECT_EQ(code, ENOENT);
  EXPECT_FALSE(ReadWholeFile(dir.path(), 100, bytes, code));
  EXPECT_EQ(code, EISDIR);
  ASSERT_TRUE(testutil::WriteFile(dir.File("big"), std::string(101, 'x')));
  EXPECT_FALSE(ReadWholeFile(dir.File("big"), 100, bytes, code));
  EXPECT_EQ(code, EFBIG);
  ASSERT_TRUE(ReadWholeFile(dir.File("big"), 101, bytes, code));
  EXPECT_EQ(bytes.size(), 101u);

  // Neither a FIFO nobody writes to nor an endless device may hang the read.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.File("device").c_str()), 0);
  ASSERT_EQ(symlink("big", dir.File("link").c_str()), 0);
  for (const char* name : {"fifo", "device"}) {
    code = 0;
    EXPECT_FALSE(ReadWholeFile(dir.File(name), 1 << 20, bytes, code)) << name;
    EXPECT_EQ(code, EINVAL) << name;
  }
  // A link to a regular file is read as the file.
  ASSERT_TRUE(ReadWholeFile(dir.File("link"), 101, bytes, code));
  EXPECT_EQ(bytes.size(), 101u);
}

}  // namespace
}  // namespace rtsp
