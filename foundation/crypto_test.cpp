#include "foundation/crypto.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace rtsp
