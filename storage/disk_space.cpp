#include "storage/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "foundation/text.h"

namespace rtsp {

namespace {

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return UINT64_MAX;
  return product;
}

}  // namespace

bool GetFreeSpace(const std::wstring& folder, uint64_t& freeBytes, uint64_t& totalBytes) {
  freeBytes = totalBytes = 0;
  if (folder.empty()) {
    errno = ENOENT;
    return false;
  }
  struct statvfs info {};
  if (statvfs(WideToUtf8(folder).c_str(), &info) != 0) return false;
  if (info.f_blocks == 0) {
    errno = ENOTSUP;
    return false;
  }
  const uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  freeBytes = SaturatingMultiply(info.f_bavail, unit);
  totalBytes = SaturatingMultiply(info.f_blocks, unit);
  return true;
}

std::wstring VolumeOfPath(const std::wstring& path) {
  namespace fs = std::filesystem;
  std::string text = WideToUtf8(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::error_code ec;
  fs::path current = fs::absolute(fs::path(text), ec);
  if (ec) return path;
  current = current.lexically_normal();
  // A folder that does not exist yet will be made on its nearest existing parent.
  struct stat st {};
  while (stat(current.c_str(), &st) != 0) {
    fs::path parent = current.parent_path();
    if (parent == current) return path;
    current = parent;
  }
  char resolved[PATH_MAX];
  if (realpath(current.c_str(), resolved)) current = resolved;
  if (stat(current.c_str(), &st) != 0) return Utf8ToWide(current.string());
  const dev_t device = st.st_dev;
  while (true) {
    fs::path parent = current.parent_path();
    if (parent == current) break;
    // Without a trailing component ("/a/") parent_path only drops the slash.
    if (parent.empty()) break;
    struct stat up {};
    if (stat(parent.c_str(), &up) != 0 || up.st_dev != device) break;
    current = parent;
  }
  std::string result = current.string();
  if (result.size() > 1 && result.back() == '/') result.pop_back();
  return Utf8ToWide(result);
}

}  // namespace rtsp
