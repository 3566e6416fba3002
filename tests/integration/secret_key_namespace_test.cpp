// The key that protects stored passwords, found and checked as a service or
// cron job would find it (HOME and XDG_DATA_HOME unset), in a user and mount
// namespace of the test's own: the account's home is a private tmpfs, /tmp
// another, and keys and folders can be planted there by "another user" (a
// second mapped id where the system allows it, else a file of the real root,
// which shows as an unmapped owner).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include "foundation/crypto.h"
#include "foundation/message_texts.h"
#include "foundation/system_error_text.h"
#include "foundation/text.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/other_user.h"
#include "tests/support/process.h"

namespace {

constexpr uint32_t kOtherUser = 4242;

struct Places {
  std::string home;    // the account's home folder
  std::string folder;  // home + "/.local/share/Tollvane"
  std::string key;     // folder + "/secret.key"
};

bool MakeFolders(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return !ec && chmod(folder.c_str(), 0700) == 0;
}

class SecretKeyNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!testutil::EnterUserMountNamespace(error, kOtherUser)) GTEST_SKIP() << error;
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    places_.home = account->pw_dir;
    places_.folder = places_.home + "/.local/share/Tollvane";
    places_.key = places_.folder + "/secret.key";
    ASSERT_TRUE(mounts_.Tmpfs(places_.home, "4m,mode=0700", error)) << error;
    ASSERT_TRUE(mounts_.Tmpfs("/tmp", "4m,mode=1777", error)) << error;
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    rtsp::SetSecretKeyPathForTesting("");
  }

  // An account entry ahead of the system's own, seen by this process (and
  // the children it starts) alone.
  bool AddAccount(const std::string& name, uid_t uid, const std::string& home, std::string& why) {
    const std::string id = std::to_string(uid);
    const std::string entries = name + ":x:" + id + ":" + id + "::" + home + ":/bin/sh\n" +
                                testutil::ReadFile("/etc/passwd");
    return testutil::WriteFile("/tmp/passwd", entries) && mounts_.Bind("/tmp/passwd", "/etc/passwd", why);
  }

  Places places_;
  testutil::TestMounts mounts_;

 public:
  // A file or folder of another user: the second id when it is mapped, else
  // a bind mount of something the real root owns (its mode as it is there).
  bool PlantForeign(const std::string& path, bool folder, mode_t mode, std::string& why) {
    if (const uint32_t other = testutil::SecondUserId()) {
      const bool made = folder ? mkdir(path.c_str(), 0700) == 0
                               : testutil::WriteFile(path, std::string(32, 'K'));
      if (!made || chown(path.c_str(), other, other) != 0 || chmod(path.c_str(), mode) != 0) {
        why = "cannot plant " + path + ": " + strerror(errno);
        return false;
      }
      return true;
    }
    const char* source = folder ? "/etc" : "/etc/passwd";  // root's, 0755 and 0644
    struct stat st {};
    if (stat(source, &st) != 0 || (st.st_mode & 07777) != (folder ? 0755 : mode)) {
      char octal[8];
      snprintf(octal, sizeof(octal), "%04o", static_cast<unsigned>(mode));
      why = std::string("no second user can be mapped here, and no file of the real root has mode ") + octal;
      return false;
    }
    const bool made = folder ? mkdir(path.c_str(), 0700) == 0 : testutil::WriteFile(path, "");
    std::string error;
    if (!made || !mounts_.Bind(source, path, error)) {
      why = error;
      return false;
    }
    return true;
  }
};

// Whatever is in the key's place was refused as expected, and is left
// exactly as it was.
void ExpectRefused(const std::string& keyPath, const std::string& expected) {
  struct stat before {};
  const bool keyExisted = lstat(keyPath.c_str(), &before) == 0;
  const std::string content = keyExisted ? testutil::ReadFile(keyPath) : "";
  std::string text, error;
  EXPECT_FALSE(rtsp::ProtectSecret("camera password", text, error));
  EXPECT_EQ(error, expected);
  struct stat after {};
  EXPECT_EQ(lstat(keyPath.c_str(), &after) == 0, keyExisted);
  if (keyExisted) {
    EXPECT_EQ(testutil::ReadFile(keyPath), content);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
  }
}

