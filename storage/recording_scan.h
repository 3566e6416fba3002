// Finding the recordings of every camera on disk from the cameras' output
// path patterns.
#pragma once

#include <atomic>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "storage/file_identity.h"

namespace rtsp {

// One recording found by the scan.
struct CleanupFile {
  std::wstring path;         // the pattern's folder joined with the matching relative path
  uint64_t size = 0;         // bytes
  uint64_t lastWrite = 0;    // 100-ns units since 1601-01-01 UTC
  uint64_t cameraIndex = 0;  // index of the pattern that found the file
  // Which file the name led to when it was listed (device, inode and mount),
  // and where the relative part of path begins: deletion walks that part
  // again without following links or leaving the mount, and removes the file
  // only while the name still leads to the same file.
  FileFacts facts;
  size_t folderLength = 0;
};

// Files already listed in one call, by device and inode: on Linux a file's
// identity, whatever path or letter case reached it.
using ListedFiles = std::set<std::pair<uint64_t, uint64_t>>;

// Appends every recording of every pattern. Patterns that cannot be used or
// whose folder does not exist contribute nothing; a file matched by several
// patterns belongs to the first. Names are compared as Linux spells them
// (case-sensitively). Only regular files reached through the folder's own
// mount with valid UTF-8 names are listed: no mount point below the folder (a
// bind mount of the same disk included) is entered, and symbolic links are
// neither listed nor followed. A set stop flag ends the walk early.
void CollectRecordings(const std::vector<std::wstring>& patterns, std::vector<CleanupFile>& files,
                       const std::atomic<bool>* stop = nullptr);

// The recursive folder walk of CollectRecordings: lists root/relative, enters
// sub-folders while depth < maxDepth, and adds the files whose whole relative
// path matches the expression. rootFacts are those of root (its mount);
// nothing reached through another mount is entered or listed, and no link
// below root is followed. The sub-folders of the first folder listed are
// walked on a few threads; the files come out in the one-thread walk's order.
void ScanFolderForRecordings(const std::wstring& root, const std::wstring& relative, int depth,
                             int maxDepth, const std::wregex& expression, uint64_t cameraIndex,
                             const FileFacts& rootFacts, ListedFiles& listed,
                             std::vector<CleanupFile>& files, const std::atomic<bool>* stop = nullptr);

// Opens the folder name below parentFd for reading, without following a link
// and only when it lies on the same mount as mount (not a mount point).
// Returns the descriptor, or -1 with errno set (EXDEV for another mount).
int OpenFolderOnMount(int parentFd, const char* name, const FileFacts& mount);

// b when a is empty, a + b when a ends with "/", else a + "/" + b.
std::wstring JoinPath(const std::wstring& a, const std::wstring& b);
// The path (links followed) is an existing folder.
bool IsDirectory(const std::wstring& path);

// Windows file times (100-ns units since 1601-01-01 UTC), the unit in which
// the cleanup compares file ages.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
uint64_t NowFileTime();

}  // namespace rtsp
