#include "foundation/whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace rtsp {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

TEST(WholeFile, ReplacesThroughAPrivateTemporaryFile) {
  testutil::TempDir dir;
  const std::string path = dir.File("a.ini");
  ASSERT_TRUE(testutil::WriteFile(path, "old"));
  ASSERT_TRUE(testutil::WriteFile(path + ".tmp", "stale temporary file"));
  const mode_t oldMask = umask(0);  // the mode must not depend on the umask
  std::string error;
  bool ok = ReplaceFileAtomically(path, std::string("new\0data", 8), 0600, error);
  umask(oldMask);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(testutil::ReadFile(path), std::string("new\0data", 8));
  EXPECT_FALSE(Exists(path + ".tmp"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WholeFile, FailedReplaceLeavesTheOldFile) {
  // Each case fails even for root: permissions alone would not stop it.
  const struct {
    const char* name;
    void (*prepare)(const std::string& path);
    bool tmpIsOurs;  // the temporary file was created by the replace and must be gone
  } cases[] = {
      {"temporary name taken by a folder",
       [](const std::string& path) {
         mkdir((path + ".tmp").c_str(), 0700);
         testutil::WriteFile(path + ".tmp/keep", "x");
       },
       false},
      {"rename onto a folder fails",
       [](const std::string& path) {
         unlink(path.c_str());
         mkdir(path.c_str(), 0700);
         testutil::WriteFile(path + "/keep", "old");
       },
       true},
  };
  for (const auto& c : cases) {
    testutil::TempDir dir;
    const std::string path = dir.File("a.ini");
    ASSERT_TRUE(testutil::WriteFile(path, "old"));
    c.prepare(path);
    std::string error;
    EXPECT_FALSE(ReplaceFileAtomically(path, "new", 0600, error)) << c.name;
    EXPECT_NE(error.find("code="), std::string::npos) << c.name << ": " << error;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      EXPECT_EQ(testutil::ReadFile(path), "old") << c.name;
    } else {
      EXPECT_EQ(testutil::ReadFile(path + "/keep"), "old") << c.name;
    }
    if (c.tmpIsOurs) {
      EXPECT_FALSE(Exists(path + ".tmp")) << c.name;
    }
  }

  std::string error;
  EXPECT_FALSE(ReplaceFileAtomically("/nonexistent-folder/a.ini", "x", 0600, error));
}

TEST(WholeFile, ReadTellsMissingFromOtherFailures) {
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
}

}  // namespace
}  // namespace rtsp
