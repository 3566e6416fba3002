#include "storage/recording_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>

#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "storage/recording_pattern.h"

namespace rtsp {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpochSeconds = 11644473600LL;

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

class DirCloser {
 public:
  explicit DirCloser(DIR* dir) : dir_(dir) {}
  ~DirCloser() { if (dir_) closedir(dir_); }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;

 private:
  DIR* dir_;
};

}  // namespace

std::wstring JoinPath(const std::wstring& a, const std::wstring& b) {
  if (a.empty()) return b;
  if (a.back() == L'/') return a + b;
  return a + L'/' + b;
}

bool IsDirectory(const std::wstring& path) {
  struct stat st {};
  return !path.empty() && stat(WideToUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::wstring ToLowerWide(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  int64_t since1601 = seconds + kFileTimeEpochSeconds;
  if (since1601 < 0) return 0;
  return static_cast<uint64_t>(since1601) * 10000000ULL + static_cast<uint64_t>(nanoseconds / 100);
}

uint64_t NowFileTime() {
  int64_t us = NowUs();
  int64_t seconds = us / 1000000;
  int64_t rest = us % 1000000;
  if (rest < 0) {
    rest += 1000000;
    --seconds;
  }
  return FileTimeFromUnix(seconds, rest * 1000);
}

void ScanFolderForRecordings(const std::wstring& root, const std::wstring& relative, int depth,
                             int maxDepth, const std::wregex& expression, uint64_t cameraIndex,
                             uint64_t rootDevice, ListedFiles& listed, std::vector<CleanupFile>& files,
                             const std::atomic<bool>* stop) {
  if (Stopped(stop)) return;
  const std::wstring folder = relative.empty() ? root : JoinPath(root, relative);
  // The last component is never a link (checked by the caller, and again here
  // against a swap since); a folder that cannot be listed contributes nothing.
  int fd = open(WideToUtf8(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth > 0 ? O_NOFOLLOW : 0));
  if (fd < 0) return;
  struct stat folderStat {};
  if (fstat(fd, &folderStat) != 0 || static_cast<uint64_t>(folderStat.st_dev) != rootDevice) {
    close(fd);
    return;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  DirCloser closer(dir);
  const size_t folderLength = root.size() + (root.back() == L'/' ? 0 : 1);

  while (dirent* entry = readdir(dir)) {
    if (Stopped(stop)) return;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A name that is not UTF-8 cannot be carried through wide text and back
    // unchanged; such files are left alone.
    if (!IsValidUtf8(name)) continue;
    const unsigned char type = entry->d_type;
    if (type == DT_LNK) continue;
    if (type != DT_DIR && type != DT_REG && type != DT_UNKNOWN) continue;
    const std::wstring wideName = Utf8ToWide(name);
    const std::wstring rel = relative.empty() ? wideName : relative + L'/' + wideName;
    const bool mayEnter = depth < maxDepth;
    // Only matching names need their facts; other files are passed over cheaply.
    const bool maybeListed = type != DT_DIR && std::regex_match(rel, expression);
    if (!maybeListed && !(mayEnter && type != DT_REG)) continue;

    struct stat st {};
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (static_cast<uint64_t>(st.st_dev) != rootDevice) continue;  // another mounted file system
    if (S_ISDIR(st.st_mode)) {
      if (mayEnter) {
        ScanFolderForRecordings(root, rel, depth + 1, maxDepth, expression, cameraIndex, rootDevice,
                                listed, files, stop);
      }
      continue;
    }
    if (!S_ISREG(st.st_mode) || !maybeListed) continue;
    auto id = std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    if (!listed.insert(id).second) continue;
    CleanupFile file;
    file.path = JoinPath(root, rel);
    file.size = static_cast<uint64_t>(st.st_size);
    file.lastWrite = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    file.cameraIndex = cameraIndex;
    file.device = id.first;
    file.inode = id.second;
    file.folderLength = folderLength;
    files.push_back(std::move(file));
  }
}

void CollectRecordings(const std::vector<std::wstring>& patterns, std::vector<CleanupFile>& files,
                       const std::atomic<bool>* stop) {
  ListedFiles listed;
  for (size_t index = 0; index < patterns.size(); ++index) {
    if (Stopped(stop)) return;
    std::wstring folder, expression;
    int levels = 0;
    if (!PatternToFolderAndRegex(patterns[index], folder, expression, &levels, nullptr)) continue;
    struct stat st {};
    // The configured folder itself may be a link (a videos folder moved to
    // another disk); only what lies below it is never followed.
    if (stat(WideToUtf8(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::wregex compiled;
    try {
      compiled.assign(expression, std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error&) {
      continue;
    }
    ScanFolderForRecordings(folder, L"", 0, levels, compiled, index, static_cast<uint64_t>(st.st_dev),
                            listed, files, stop);
  }
}

}  // namespace rtsp
