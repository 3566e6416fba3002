#include "foundation/program_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/text.h"
#include "tests/support/permission_checks.h"
#include "tests/support/process.h"
#include "tests/support/user_env.h"

namespace {

using rtsp::Utf8ToWide;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(ProgramPaths, ProgramFileFacts) {
  const std::wstring path = GetExePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.substr(path.rfind(L'/') + 1), L"program_paths_test");
  const std::wstring folder = GetExeFolder();
  EXPECT_EQ(folder + L"program_paths_test", path);

  const std::string stamp = rtsp::WideToUtf8(GetExeTimestampText());
  ASSERT_EQ(stamp.size(), 16u) << stamp;  // "YYYY/MM/DD hh:mm"
  EXPECT_EQ(stamp[4], '/');
  EXPECT_EQ(stamp[10], ' ');
  EXPECT_EQ(stamp[13], ':');

  EXPECT_EQ(GetExeVersionText(), Utf8ToWide(TOLLVANE_VERSION));
  EXPECT_EQ(FormatVersionText("1.2.3.4"), L"1.2.3");
  EXPECT_EQ(FormatVersionText("1.2"), L"");
  EXPECT_EQ(FormatVersionText(""), L"");
}

// A program replaced while it runs (an update) is restarted from the new
// file, which the kernel's link text only hints at.
TEST(ProgramPaths, ProgramReplacedWhileRunningIsFoundAtItsPath) {
  testutil::TempDir dir;
  const std::string exe = dir.File("tollvane-copy");
  std::filesystem::copy_file("/bin/sleep", exe);
  testutil::Peer running;
  ASSERT_TRUE(running.Start({exe, "30"}));
  const std::string link = "/proc/" + std::to_string(running.pid()) + "/exe";
  auto linkText = [&] {
    char buffer[4096];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof(buffer));
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  };
  for (int i = 0; i < 500 && linkText() != exe; ++i) usleep(10000);  // until the exec is done
  ASSERT_EQ(linkText(), exe);
  std::filesystem::remove(exe);
  std::filesystem::copy_file("/bin/sleep", exe);  // the update
  const std::string text = linkText();
  ASSERT_EQ(text, exe + " (deleted)");
  EXPECT_EQ(ExePathFromLink(text), Utf8ToWide(exe));

  // Without a file at the path (removed, not replaced) the text stays as it is.
  std::filesystem::remove(exe);
  EXPECT_EQ(ExePathFromLink(text), Utf8ToWide(text));
  EXPECT_EQ(ExePathFromLink(exe), Utf8ToWide(exe));
}

TEST(ProgramPaths, SettingsFolderIsDecidedOnce) {
  testutil::ScopedUserEnvironment env;  // never the real user's folders
  const std::wstring folder = GetSettingsFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), L'/');
  EXPECT_EQ(GetSettingsFolder(), folder);
  EXPECT_EQ(GetIniPath(), folder + L"Tollvane.ini");
}

class SettingsFolder : public ::testing::Test {
 protected:
  testutil::TempDir dir_;
  std::string program_ = dir_.File("program") + "/";
  std::string user_ = dir_.File("config") + "/Tollvane/";
  void SetUp() override { ASSERT_EQ(mkdir(program_.c_str(), 0755), 0); }
  std::string Choose() {
    return rtsp::WideToUtf8(ChooseSettingsFolder(Utf8ToWide(program_), Utf8ToWide(user_)));
  }
};

TEST_F(SettingsFolder, WritableProgramFolderIsUsed) {
  EXPECT_EQ(Choose(), program_);
  EXPECT_FALSE(Exists(program_ + "Tollvane.write-test"));  // the probe is gone
  EXPECT_FALSE(Exists(user_));
}

// Settings the user keeps in the per-user folder (a program folder that was
// read-only, or another user's file there, sent them there) are found there,
// even once the program folder could take a file.
TEST_F(SettingsFolder, SettingsInTheUserFolderAreFoundThere) {
  std::filesystem::create_directories(user_);
  ASSERT_TRUE(testutil::WriteFile(user_ + "Tollvane.ini", "x"));
  EXPECT_EQ(Choose(), user_);
  // A settings file in the program folder still comes first.
  ASSERT_TRUE(testutil::WriteFile(program_ + "Tollvane.ini", "x"));
  EXPECT_EQ(Choose(), program_);
}

TEST_F(SettingsFolder, ProbeNeverFollowsNorRemovesWhatHasItsName) {
  // A link of the probe's name to a file elsewhere, and one to nowhere.
  const std::string victim = dir_.File("victim");
  ASSERT_TRUE(testutil::WriteFile(victim, "precious"));
  for (const std::string& target : {victim, dir_.File("nowhere")}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(symlink(target.c_str(), (program_ + "Tollvane.write-test").c_str()), 0);
    EXPECT_EQ(Choose(), program_);  // still found writable, with another probe name
    EXPECT_EQ(testutil::ReadFile(victim), "precious");
    EXPECT_FALSE(Exists(dir_.File("nowhere")));
    char link[4096];
    const ssize_t n = readlink((program_ + "Tollvane.write-test").c_str(), link, sizeof(link));
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(link, static_cast<size_t>(n)), target);
    unlink((program_ + "Tollvane.write-test").c_str());
    EXPECT_TRUE(std::filesystem::is_empty(program_));  // no probe left behind
  }
}

TEST_F(SettingsFolder, ProgramFolderHoldingTheFileIsUsedEvenReadOnly) {
  ASSERT_TRUE(testutil::WriteFile(program_ + "Tollvane.ini", "x"));
  ASSERT_EQ(chmod(program_.c_str(), 0555), 0);
  EXPECT_EQ(Choose(), program_);
  chmod(program_.c_str(), 0755);
}

TEST_F(SettingsFolder, ReadOnlyProgramFolderLeadsToThePrivateUserFolder) {
  ASSERT_EQ(chmod(program_.c_str(), 0555), 0);
  {
    testutil::ScopedPermissionChecks asUser;  // root would write into it anyway
    ASSERT_TRUE(asUser.ok());
    EXPECT_EQ(Choose(), user_);
  }
  chmod(program_.c_str(), 0755);
  struct stat st {};
  ASSERT_EQ(stat(user_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Folders that refuse a new file even to root: /proc, and a folder that
// does not exist.
TEST_F(SettingsFolder, UnwritableProgramFolderLeadsToTheUserFolder) {
  for (const std::string& program : {std::string("/proc/"), dir_.File("missing") + "/"}) {
    program_ = program;
    EXPECT_EQ(Choose(), user_) << program;
    struct stat st {};
    ASSERT_EQ(stat(user_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    struct stat parent {};
    ASSERT_EQ(stat(dir_.File("config").c_str(), &parent), 0);
    EXPECT_EQ(parent.st_mode & 0777, 0700u);
  }
  // No program folder at all (its path could not be read).
  program_.clear();
  EXPECT_EQ(Choose(), user_);
}

}  // namespace
