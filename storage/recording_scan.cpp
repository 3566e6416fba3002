#include "storage/recording_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

int OpenFolderOnMount(int parentFd, const char* name, const FileFacts& mount) {
  const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // Checked on the open folder itself, so nothing can be swapped in between.
  FileFacts facts;
  if (!ReadFileFacts(fd, "", facts)) {
    const int code = errno;
    close(fd);
    errno = code;
    return -1;
  }
  if (!OnSameMount(facts, mount)) {
    close(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

namespace {

struct ScanContext {
  const std::wstring& root;
  size_t folderLength;
  int maxDepth;
  const std::wregex& expression;
  uint64_t cameraIndex;
  const FileFacts& rootFacts;
  ListedFiles& listed;
  std::vector<CleanupFile>& files;
  const std::atomic<bool>* stop;
};

// Lists the open folder fd (taken over and closed here), which lies at
// relative below the root.
void ScanOpenFolder(const ScanContext& scan, int fd, const std::wstring& relative, int depth) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  DirCloser closer(dir);
  const bool mayEnter = depth < scan.maxDepth;
  while (dirent* entry = readdir(dir)) {
    if (Stopped(scan.stop)) return;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    const unsigned char type = entry->d_type;
    if (type != DT_DIR && type != DT_REG && type != DT_UNKNOWN) continue;  // links, fifos, devices
    if (type == DT_DIR && !mayEnter) continue;
    // A name that is not UTF-8 cannot be carried through wide text and back
    // unchanged; such files are left alone.
    if (!IsValidUtf8(name)) continue;
    const std::wstring wideName = Utf8ToWide(name);
    const std::wstring rel = relative.empty() ? wideName : relative + L'/' + wideName;
    // Only matching names need their facts; other files are passed over cheaply.
    const bool maybeListed = type != DT_DIR && std::regex_match(rel, scan.expression);
    if (!maybeListed && !(mayEnter && type != DT_REG)) continue;

    if (type == DT_DIR || !maybeListed) {
      // A mount point (the mount's own root folder) and a link are not entered.
      const int child = OpenFolderOnMount(dirfd(dir), name, scan.rootFacts);
      if (child >= 0) ScanOpenFolder(scan, child, rel, depth + 1);
      continue;
    }
    FileFacts facts;
    if (!ReadFileFacts(dirfd(dir), name, facts)) continue;
    if (!OnSameMount(facts, scan.rootFacts)) continue;  // a mount point, a file bind mount too
    if (S_ISDIR(facts.mode)) {
      if (!mayEnter) continue;
      const int child = OpenFolderOnMount(dirfd(dir), name, scan.rootFacts);
      if (child >= 0) ScanOpenFolder(scan, child, rel, depth + 1);
      continue;
    }
    if (!S_ISREG(facts.mode)) continue;
    if (!scan.listed.insert({facts.device, facts.inode}).second) continue;
    CleanupFile file;
    file.path = JoinPath(scan.root, rel);
    file.size = facts.size;
    file.lastWrite = FileTimeFromUnix(facts.modifiedSeconds, facts.modifiedNanoseconds);
    file.cameraIndex = scan.cameraIndex;
    file.facts = facts;
    file.folderLength = scan.folderLength;
    scan.files.push_back(std::move(file));
  }
}

}  // namespace

void ScanFolderForRecordings(const std::wstring& root, const std::wstring& relative, int depth,
                             int maxDepth, const std::wregex& expression, uint64_t cameraIndex,
                             const FileFacts& rootFacts, ListedFiles& listed,
                             std::vector<CleanupFile>& files, const std::atomic<bool>* stop) {
  if (Stopped(stop) || root.empty()) return;
  // The configured folder itself may be a link (a videos folder moved to
  // another disk); it must still be the folder whose facts were taken.
  int fd = open(WideToUtf8(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  FileFacts opened;
  if (!ReadFileFacts(fd, "", opened) || !SameFile(opened, rootFacts)) {
    close(fd);
    return;
  }
  // Below the root nothing is followed and no mount is left.
  const std::string rel = WideToUtf8(relative);
  size_t start = 0;
  while (start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    const std::string part = rel.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    const int next = OpenFolderOnMount(fd, part.c_str(), rootFacts);
    close(fd);
    if (next < 0) return;
    fd = next;
  }
  const ScanContext scan{root, root.size() + (root.back() == L'/' ? 0 : 1), maxDepth, expression,
                         cameraIndex, rootFacts, listed, files, stop};
  ScanOpenFolder(scan, fd, relative, depth);
}

void CollectRecordings(const std::vector<std::wstring>& patterns, std::vector<CleanupFile>& files,
                       const std::atomic<bool>* stop) {
  ListedFiles listed;
  for (size_t index = 0; index < patterns.size(); ++index) {
    if (Stopped(stop)) return;
    std::wstring folder, expression;
    int levels = 0;
    if (!PatternToFolderAndRegex(patterns[index], folder, expression, &levels, nullptr)) continue;
    const int fd = open(WideToUtf8(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    FileFacts rootFacts;
    const bool known = ReadFileFacts(fd, "", rootFacts);
    close(fd);
    if (!known) continue;
    std::wregex compiled;
    try {
      // Linux names are case-sensitive: "cam_" and "CAM_" are two cameras.
      compiled.assign(expression, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      continue;
    }
    ScanFolderForRecordings(folder, L"", 0, levels, compiled, index, rootFacts, listed, files, stop);
  }
}

}  // namespace rtsp
