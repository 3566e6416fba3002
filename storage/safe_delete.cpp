#include "storage/safe_delete.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/text.h"

namespace rtsp {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { if (fd_ >= 0) close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace

bool DeleteListedRecording(const CleanupFile& file, int& errorCode) {
  errorCode = 0;
  if (file.folderLength == 0 || file.folderLength >= file.path.size()) {
    errorCode = EINVAL;
    return false;
  }
  const std::string folder = WideToUtf8(file.path.substr(0, file.folderLength));
  const std::string relative = WideToUtf8(file.path.substr(file.folderLength));

  Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    errorCode = errno;
    return false;
  }
  size_t start = 0;
  while (true) {
    size_t slash = relative.find('/', start);
    if (slash == std::string::npos) break;
    const std::string part = relative.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    int next = openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // ELOOP: a folder on the way has become a link.
      errorCode = errno == ELOOP || errno == ENOTDIR ? ENOENT : errno;
      return false;
    }
    dir.reset(next);
  }
  const std::string name = relative.substr(start);
  struct stat st {};
  if (name.empty() || fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    errorCode = name.empty() ? EINVAL : errno;
    return false;
  }
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_dev) != file.device ||
      static_cast<uint64_t>(st.st_ino) != file.inode) {
    errorCode = ENOENT;
    return false;
  }
  if (unlinkat(dir.get(), name.c_str(), 0) != 0) {
    errorCode = errno;
    return false;
  }
  return true;
}

}  // namespace rtsp
