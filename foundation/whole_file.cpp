#include "foundation/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "foundation/crypto.h"
#include "foundation/files.h"

namespace rtsp {

namespace {

// A temporary file of an earlier writer that died is left alone this long,
// so that a writer on another machine sharing the folder is never disturbed.
constexpr time_t kStaleTemporarySeconds = 60;
constexpr size_t kTemporarySuffixDigits = 16;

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

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

std::string TemporaryName(const std::string& name) {
  return name + ".tmp-" + RandomHex(kTemporarySuffixDigits / 2);
}

bool IsTemporaryOf(const std::string& entry, const std::string& name) {
  const std::string prefix = name + ".tmp-";
  if (entry.size() != prefix.size() + kTemporarySuffixDigits ||
      entry.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (size_t i = prefix.size(); i < entry.size(); ++i) {
    const char c = entry[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes what writers that died left behind. Runs only while this writer
// holds the folder's lock, so no living writer's file can be among them.
void RemoveStaleTemporaries(int dirFd, const std::string& name) {
  int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* dir = fdopendir(listFd);
  if (!dir) {
    close(listFd);
    return;
  }
  const time_t now = time(nullptr);
  while (dirent* entry = readdir(dir)) {
    const std::string entryName = entry->d_name;
    if (!IsTemporaryOf(entryName, name)) continue;
    struct stat st {};
    if (fstatat(dirFd, entryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        now - st.st_mtime >= kStaleTemporarySeconds) {
      unlinkat(dirFd, entryName.c_str(), 0);
    }
  }
  closedir(dir);
}

// Writes bytes into a new file of the folder, flushed to disk, and gives it
// the name tmpName. Where the file system has unnamed files, the file gets
// its name only once it is complete, so a crash while writing leaves nothing.
bool WriteTemporary(int dirFd, const std::string& name, const std::string& bytes, mode_t mode,
                    std::string& tmpName, int& errorCode) {
  int fd = openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) {
    if (!WriteAll(fd, bytes) || fsync(fd) != 0) {
      errorCode = errno;
      close(fd);
      return false;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 8; ++attempt) {
      tmpName = TemporaryName(name);
      if (linkat(AT_FDCWD, self.c_str(), dirFd, tmpName.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        close(fd);
        return true;
      }
      if (errno != EEXIST) break;
    }
    // No /proc, or a file system that cannot name the file: write it again
    // under a name from the start.
    close(fd);
  }

  fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmpName = TemporaryName(name);
    // O_EXCL: a name that exists (even as a link) is never used.
    fd = openat(dirFd, tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    errorCode = errno;
    return false;
  }
  bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
  int savedErrno = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    unlinkat(dirFd, tmpName.c_str(), 0);
    errorCode = savedErrno;
    return false;
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, size_t maxSize, std::string& bytes, int& errorCode) {
  // Looked at before it is opened: opening a device can have effects of its own.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    errorCode = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    errorCode = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  // Non-blocking, so that a FIFO put there in the meantime cannot hang the open.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    errorCode = errno;
    return false;
  }
  if (fstat(fd, &st) != 0) {
    errorCode = errno;
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    errorCode = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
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
  std::string folder, name;
  SplitPath(path, folder, name);
  int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    error = SystemErrorText(errno);
    return false;
  }
  // The lock belongs to this open folder and ends when it is closed, also
  // when the process dies. A file system without locks (some network ones)
  // still never gets a half-written file, since every writer has a name of
  // its own; only the exclusion is lost there.
  bool locked = true;
  while (flock(dirFd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      error = SystemErrorText(EWOULDBLOCK);
      close(dirFd);
      return false;
    }
    locked = false;
    break;
  }
  if (locked) RemoveStaleTemporaries(dirFd, name);

  std::string tmpName;
  int code = 0;
  if (!WriteTemporary(dirFd, name, bytes, mode, tmpName, code)) {
    close(dirFd);
    error = SystemErrorText(code);
    return false;
  }
  if (renameat(dirFd, tmpName.c_str(), dirFd, name.c_str()) != 0) {
    code = errno;
    unlinkat(dirFd, tmpName.c_str(), 0);
    close(dirFd);
    error = SystemErrorText(code);
    return false;
  }
  // The new file is in place; flushing the folder makes the rename itself
  // survive a power loss. A file system that cannot flush a folder does not
  // undo the replacement, so a failure here is not reported.
  fsync(dirFd);
  close(dirFd);
  return true;
}

}  // namespace rtsp
