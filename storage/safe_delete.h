// Deleting a recording that the scan listed, and nothing else.
#pragma once

#include "storage/recording_scan.h"

namespace rtsp {

// Removes the listed file only while its name, walked from the scanned folder
// without following any link, still leads to the same regular file (device
// and inode) that the scan found. So a folder swapped for a link, or a file
// replaced by another, is never what gets removed. On failure errorCode holds
// the errno value (ENOENT when the name now leads elsewhere).
bool DeleteListedRecording(const CleanupFile& file, int& errorCode);

}  // namespace rtsp
