#include "foundation/crypto.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "tests/support/process.h"

namespace rtsp {
namespace {

TEST(Hashing, StandardVectors) {
  // RFC 1321 appendix A.5
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
  // FIPS 180 examples
  auto hex = [](const std::vector<uint8_t>& v) {
    std::string s;
    for (uint8_t b : v) s += StrPrintf("%02x", b);
    return s;
  };
  EXPECT_EQ(hex(Sha1("abc", 3)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  const char* two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(hex(Sha1(two, strlen(two))), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Random, HexAndSizes) {
  EXPECT_EQ(RandomHex(0), "");
  std::string h = RandomHex(16);
  ASSERT_EQ(h.size(), 32u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(RandomHex(16), h);
  EXPECT_TRUE(RandomBytes(0).empty());
}

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override { SetSecretKeyPathForTesting(dir_.File("keys/secret.key")); }
  void TearDown() override { SetSecretKeyPathForTesting(""); }
  testutil::TempDir dir_;
};

TEST_F(Secrets, RoundTripWithFreshSaltEachTime) {
  std::string a, b, plain, error;
  ASSERT_TRUE(ProtectSecret("p\xC3\xA4ss:word", a, error)) << error;
  ASSERT_TRUE(ProtectSecret("p\xC3\xA4ss:word", b, error)) << error;
  EXPECT_NE(a, b);
  ASSERT_TRUE(UnprotectSecret(a, plain, error)) << error;
  EXPECT_EQ(plain, "p\xC3\xA4ss:word");
  ASSERT_TRUE(UnprotectSecret(b, plain, error));
  EXPECT_EQ(plain, "p\xC3\xA4ss:word");

  std::string empty;
  ASSERT_TRUE(ProtectSecret("", empty, error));
  plain = "x";
  ASSERT_TRUE(UnprotectSecret(empty, plain, error));
  EXPECT_EQ(plain, "");

  // The key file is the user's alone.
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("keys/secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Secrets, LineBreaksAndMissingPaddingStillOpen) {
  std::string text, plain, error;
  ASSERT_TRUE(ProtectSecret("secret12", text, error));  // 1+12+8+16 bytes: padding
  ASSERT_NE(text.find('='), std::string::npos);
  std::string mangled = text.substr(0, 10) + "\r\n" + text.substr(10);
  while (!mangled.empty() && mangled.back() == '=') mangled.pop_back();
  ASSERT_TRUE(UnprotectSecret(mangled, plain, error)) << error;
  EXPECT_EQ(plain, "secret12");
}

TEST_F(Secrets, BadTextsFailWithoutGarbage) {
  std::string text, plain = "unchanged", error;
  EXPECT_FALSE(UnprotectSecret("ab*cd", plain, error));
  EXPECT_EQ(error, LoadStringUtf8(61083));
  EXPECT_FALSE(UnprotectSecret("", plain, error));
  EXPECT_EQ(error, LoadStringUtf8(61083));

  // Valid base64 that is no protected text.
  EXPECT_FALSE(UnprotectSecret("aGVsbG8gd29ybGQ=", plain, error));
  EXPECT_NE(error.find("(code="), std::string::npos);

  // One changed byte, or another user's key, fails the tag check.
  ASSERT_TRUE(ProtectSecret("secret", text, error));
  std::vector<uint8_t> blob;
  ASSERT_TRUE(Base64Decode(text, blob));
  blob[blob.size() / 2] ^= 1;
  EXPECT_FALSE(UnprotectSecret(Base64Encode(blob.data(), blob.size()), plain, error));
  SetSecretKeyPathForTesting(dir_.File("other/secret.key"));
  std::string unused;
  ASSERT_TRUE(ProtectSecret("x", unused, error));  // makes the other key
  EXPECT_FALSE(UnprotectSecret(text, plain, error));
  EXPECT_NE(error.find("(code="), std::string::npos);
  EXPECT_EQ(plain, "unchanged");
}

// Several first starts at once all find no key. Each must end up with the
// one key that stays on disk: a password protected by any of them opens
// later, and no temporary key file is left behind.
TEST_F(Secrets, FirstStartsRacingAgreeOnOneKey) {
  constexpr int kRounds = 8;
  constexpr int kProcesses = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string folder = dir_.File("race" + std::to_string(round));
    SetSecretKeyPathForTesting(folder + "/secret.key");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(go[1]);
        char byte;
        while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }  // returns once the parent lets all of them go
        std::string text, error;
        const bool ok = ProtectSecret("password " + std::to_string(i), text, error);
        testutil::WriteFile(dir_.File(StrPrintf("out%d-%d", round, i)), ok ? text : error);
        _exit(ok ? 0 : 1);
      }
      children.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (int i = 0; i < kProcesses; ++i) {
      const std::string text = testutil::ReadFile(dir_.File(StrPrintf("out%d-%d", round, i)));
      std::string plain, error;
      EXPECT_TRUE(UnprotectSecret(text, plain, error)) << i << ": " << error << " " << text;
      EXPECT_EQ(plain, "password " + std::to_string(i));
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"secret.key"});
  }
}

// A key folder others may list or pass through is safe (the key in it is
// the user's alone): it is used as it is, and nothing about it is changed.
TEST_F(Secrets, KeyFolderOthersMayReadOrEnterIsUsed) {
  const std::string folder = dir_.File("keys");
  const std::string path = folder + "/secret.key";
  std::string text, plain, error;
  ASSERT_TRUE(ProtectSecret("camera password", text, error)) << error;  // makes the key
  const std::string key = testutil::ReadFile(path);
  for (const mode_t mode : {0700, 0711, 0750, 0755}) {
    SCOPED_TRACE(StrPrintf("folder mode %04o", static_cast<unsigned>(mode)));
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
    ASSERT_TRUE(UnprotectSecret(text, plain, error)) << error;
    EXPECT_EQ(plain, "camera password");
    std::string again;
    ASSERT_TRUE(ProtectSecret("another", again, error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(testutil::ReadFile(path), key);
  }
}

TEST_F(Secrets, DamagedKeyIsNeverReplaced) {
  // A key file of the wrong size, or something else in its place, is reported
  // as what is wrong with it; making a new key would lose every password
  // protected with the old one.
  const std::string path = dir_.File("keys/secret.key");
  ASSERT_EQ(mkdir(dir_.File("keys").c_str(), 0700), 0);
  for (const std::string& content : {std::string(""), std::string(31, 'k'), std::string(33, 'k')}) {
    ASSERT_TRUE(testutil::WriteFile(path, content));
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);  // the user's own, only damaged
    std::string text, error;
    EXPECT_FALSE(ProtectSecret("x", text, error)) << content.size();
    EXPECT_EQ(error, FormatStringUtf8(61276, path.c_str(), static_cast<long long>(content.size()), 32));
    EXPECT_EQ(testutil::ReadFile(path), content);
  }
  const struct {
    const char* what;
    int (*make)(const char* path);
  } others[] = {
      {"a pipe, which would block a plain open", [](const char* p) { return mkfifo(p, 0600); }},
      {"a folder others may enter", [](const char* p) { return mkdir(p, 0755); }},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.what);
    std::filesystem::remove(path);
    ASSERT_EQ(other.make(path.c_str()), 0);
    std::string text, error;
    EXPECT_FALSE(ProtectSecret("x", text, error));
    EXPECT_EQ(error, FormatStringUtf8(61275, path.c_str()));
  }
}

}  // namespace
}  // namespace rtsp
