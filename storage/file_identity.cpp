#include "storage/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace rtsp {

namespace {

// Linux 6.8 and later: a mount id that is never reused while the system runs.
// Older kernels ignore the request and answer with STATX_MNT_ID.
constexpr unsigned kStatxMountIdUnique = 0x00004000U;

}  // namespace

bool ReadFileFacts(int dirFd, const char* name, FileFacts& facts) {
  facts = FileFacts();
  struct statx sx {};
  int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
  if (name[0] == '\0') flags |= AT_EMPTY_PATH;
  const unsigned mask = STATX_BASIC_STATS | STATX_MNT_ID | kStatxMountIdUnique;
  if (statx(dirFd, name, flags, mask, &sx) != 0) return false;
  facts.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  facts.inode = sx.stx_ino;
  facts.haveMountId = (sx.stx_mask & (STATX_MNT_ID | kStatxMountIdUnique)) != 0;
  facts.mountId = facts.haveMountId ? sx.stx_mnt_id : 0;
  facts.mode = sx.stx_mode;
  facts.links = sx.stx_nlink;
  facts.size = sx.stx_size;
  facts.allocatedBytes = sx.stx_blocks * 512;
  facts.modifiedSeconds = sx.stx_mtime.tv_sec;
  facts.modifiedNanoseconds = sx.stx_mtime.tv_nsec;
  return true;
}

bool OnSameMount(const FileFacts& a, const FileFacts& b) {
  if (a.haveMountId && b.haveMountId) return a.mountId == b.mountId;
  return a.device == b.device;
}

bool SameFile(const FileFacts& a, const FileFacts& b) {
  return a.device == b.device && a.inode == b.inode && OnSameMount(a, b);
}

}  // namespace rtsp
