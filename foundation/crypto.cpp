#include "foundation/crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

std::string Hex(const unsigned char* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

bool Digest(const EVP_MD* md, const void* data, size_t length, unsigned char* out,
            unsigned int* outLength) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
            EVP_DigestUpdate(ctx, data, length) == 1 &&
            EVP_DigestFinal_ex(ctx, out, outLength) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// The additional authenticated data of every protected text: a text
// protected by another program, or with another value, does not open.
constexpr char kEntropy[] = "Tollvane.Secret.v1.AAD";  // 22 characters
constexpr unsigned char kBlobVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

std::mutex g_keyMutex;
std::string g_keyPathOverride;

std::string DefaultKeyPath() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (dataHome && *dataHome == '/') {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.local/share";
  }
  return base + "/Tollvane/secret.key";
}

bool ReadKeyFile(int fd, unsigned char key[kKeySize], std::string& error) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = SystemErrorText(errno);
    return false;
  }
  // Anything but a regular file of exactly one key is damaged, not a key.
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize)) {
    error = SystemErrorText(EINVAL);
    return false;
  }
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = read(fd, key + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = SystemErrorText(n < 0 ? errno : EINVAL);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// Makes a fresh key at path unless one exists. The key is complete and on
// disk under a name of its own before it is linked into place, and link()
// never replaces: when two processes start for the first time together, one
// key wins and the other process reads it. A key once used never changes.
bool CreateKeyFile(const std::string& path, std::string& error) {
  const std::string folder = path.substr(0, path.find_last_of('/'));
  if (!EnsureParentDirectory(Utf8ToWide(path), error)) return false;
  chmod(folder.c_str(), 0700);
  std::vector<uint8_t> fresh = RandomBytes(kKeySize);
  std::string tmp;
  int out = -1;
  for (int attempt = 0; attempt < 8 && out < 0; ++attempt) {
    tmp = path + ".tmp-" + RandomHex(8);
    out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    error = SystemErrorText(errno);
    return false;
  }
  bool written = write(out, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) &&
                 fsync(out) == 0;
  int savedErrno = errno;
  OPENSSL_cleanse(fresh.data(), fresh.size());
  if (close(out) != 0 && written) {
    written = false;
    savedErrno = errno;
  }
  if (written && link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    written = false;
    savedErrno = errno;
  }
  unlink(tmp.c_str());
  if (!written) {
    error = SystemErrorText(savedErrno);
    return false;
  }
  // The name must survive a power loss too, or passwords protected with
  // this key would be lost with it.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

// Reads the user's key, creating it (mode 0600, folder 0700) on first use.
bool LoadKey(bool create, unsigned char key[kKeySize], std::string& error) {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  const std::string path = g_keyPathOverride.empty() ? DefaultKeyPath() : g_keyPathOverride;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    if (!CreateKeyFile(path, error)) return false;
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) {
    error = SystemErrorText(errno);
    return false;
  }
  bool ok = ReadKeyFile(fd, key, error);
  close(fd);
  if (!ok) OPENSSL_cleanse(key, kKeySize);
  return ok;
}

}  // namespace

std::string SecretKeyPath() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  return g_keyPathOverride.empty() ? DefaultKeyPath() : g_keyPathOverride;
}

void SetSecretKeyPathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  g_keyPathOverride = path;
}

std::string Md5Hex(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!Digest(EVP_md5(), data.data(), data.size(), out, &length)) return std::string();
  return Hex(out, length);
}

std::string Sha256Hex(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!Digest(EVP_sha256(), data.data(), data.size(), out, &length)) return std::string();
  return Hex(out, length);
}

std::vector<uint8_t> Sha1(const void* data, size_t length) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outLength = 0;
  if (!Digest(EVP_sha1(), data, length, out, &outLength)) return {};
  return std::vector<uint8_t>(out, out + outLength);
}

std::vector<uint8_t> RandomBytes(size_t count) {
  std::vector<uint8_t> out(count);
  size_t filled = 0;
  while (filled < count) {
    ssize_t n = getrandom(out.data() + filled, count - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // No randomness means nonces and keys would be guessable: stop here
      // rather than hand out zeros.
      std::fprintf(stderr, "Tollvane: the system random generator failed: %s\n",
                   SystemErrorText(errno).c_str());
      std::abort();
    }
    filled += static_cast<size_t>(n);
  }
  return out;
}

std::string RandomHex(size_t byteCount) {
  std::vector<uint8_t> bytes = RandomBytes(byteCount);
  return Hex(bytes.data(), bytes.size());
}

bool ProtectSecret(const std::string& plain, std::string& protectedText, std::string& error) {
  unsigned char key[kKeySize];
  if (!LoadKey(true, key, error)) return false;
  std::vector<uint8_t> nonce = RandomBytes(kNonceSize);
  // Blob: version, nonce, cipher text, tag.
  std::vector<uint8_t> blob(1 + kNonceSize + plain.size() + kTagSize);
  blob[0] = kBlobVersion;
  std::memcpy(blob.data() + 1, nonce.data(), kNonceSize);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kEntropy),
                              static_cast<int>(std::strlen(kEntropy))) == 1;
  if (ok && !plain.empty()) {
    ok = EVP_EncryptUpdate(ctx, blob.data() + 1 + kNonceSize, &len,
                           reinterpret_cast<const unsigned char*>(plain.data()),
                           static_cast<int>(plain.size())) == 1;
  }
  ok = ok && EVP_EncryptFinal_ex(ctx, blob.data() + 1 + kNonceSize + plain.size(), &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize,
                           blob.data() + 1 + kNonceSize + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key, sizeof(key));
  if (!ok) {
    error = SystemErrorText(EIO);
    return false;
  }
  protectedText = Base64Encode(blob.data(), blob.size());
  return true;
}

bool UnprotectSecret(const std::string& protectedText, std::string& plain, std::string& error) {
  std::vector<uint8_t> blob;
  if (!Base64Decode(protectedText, blob) || blob.empty()) {
    error = FormatStringUtf8(61083);
    return false;
  }
  // Not our blob at all, or damaged: the same answer as a wrong key.
  if (blob.size() < 1 + kNonceSize + kTagSize || blob[0] != kBlobVersion) {
    error = SystemErrorText(EBADMSG);
    return false;
  }
  unsigned char key[kKeySize];
  if (!LoadKey(false, key, error)) return false;
  const size_t textSize = blob.size() - 1 - kNonceSize - kTagSize;
  std::string out(textSize, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, blob.data() + 1) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kEntropy),
                              static_cast<int>(std::strlen(kEntropy))) == 1;
  if (ok && textSize > 0) {
    ok = EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                           blob.data() + 1 + kNonceSize, static_cast<int>(textSize)) == 1;
  }
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize,
                                 blob.data() + 1 + kNonceSize + textSize) == 1;
  // The tag check happens here: a wrong key or a changed byte fails.
  ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + textSize,
                                 &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key, sizeof(key));
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    error = SystemErrorText(EBADMSG);
    return false;
  }
  plain = out;
  OPENSSL_cleanse(out.data(), out.size());
  return true;
}

}  // namespace rtsp
