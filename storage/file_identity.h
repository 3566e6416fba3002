// What identifies a file system entry here: its device and inode, and the
// mount it was reached through. A bind mount of the same disk shares the
// device number of the folder it is mounted on, and the files of an overlay
// report other device numbers than its folders, so "the same file system" is
// decided by the mount, never by st_dev.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace rtsp {

struct FileFacts {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t mountId = 0;     // the kernel's mount id (unique where it offers that)
  bool haveMountId = false; // false only on kernels older than 5.8
  mode_t mode = 0;
  uint32_t links = 0;
  uint64_t size = 0;
  uint64_t allocatedBytes = 0;  // blocks in use, in bytes
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
};

// The facts of name in the folder dirFd, links not followed, automounts not
// triggered; an empty name gives the facts of dirFd itself. False with errno
// set on failure.
bool ReadFileFacts(int dirFd, const char* name, FileFacts& facts);

// Both entries were reached through the same mount. Without mount ids (old
// kernels) the device numbers are compared instead, the best that is known.
bool OnSameMount(const FileFacts& a, const FileFacts& b);

// The same file reached through the same mount.
bool SameFile(const FileFacts& a, const FileFacts& b);

}  // namespace rtsp