TEST_F(SecretKeyNamespace, WithoutHomeTheKeyIsInTheAccountsHomeNeverInTmp) {
  // What another user could have made first, where the key used to go.
  const std::string shared = "/tmp/.local/share/Tollvane";
  ASSERT_TRUE(MakeFolders(shared));
  ASSERT_TRUE(testutil::WriteFile(shared + "/secret.key", std::string(32, 'P')));
  ASSERT_EQ(chmod((shared + "/secret.key").c_str(), 0777), 0);

  std::string text, plain, error;
  ASSERT_TRUE(rtsp::ProtectSecret("camera password", text, error)) << error;
  EXPECT_EQ(rtsp::SecretKeyPath(), places_.key);
  ASSERT_TRUE(rtsp::UnprotectSecret(text, plain, error)) << error;
  EXPECT_EQ(plain, "camera password");
  struct stat key {}, folder {};
  ASSERT_EQ(stat(places_.key.c_str(), &key), 0);
  ASSERT_EQ(stat(places_.folder.c_str(), &folder), 0);
  EXPECT_EQ(key.st_mode & 07777, 0600u);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(key.st_uid, geteuid());
  EXPECT_EQ(testutil::ReadFile(shared + "/secret.key"), std::string(32, 'P'));

  // A key folder of our own that others could read, but with no key yet, is
  // closed before the key goes in.
  ASSERT_EQ(unlink(places_.key.c_str()), 0);
  ASSERT_EQ(chmod(places_.folder.c_str(), 0755), 0);
  ASSERT_TRUE(rtsp::ProtectSecret("camera password", text, error)) << error;
  ASSERT_EQ(stat(places_.folder.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

// The refusals, from the places and what lstat says of the refused path.
std::string KeyOfAnother(const Places& p, const struct stat& st) {
  const std::string owner = rtsp::FormatStringUtf8(61277, "camadmin", static_cast<unsigned>(st.st_uid));
  return rtsp::FormatStringUtf8(61270, p.key.c_str(), owner.c_str());
}
std::string FolderOfAnother(const Places& p, const struct stat& st) {
  const std::string owner = rtsp::FormatStringUtf8(61277, "camadmin", static_cast<unsigned>(st.st_uid));
  return rtsp::FormatStringUtf8(61272, p.folder.c_str(), owner.c_str());
}
std::string OurKeyOthersCanOpen(const Places& p, const struct stat& st) {
  return rtsp::FormatStringUtf8(61271, p.key.c_str(), static_cast<unsigned>(st.st_mode & 07777));
}
std::string OurFolderOthersCanChange(const Places& p, const struct stat& st) {
  return rtsp::FormatStringUtf8(61273, p.folder.c_str(), static_cast<unsigned>(st.st_mode & 07777));
}

struct RefusalCase {
  const char* name;
  // Puts what is to be refused in place; false with the reason when this
  // system cannot.
  bool (*plant)(SecretKeyNamespace& t, const Places& p, std::string& why);
  bool folderRefused;  // else the key
  // Its owner has an account entry, "camadmin", as a user's colleague would.
  bool namedOwner;
  std::string (*expected)(const Places& p, const struct stat& st);
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SecretKeyRefusal : public SecretKeyNamespace, public testing::WithParamInterface<RefusalCase> {};

// Nothing is made or replaced in a folder that is not ours alone, and no key
// is used that someone else owns, could read or change, or could choose.
TEST_P(SecretKeyRefusal, IsRefusedAndLeftAsItIs) {
  const RefusalCase& c = GetParam();
  std::string why;
  if (!c.plant(*this, places_, why)) GTEST_SKIP() << why;
  const std::string refused = c.folderRefused ? places_.folder : places_.key;
  struct stat st {};
  ASSERT_EQ(lstat(refused.c_str(), &st), 0) << refused;
  if (c.namedOwner) {
    ASSERT_TRUE(AddAccount("camadmin", st.st_uid, "/nonexistent", why)) << why;
  }
  ExpectRefused(places_.key, c.expected(places_, st));
}

const RefusalCase kRefusals[] = {
    {"KeyOfAnotherUserOthersCanRead",
     [](SecretKeyNamespace& t, const Places& p, std::string& why) {
       return MakeFolders(p.folder) && t.PlantForeign(p.key, false, 0644, why);
     },
     false, true, KeyOfAnother},
    {"KeyOfAnotherUserAnyoneCanChange",
     [](SecretKeyNamespace& t, const Places& p, std::string& why) {
       return MakeFolders(p.folder) && t.PlantForeign(p.key, false, 0777, why);
     },
     false, true, KeyOfAnother},
    {"KeyOfAUserWithoutAnAccountEntry",
     [](SecretKeyNamespace& t, const Places& p, std::string& why) {
       const uint32_t other = testutil::SecondUserId();
       if (other == 0 || getpwuid(other) != nullptr) {
         why = "no user without an account entry can be mapped here";
         return false;
       }
       return MakeFolders(p.folder) && t.PlantForeign(p.key, false, 0600, why);
     },
     false, false,
     [](const Places& p, const struct stat& st) {
       const std::string owner = rtsp::FormatStringUtf8(61278, static_cast<unsigned>(st.st_uid));
       return rtsp::FormatStringUtf8(61270, p.key.c_str(), owner.c_str());
     }},
    {"OurKeyOthersCanRead",
     [](SecretKeyNamespace&, const Places& p, std::string&) {
       return MakeFolders(p.folder) && testutil::WriteFile(p.key, std::string(32, 'k')) &&
              chmod(p.key.c_str(), 0644) == 0;
     },
     false, false, OurKeyOthersCanOpen},
    {"OurKeyOthersCanChange",
     [](SecretKeyNamespace&, const Places& p, std::string&) {
       return MakeFolders(p.folder) && testutil::WriteFile(p.key, std::string(32, 'k')) &&
              chmod(p.key.c_str(), 0777) == 0;
     },
     false, false, OurKeyOthersCanOpen},
    {"KeyFolderOfAnotherUserWithNoKeyInIt",
     [](SecretKeyNamespace& t, const Places& p, std::string& why) {
       return MakeFolders(p.home + "/.local/share") && t.PlantForeign(p.folder, true, 0755, why);
     },
     true, true, FolderOfAnother},
    {"OurKeyInAFolderAnyoneCanChange",
     [](SecretKeyNamespace&, const Places& p, std::string&) {
       return MakeFolders(p.folder) && testutil::WriteFile(p.key, std::string(32, 'k')) &&
              chmod(p.key.c_str(), 0600) == 0 && chmod(p.folder.c_str(), 0777) == 0;
     },
     true, false, OurFolderOthersCanChange},
    {"OurKeyInAFolderItsGroupCanChange",
     [](SecretKeyNamespace&, const Places& p, std::string&) {
       return MakeFolders(p.folder) && testutil::WriteFile(p.key, std::string(32, 'k')) &&
              chmod(p.key.c_str(), 0600) == 0 && chmod(p.folder.c_str(), 0775) == 0;
     },
     true, false, OurFolderOthersCanChange},
    // A sound key of ours, but reached through a link: whoever could change
    // the link could choose the key.
    {"ALinkInTheKeysPlace",
     [](SecretKeyNamespace&, const Places& p, std::string&) {
       const std::string elsewhere = p.home + "/key-elsewhere";
       return MakeFolders(p.folder) && testutil::WriteFile(elsewhere, std::string(32, 'k')) &&
              chmod(elsewhere.c_str(), 0600) == 0 && symlink(elsewhere.c_str(), p.key.c_str()) == 0;
     },
     false, false,
     [](const Places& p, const struct stat&) {
       return rtsp::FormatStringUtf8(61274, p.key.c_str(), (p.home + "/key-elsewhere").c_str());
     }},
};

INSTANTIATE_TEST_SUITE_P(InTheKeysPlace, SecretKeyRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A base folder every user can write into is no place for the key, whether
// HOME or XDG_DATA_HOME names it.
TEST_F(SecretKeyNamespace, NoKeyUnderAFolderAllUsersShare) {
  const struct {
    const char* what;
    const char* home;
    const char* dataHome;
  } cases[] = {
      {"HOME=/tmp", "/tmp", nullptr},
      {"XDG_DATA_HOME=/tmp", nullptr, "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.home) setenv("HOME", c.home, 1);
    if (c.dataHome) setenv("XDG_DATA_HOME", c.dataHome, 1);
    std::string text, error;
    EXPECT_FALSE(rtsp::ProtectSecret("camera password", text, error));
    EXPECT_EQ(error, rtsp::FormatStringUtf8(61256, "/tmp"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/.local"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/Tollvane"));
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
  }
}

// A user without an entry in the account database (a service's id) and
// without HOME has no folder of its own: no key is kept for it in /tmp.
TEST_F(SecretKeyNamespace, NoKeyForAUserWithoutAnAccountEntryOrHome) {
  const uint32_t other = testutil::SecondUserId();
  if (other == 0 || getpwuid(other) != nullptr) GTEST_SKIP() << "no user without an account entry can be mapped here";
  const pid_t child = fork();
  if (child == 0) {
    if (setresgid(other, other, other) != 0 || setresuid(other, other, other) != 0) _exit(3);
    std::string text, error;
    const bool refused = !rtsp::ProtectSecret("camera password", text, error) &&
                         error == rtsp::FormatStringUtf8(61256, "/tmp");
    if (!refused) std::cerr << "error: " << error << std::endl;
    _exit(refused ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists("/tmp/.local"));
}

// What a process of an ordinary user saw: whether it could open what lies in
// the key's place itself, and what saving a password and reading one saved
// before said.
struct SeenByUser {
  int openErrno = -1;
  std::string protectError;
  std::string unprotectError;
};

// Runs the program's key handling in a child that has become uid, with no
// groups but its own and no privilege left; false with the reason when the
// child could not become that user.
bool RunAsUser(uid_t uid, const std::string& keyPath, SeenByUser& seen, std::string& why) {
  std::string report;
  const bool ran = testutil::RunAsOtherUser(
      uid,
      [&] {
        const int fd = open(keyPath.c_str(), O_RDONLY | O_CLOEXEC);
        const int openErrno = fd < 0 ? errno : 0;
        if (fd >= 0) close(fd);
        std::string text, plain, protectError, unprotectError;
        if (rtsp::ProtectSecret("camera password", text, protectError)) {
          if (rtsp::UnprotectSecret(text, plain, unprotectError) && plain != "camera password") {
            unprotectError = "read back as \"" + plain + "\"";
          }
        } else {
          // A password saved before, as the program reads it at start.
          const std::vector<uint8_t> blob(1 + 12 + 16, 1);
          rtsp::UnprotectSecret(rtsp::Base64Encode(blob.data(), blob.size()), plain, unprotectError);
        }
        return std::to_string(openErrno) + '\0' + protectError + '\0' + unprotectError;
      },
      report, why);
  const size_t first = report.find('\0');
  const size_t second = first == std::string::npos ? first : report.find('\0', first + 1);
  if (!ran || second == std::string::npos) {
    if (ran) why = "the user's process reported: " + report;
    return false;
  }
  seen.openErrno = std::stoi(report.substr(0, first));
  seen.protectError = report.substr(first + 1, second - first - 1);
  seen.unprotectError = report.substr(second + 1);
  return true;
}

// An ordinary user cannot open a key or key folder that another user made
// for themselves (root's, after one run under sudo: key 0600, folder 0700),
// yet is told whose it is and what to do, from what the user may see of it.
// The user's own key keeps working, and a key of the user's own that the
// user cannot open is not blamed on anyone.
TEST_F(SecretKeyNamespace, AsAnOrdinaryUserAKeyItCannotOpenIsRefusedWithItsOwner) {
  const uid_t user = testutil::SecondUserId();
  if (user == 0) GTEST_SKIP() << "no second user can be mapped here (run as root)";
  const uid_t root = 0;
  const std::string home = "/tmp/camuser";
  const std::string folder = home + "/.local/share/Tollvane";
  const std::string key = folder + "/secret.key";
  std::string why;
  ASSERT_TRUE(AddAccount("camuser", user, home, why)) << why;
  const std::string owner = rtsp::FormatStringUtf8(61277, "root", static_cast<unsigned>(root));
  const std::string denied = rtsp::SystemErrorText(EACCES);
  const std::string keyRefused = rtsp::FormatStringUtf8(61279, key.c_str(), owner.c_str(), denied.c_str());
  const std::string folderRefused = rtsp::FormatStringUtf8(61280, folder.c_str(), owner.c_str(), denied.c_str());
  const std::string folderOpensRefused = rtsp::FormatStringUtf8(61272, folder.c_str(), owner.c_str());

  const struct {
    const char* what;
    uid_t folderOwner;
    mode_t folderMode;  // 0: no key folder yet
    bool withKey;
    uid_t keyOwner;
    mode_t keyMode;
    std::string expected;  // empty: the key works
  } cases[] = {
      {"key of root at 0600 in the user's folder", user, 0700, true, root, 0600, keyRefused},
      {"key folder of root at 0700", root, 0700, true, root, 0600, folderRefused},
      {"key folder of root at 0711", root, 0711, true, root, 0600, folderRefused},
      // The folder opens, the key does not: the folder is judged first.
      {"key folder of root at 0755", root, 0755, true, root, 0600, folderOpensRefused},
      {"key of the user's own at 0000", user, 0700, true, user, 0000, denied},
      {"the user's first key", user, 0, false, user, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    ASSERT_TRUE(MakeFolders(home + "/.local/share") && chmod(home.c_str(), 0700) == 0) << home;
    for (const std::string& ours : {home, home + "/.local", home + "/.local/share"}) {
      ASSERT_EQ(chown(ours.c_str(), user, user), 0) << ours;
    }
    if (c.folderMode) {
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      if (c.withKey) {
        ASSERT_TRUE(testutil::WriteFile(key, std::string(32, 'K')));
        ASSERT_EQ(chown(key.c_str(), c.keyOwner, c.keyOwner), 0);
        ASSERT_EQ(chmod(key.c_str(), c.keyMode), 0);
      }
      ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
      ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    }
    struct stat keyBefore {}, folderBefore {};
    lstat(key.c_str(), &keyBefore);
    lstat(folder.c_str(), &folderBefore);

    SeenByUser seen;
    ASSERT_TRUE(RunAsUser(user, key, seen, why)) << why;
    if (c.withKey) {
      // The user truly cannot open it: what is said comes from what can be
      // seen without reading it.
      EXPECT_EQ(seen.openErrno, EACCES);
    }
    EXPECT_EQ(seen.protectError, c.expected);
    EXPECT_EQ(seen.unprotectError, c.expected);
    if (c.withKey) {
      struct stat keyAfter {}, folderAfter {};
      ASSERT_EQ(lstat(key.c_str(), &keyAfter), 0);
      ASSERT_EQ(lstat(folder.c_str(), &folderAfter), 0);
      EXPECT_EQ(testutil::ReadFile(key), std::string(32, 'K'));
      EXPECT_EQ(keyAfter.st_mode, keyBefore.st_mode);
      EXPECT_EQ(keyAfter.st_uid, keyBefore.st_uid);
      EXPECT_EQ(folderAfter.st_mode, folderBefore.st_mode);
      EXPECT_EQ(folderAfter.st_uid, folderBefore.st_uid);
    } else {
      struct stat made {};
      ASSERT_EQ(stat(key.c_str(), &made), 0);
      EXPECT_EQ(made.st_uid, user);
      EXPECT_EQ(made.st_mode & 07777, 0600u);
    }
  }
}

}  // namespace
