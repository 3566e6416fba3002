#include "foundation/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/files.h"

namespace rtsp {

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ReadWholeFile(const std::string& path, size_t maxSize, std::string& bytes, int& errorCode) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errorCode = errno;
    return false;
  }
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      errorCode = errno;
      close(fd);
      return false;
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > maxSize) {
      errorCode = EFBIG;
      close(fd);
      return false;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  bytes = std::move(data);
  return true;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes, mode_t mode,
                           std::string& error) {
  const std::string tmp = path + ".tmp";
  // A temporary file left by an earlier crash is replaced; whatever it is
  // (even a link) is removed first, so the new file is always our own.
  unlink(tmp.c_str());
  // The umask can only take bits away from mode, so the file is never more
  // open than asked for.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    error = SystemErrorText(errno);
    return false;
  }
  auto fail = [&](int code) {
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    error = SystemErrorText(code);
    return false;
  };
  if (!WriteAll(fd, bytes)) return fail(errno);
  if (fsync(fd) != 0) return fail(errno);
  int closed = close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);

  // The new file is in place; flushing the folder makes the rename itself
  // survive a power loss. A file system that cannot flush a folder does not
  // undo the replacement, so a failure here is not reported.
  int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace rtsp
