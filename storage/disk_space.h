// Free space of the file system that holds a folder, and which file system
// (volume) that is.
#pragma once

#include <cstdint>
#include <string>

namespace rtsp {

// statvfs of the folder: the bytes free to this (unprivileged) user and the
// total bytes. False with errno set when the query fails, and also (errno
// ENOTSUP) when the file system reports no size at all, as some virtual file
// systems do: such a figure says nothing about the room left.
bool GetFreeSpace(const std::wstring& folder, uint64_t& freeBytes, uint64_t& totalBytes);

// The mount point of the file system holding path: from the nearest existing
// folder on the way up (links resolved), walk up while the device stays the
// same. Linux names are case-sensitive, so the text is not case-folded. When
// nothing of the path exists, the path itself.
std::wstring VolumeOfPath(const std::wstring& path);

}  // namespace rtsp
