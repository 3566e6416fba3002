#include "storage/safe_delete.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "foundation/crypto.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

// Within one folder the path to it is checked again after this many
// deletions.
constexpr unsigned kCheckEvery = 256;

DeleteSeam& Seam() {
  static DeleteSeam seam;
  return seam;
}

// Moves from to a name that must not exist yet. File systems without
// RENAME_NOREPLACE get a plain rename after a check; to names are
// unguessable there.
bool MoveWithoutReplacing(int dirFd, const std::string& from, const std::string& to) {
  if (renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  struct stat st {};
  if (fstatat(dirFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0;
}

// Puts an entry back under its name, never over something that took the
// name meanwhile: then it stays under the private name.
void PutBack(int dirFd, const std::string& privateName, const std::string& name) {
  if (renameat2(dirFd, privateName.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL) return;
  if (linkat(dirFd, privateName.c_str(), dirFd, name.c_str(), 0) == 0) {
    unlinkat(dirFd, privateName.c_str(), 0);
  }
}

std::vector<std::string> SplitRelative(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    if (slash > start) parts.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace

void SetDeleteSeamForTest(DeleteSeam seam) { Seam() = std::move(seam); }

std::string RecordingDeleter::NextPrivateName() {
  // A name no recording pattern produces, with a random part so that no
  // other process can guess it and put something there first.
  if (privatePrefix_.empty()) {
    static const char kHex[] = "0123456789abcdef";
    privatePrefix_ = ".tollvane-deleting-";
    for (uint8_t b : RandomBytes(8)) {
      privatePrefix_ += kHex[b >> 4];
      privatePrefix_ += kHex[b & 15];
    }
  }
  // The same name again while it is free: its (then negative) directory
  // entry is reused, which makes the move cheaper.
  return privateCount_ == 0 ? privatePrefix_ : privatePrefix_ + "-" + std::to_string(privateCount_);
}

RecordingDeleter::~RecordingDeleter() { CloseFrom(0); }

void RecordingDeleter::CloseFrom(size_t level) {
  for (size_t i = level; i < levels_.size(); ++i) {
    if (levels_[i].fd >= 0) close(levels_[i].fd);
  }
  if (level < levels_.size()) levels_.resize(level);
}

bool RecordingDeleter::ReachFolder(const CleanupFile& file, const std::vector<std::string>& parts,
                                   int& errorCode) {
  // Kept descriptors are used only while the path still leads to them. The
  // folders below the scanned one are checked before every deletion (one
  // cheap look-up each); the scanned folder's own path, a full path walk,
  // whenever the deletions move to another folder and every kCheckEvery
  // deletions within one. Level 0 is the scanned folder, which may itself be
  // a link: a user may point the recordings at another disk that way.
  // Most deletions come from the same scanned folder: its name is converted once.
  if (file.path.compare(0, file.folderLength, rootWide_) != 0 || rootWide_.size() != file.folderLength) {
    rootWide_ = file.path.substr(0, file.folderLength);
    rootName_ = WideToUtf8(rootWide_);
  }
  const std::string& root = rootName_;
  bool sameFolders = levels_.size() == parts.size();
  for (size_t i = 1; sameFolders && i < levels_.size(); ++i) sameFolders = levels_[i].name == parts[i - 1];
  bool rootValid = false;
  if (!levels_.empty() && levels_[0].name == root) {
    if (sameFolders && ++sinceChecked_ < kCheckEvery) {
      rootValid = true;
    } else {
      sinceChecked_ = 0;
      // root ends with "/", so a link there is followed like open does.
      FileFacts now;
      rootValid = ReadFileFacts(AT_FDCWD, root.c_str(), now) && SameFile(now, levels_[0].facts);
    }
  }
  if (!rootValid) {
    CloseFrom(0);
    Level level;
    level.name = root;
    level.fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (level.fd < 0) {
      errorCode = errno;
      return false;
    }
    if (!ReadFileFacts(level.fd, "", level.facts)) {
      errorCode = errno;
      close(level.fd);
      return false;
    }
    levels_.push_back(level);
  }
  // The scanned folder must still be on the mount the file was found on.
  if (!OnSameMount(levels_[0].facts, file.facts)) {
    CloseFrom(0);
    errorCode = ENOENT;
    return false;
  }
  // Each folder below: kept while its name in the parent still leads to it.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const size_t at = i + 1;
    const int parentFd = levels_[at - 1].fd;
    if (at < levels_.size()) {
      FileFacts now;
      if (levels_[at].name == parts[i] && ReadFileFacts(parentFd, parts[i].c_str(), now) &&
          SameFile(now, levels_[at].facts)) {
        continue;
      }
      CloseFrom(at);
    }
    Level level;
    level.name = parts[i];
    level.fd = OpenFolderOnMount(parentFd, parts[i].c_str(), file.facts);
    if (level.fd < 0) {
      // ELOOP, ENOTDIR, EXDEV: a folder on the way became a link, a file or
      // another mount; the recording is not there any more.
      errorCode = errno == ELOOP || errno == ENOTDIR || errno == EXDEV ? ENOENT : errno;
      return false;
    }
    ReadFileFacts(level.fd, "", level.facts);
    levels_.push_back(level);
  }
  CloseFrom(parts.size());
  return true;
}

bool RecordingDeleter::Delete(const CleanupFile& file, int& errorCode, uint64_t& freedBytes) {
  errorCode = 0;
  freedBytes = 0;
  if (file.folderLength == 0 || file.folderLength >= file.path.size()) {
    errorCode = EINVAL;
    return false;
  }
  const std::vector<std::string> parts = SplitRelative(WideToUtf8(file.path.substr(file.folderLength)));
  if (parts.empty()) {
    errorCode = EINVAL;
    return false;
  }
  if (!ReachFolder(file, parts, errorCode)) return false;
  const int dirFd = levels_.back().fd;
  const std::string& name = parts.back();
  if (Seam()) {
    // Deletions may run on several threads; the test's hook runs on one at a time.
    static std::mutex seamMutex;
    std::lock_guard<std::mutex> lock(seamMutex);
    Seam()(file.path);
  }

  // Whatever the name leads to now is moved aside first; from then on no one
  // can put another file under the name that this deletion would remove.
  std::string privateName;
  bool moved = false;
  for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
    privateName = NextPrivateName();
    moved = MoveWithoutReplacing(dirFd, name, privateName);
    if (!moved && errno != EEXIST) break;
    if (!moved) ++privateCount_;  // left behind by a deletion that could not finish
  }
  if (!moved) {
    errorCode = errno;
    return false;
  }
  FileFacts now;
  if (!ReadFileFacts(dirFd, privateName.c_str(), now)) {
    errorCode = errno;
    PutBack(dirFd, privateName, name);
    return false;
  }
  if (!S_ISREG(now.mode) || !SameFile(now, file.facts)) {
    PutBack(dirFd, privateName, name);
    errorCode = ENOENT;
    return false;
  }
  if (unlinkat(dirFd, privateName.c_str(), 0) != 0) {
    errorCode = errno;
    PutBack(dirFd, privateName, name);
    return false;
  }
  freedBytes = now.links <= 1 ? now.allocatedBytes : 0;
  return true;
}

}  // namespace rtsp
