#include "storage/clip_output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"

namespace rtsp {

namespace {
constexpr size_t kMaxWriteCall = 16777216;
}

ClipOutputFile::~ClipOutputFile() {
  if (fd_ < 0) return;
  close(fd_);
  if (!keep) unlink(WideToUtf8(path_).c_str());
}

bool ClipOutputFile::Create(const std::wstring& path, std::string& error) {
  path_ = path;
  if (!EnsureParentDirectory(path, error)) return false;
  const std::string name = WideToUtf8(path);
  fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error = FormatStringUtf8(61080, name.c_str(), SystemErrorText(unsigned(errno)).c_str());
    return false;
  }
  return true;
}

bool ClipOutputFile::Write(const uint8_t* data, size_t size, std::string& error) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd_, data + done, std::min(size - done, kMaxWriteCall));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      error = FormatStringUtf8(61082, WideToUtf8(path_).c_str(), SystemErrorText(unsigned(code)).c_str());
      return false;
    }
    done += size_t(n);
  }
  return true;
}

bool ClipOutputFile::Finish(std::string& error) {
  // Some file systems report a failed write only at close.
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    error = FormatStringUtf8(61082, WideToUtf8(path_).c_str(), SystemErrorText(unsigned(errno)).c_str());
    unlink(WideToUtf8(path_).c_str());
    return false;
  }
  keep = true;
  return true;
}

}  // namespace rtsp
