#include "foundation/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "foundation/text.h"
#include "tests/support/process.h"

namespace rtsp {
namespace {

TEST(EnsureParentDirectory, CreatesMissingFoldersOnly) {
  testutil::TempDir dir;
  std::string error;
  EXPECT_TRUE(EnsureParentDirectory(L"bare.ts", error));
  EXPECT_TRUE(EnsureParentDirectory(L"/file.ts", error));

  // A pattern typed with backslashes makes the same folders.
  std::wstring path = Utf8ToWide(dir.path()) + L"/a\\b/file.ts";
  ASSERT_TRUE(EnsureParentDirectory(path, error)) << error;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/a/b"));
  EXPECT_TRUE(EnsureParentDirectory(path, error));  // exists now

  // A file where a folder should be is an error naming the folder.
  testutil::WriteFile(dir.File("plain"), "x");
  error.clear();
  EXPECT_FALSE(EnsureParentDirectory(Utf8ToWide(dir.File("plain/sub/f.ts")), error));
  EXPECT_NE(error.find("plain/sub"), std::string::npos) << error;
}

}  // namespace
}  // namespace rtsp
