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

#include "foundation/file_owner.h"
#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "foundation/user_folders.h"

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

constexpr char kKeyFileName[] = "secret.key";

// A folder every local user may write into (the sticky bit keeps only
// deleting in check): /tmp, /var/tmp, /dev/shm.
bool IsSharedFolder(const std::string& folder) {
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH) != 0;
}

// $XDG_DATA_HOME when it is absolute, else the home folder ($HOME, else the
// account's) + "/.local/share", then "Tollvane/secret.key". Refused when
// that base is a folder all users share: whoever made the folders there
// first would hold every stored password.
bool DefaultKeyPath(std::string& path, std::string& error) {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  std::string base;
  std::string shared;
  if (dataHome && *dataHome == '/') {
    base = dataHome;
    shared = base;
  } else {
    shared = WideToUtf8(HomeFolder());
    base = shared + "/.local/share";
  }
  path = base + "/Tollvane/" + kKeyFileName;
  if (IsSharedFolder(shared)) {
    error = FormatStringUtf8(61256, shared.c_str());
    return false;
  }
  return true;
}

bool KeyPath(std::string& path, std::string& error) {
  if (!g_keyPathOverride.empty()) {
    path = g_keyPathOverride;
    return true;
  }
  return DefaultKeyPath(path, error);
}

// The key is this user's and no one else may open it; its folder is this
// user's and no one else may change it (others reading the folder or
// passing through it learn nothing: the key itself is closed to them).
// Another owner, or more access, means someone else may have read the key
// or put one of their own in its place. openError: the system's answer when
// the key or folder could not be opened, else 0.
bool CheckPrivate(const struct stat& st, const std::string& path, bool folder, int openError,
                  std::string& error) {
  if (st.st_uid != geteuid()) {
    const std::string owner = OwnerText(st.st_uid);
    error = openError == 0 ? FormatStringUtf8(folder ? 61272 : 61270, path.c_str(), owner.c_str())
                           : FormatStringUtf8(folder ? 61280 : 61279, path.c_str(), owner.c_str(),
                                              SystemErrorText(openError).c_str());
    return false;
  }
  // Something of ours in the key's place that is no file at all is a
  // damaged key, whatever its mode (ReadKeyFile says so).
  if (!folder && !S_ISREG(st.st_mode)) return true;
  const mode_t others = folder ? (S_IWGRP | S_IWOTH) : (S_IRWXG | S_IRWXO);
  if ((st.st_mode & others) != 0) {
    error = FormatStringUtf8(folder ? 61273 : 61271, path.c_str(), static_cast<unsigned>(st.st_mode & 07777));
    return false;
  }
  return true;
}

bool CheckPrivate(int fd, const std::string& path, bool folder, std::string& error) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = SystemErrorText(errno);
    return false;
  }
  return CheckPrivate(st, path, folder, 0, error);
}

// A key or folder this user may not open at all (another user made it for
// themselves: root's, after one run under sudo) is refused as one that
// opens, from what can be seen of it without opening it: name, relative to
// at, as open() would reach it. False when the access is all that is wrong,
// and the system's answer stands.
bool RefuseUnopened(int at, const std::string& name, const std::string& path, bool folder, int openError,
                    std::string& error) {
  struct stat st {};
  if (openError != EACCES || fstatat(at, name.c_str(), &st, folder ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
  return !CheckPrivate(st, path, folder, openError, error);
}

bool ReadKeyFile(int fd, const std::string& path, unsigned char key[kKeySize], std::string& error) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = SystemErrorText(errno);
    return false;
  }
  // Anything but a regular file of exactly one key is damaged, not a key.
  if (!S_ISREG(st.st_mode)) {
    error = FormatStringUtf8(61275, path.c_str());
    return false;
  }
  if (st.st_size != static_cast<off_t>(kKeySize)) {
    error = FormatStringUtf8(61276, path.c_str(), static_cast<long long>(st.st_size), static_cast<int>(kKeySize));
    return false;
  }
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = read(fd, key + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = SystemErrorText(errno);
      return false;
    }
    if (n == 0) {  // shortened since the size was read
      error = FormatStringUtf8(61276, path.c_str(), static_cast<long long>(got), static_cast<int>(kKeySize));
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// Makes a fresh key in the folder unless one exists. The key is complete and
// on disk under a name of its own before it is linked into place, and link()
// never replaces: when two processes start for the first time together, one
// key wins and the other process reads it. A key once used never changes.
bool CreateKeyFile(int dir, const std::string& name, std::string& error) {
  std::vector<uint8_t> fresh = RandomBytes(kKeySize);
  std::string tmp;
  int out = -1;
  for (int attempt = 0; attempt < 8 && out < 0; ++attempt) {
    tmp = name + ".tmp-" + RandomHex(8);
    out = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
  if (written && linkat(dir, tmp.c_str(), dir, name.c_str(), 0) != 0 && errno != EEXIST) {
    written = false;
    savedErrno = errno;
  }
  unlinkat(dir, tmp.c_str(), 0);
  if (!written) {
    error = SystemErrorText(savedErrno);
    return false;
  }
  // The name must survive a power loss too, or passwords protected with
  // this key would be lost with it.
  fsync(dir);
  return true;
}

// Reads the user's key, creating it (mode 0600, folder 0700) on first use.
// A key or folder that is not the user's alone is never used nor replaced.
bool LoadKey(bool create, unsigned char key[kKeySize], std::string& error) {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  std::string path;
  if (!KeyPath(path, error)) return false;
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);

  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 && errno == ENOENT && create) {
    if (!EnsureParentDirectory(Utf8ToWide(path), error)) return false;
    dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir < 0) {
    const int code = errno;
    if (!RefuseUnopened(AT_FDCWD, folder, folder, true, code, error)) error = SystemErrorText(code);
    return false;
  }
  auto fail = [&](int fd) {
    if (fd >= 0) close(fd);
    close(dir);
    return false;
  };
  int fd = openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    // A folder of our own that holds no key yet is closed before the key
    // goes in; one that belongs to someone else is never used.
    struct stat st {};
    if (fstat(dir, &st) == 0 && st.st_uid == geteuid()) fchmod(dir, 0700);
    if (!CheckPrivate(dir, folder, true, error) || !CreateKeyFile(dir, name, error)) return fail(-1);
    fd = openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    const int code = errno;
    char target[4096];
    const ssize_t length = code == ELOOP ? readlinkat(dir, name.c_str(), target, sizeof(target) - 1) : -1;
    if (length >= 0) {
      // A link in the key's place is not the key: whoever could change the
      // link, or what it points to, would choose the key.
      target[length] = '\0';
      error = FormatStringUtf8(61274, path.c_str(), target);
    } else if (code == EACCES) {
      // The folder is judged first, as for a key that opens.
      if (CheckPrivate(dir, folder, true, error) && !RefuseUnopened(dir, name, path, false, code, error)) {
        error = SystemErrorText(code);
      }
    } else {
      error = SystemErrorText(code);
    }
    return fail(-1);
  }
  if (!CheckPrivate(dir, folder, true, error)) return fail(fd);
  close(dir);
  bool ok = CheckPrivate(fd, path, false, error) && ReadKeyFile(fd, path, key, error);
  close(fd);
  if (!ok) OPENSSL_cleanse(key, kKeySize);
  return ok;
}

}  // namespace

std::string SecretKeyPath() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  std::string path, error;
  KeyPath(path, error);
  return path;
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
