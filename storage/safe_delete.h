// Deleting a recording that the scan listed, and nothing else.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "storage/file_identity.h"
#include "storage/recording_scan.h"

namespace rtsp {

// Deletes listed recordings, one at a time. The folder path is walked again
// from the scanned folder without following any link and without leaving the
// folder's mount; the entry is then moved to a private name in its folder
// (renameat2 with RENAME_NOREPLACE), checked there, and unlinked only when it
// is the very file the scan found (same device, inode and mount). Anything
// else moved over the name since the scan is put back under its name
// untouched. Open folders are kept between calls: the folders below the
// scanned one are checked again before each deletion, the scanned folder's
// path whenever the deletions move to another folder (and every 256 files
// within one), so a run over many files in one folder stays cheap.
class RecordingDeleter {
 public:
  RecordingDeleter() = default;
  ~RecordingDeleter();
  RecordingDeleter(const RecordingDeleter&) = delete;
  RecordingDeleter& operator=(const RecordingDeleter&) = delete;

  // On success freedBytes holds the space the file occupied when it had no
  // other name (0 otherwise). On failure errorCode holds the errno value
  // (ENOENT when the name now leads elsewhere or nowhere).
  bool Delete(const CleanupFile& file, int& errorCode, uint64_t& freedBytes);

 private:
  struct Level {
    std::string name;  // the root's path for level 0
    int fd = -1;
    FileFacts facts;
  };
  // Leaves levels_ as the open folders down to the file's folder.
  bool ReachFolder(const CleanupFile& file, const std::vector<std::string>& parts, int& errorCode);
  void CloseFrom(size_t level);
  std::string NextPrivateName();

  std::vector<Level> levels_;
  std::wstring rootWide_;  // the last scanned folder's path
  std::string rootName_;   // and the same in UTF-8
  std::string privatePrefix_;
  uint64_t privateCount_ = 0;
  unsigned sinceChecked_ = 0;
};

// Tests only: called with the file's path after its folder has been reached
// and before its entry is taken, where another process could swap the entry.
using DeleteSeam = std::function<void(const std::wstring& path)>;
void SetDeleteSeamForTest(DeleteSeam seam);

}  // namespace rtsp
