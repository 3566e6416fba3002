#include "storage/recording_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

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
  const std::atomic<bool>* stop;
};

// The folders of the scanned folder's first level are listed on this many
// threads at most; the time goes into one statx per file, which does not
// wait on the other threads.
constexpr unsigned kScanThreads = 4;

void ScanOpenFolder(const ScanContext& scan, int fd, const std::wstring& relative, int depth,
                    std::vector<CleanupFile>& files);

// One entry of the open folder dirFd, which lies at relative below the root:
// a matching file is appended to files, a folder is entered when allowed.
void ScanEntry(const ScanContext& scan, int dirFd, const char* name, unsigned char type,
               const std::wstring& relative, int depth, std::vector<CleanupFile>& files) {
  const bool mayEnter = depth < scan.maxDepth;
  if (type != DT_DIR && type != DT_REG && type != DT_UNKNOWN) return;  // links, fifos, devices
  if (type == DT_DIR && !mayEnter) return;
  // A name that is not UTF-8 cannot be carried through wide text and back
  // unchanged; such files are left alone.
  if (!IsValidUtf8(name)) return;
  const std::wstring wideName = Utf8ToWide(name);
  const std::wstring rel = relative.empty() ? wideName : relative + L'/' + wideName;
  // Only matching names need their facts; other files are passed over cheaply.
  const bool maybeListed = type != DT_DIR && std::regex_match(rel, scan.expression);
  if (!maybeListed && !(mayEnter && type != DT_REG)) return;

  if (type == DT_DIR || !maybeListed) {
    // A mount point (the mount's own root folder) and a link are not entered.
    const int child = OpenFolderOnMount(dirFd, name, scan.rootFacts);
    if (child >= 0) ScanOpenFolder(scan, child, rel, depth + 1, files);
    return;
  }
  FileFacts facts;
  if (!ReadFileFacts(dirFd, name, facts)) return;
  if (!OnSameMount(facts, scan.rootFacts)) return;  // a mount point, a file bind mount too
  if (S_ISDIR(facts.mode)) {
    if (!mayEnter) return;
    const int child = OpenFolderOnMount(dirFd, name, scan.rootFacts);
    if (child >= 0) ScanOpenFolder(scan, child, rel, depth + 1, files);
    return;
  }
  if (!S_ISREG(facts.mode)) return;
  CleanupFile file;
  file.path = JoinPath(scan.root, rel);
  file.size = facts.size;
  file.lastWrite = FileTimeFromUnix(facts.modifiedSeconds, facts.modifiedNanoseconds);
  file.cameraIndex = scan.cameraIndex;
  file.facts = facts;
  file.folderLength = scan.folderLength;
  files.push_back(std::move(file));
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Lists the open folder fd (taken over and closed here), which lies at
// relative below the root, in the order of its entries.
void ScanOpenFolder(const ScanContext& scan, int fd, const std::wstring& relative, int depth,
                    std::vector<CleanupFile>& files) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  DirCloser closer(dir);
  while (dirent* entry = readdir(dir)) {
    if (Stopped(scan.stop)) return;
    if (IsDotOrDotDot(entry->d_name)) continue;
    ScanEntry(scan, dirfd(dir), entry->d_name, entry->d_type, relative, depth, files);
  }
}

// ScanOpenFolder for the folder where the walk starts: with sub-folders to
// enter, its entries are shared out among a few threads, each entry's files
// kept apart and joined in the entries' order afterwards, so the outcome is
// the one-thread walk's.
void ScanStartFolder(const ScanContext& scan, int fd, const std::wstring& relative, int depth,
                     std::vector<CleanupFile>& files) {
  if (depth >= scan.maxDepth) {
    ScanOpenFolder(scan, fd, relative, depth, files);
    return;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  DirCloser closer(dir);
  struct Entry {
    std::string name;
    unsigned char type;
  };
  std::vector<Entry> entries;
  size_t folders = 0;
  while (dirent* entry = readdir(dir)) {
    if (Stopped(scan.stop)) return;
    if (IsDotOrDotDot(entry->d_name)) continue;
    entries.push_back({entry->d_name, entry->d_type});
    folders += entry->d_type != DT_REG;
  }
  std::vector<std::vector<CleanupFile>> found(entries.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < entries.size();) {
      if (Stopped(scan.stop)) return;
      ScanEntry(scan, dirfd(dir), entries[i].name.c_str(), entries[i].type, relative, depth, found[i]);
    }
  };
  std::vector<std::thread> helpers;
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>({kScanThreads, processors, folders});
  for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
  size_t total = files.size();
  for (const std::vector<CleanupFile>& part : found) total += part.size();
  files.reserve(total);
  for (std::vector<CleanupFile>& part : found) {
    for (CleanupFile& file : part) files.push_back(std::move(file));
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
                         cameraIndex, rootFacts, stop};
  const size_t first = files.size();
  ScanStartFolder(scan, fd, relative, depth, files);
  // A file reached twice (a hard link, or another pattern's folder) belongs
  // to its first listing.
  size_t kept = first;
  for (size_t i = first; i < files.size(); ++i) {
    if (!listed.insert({files[i].facts.device, files[i].facts.inode}).second) continue;
    if (kept != i) files[kept] = std::move(files[i]);
    ++kept;
  }
  files.erase(files.begin() + static_cast<std::ptrdiff_t>(kept), files.end());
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
