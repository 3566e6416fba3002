// Files read and replaced as a whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace rtsp {

// Reads the whole file at path (UTF-8). Only a regular file is read: a
// folder gives EISDIR, a FIFO, device or socket EINVAL, and such a thing is
// never opened in a way that could block. On failure errorCode is the errno
// value (ENOENT: there is no such file; EFBIG: larger than maxSize).
bool ReadWholeFile(const std::string& path, size_t maxSize, std::string& bytes, int& errorCode);

// Replaces path with bytes so that a crash, a failure or another writer leaves
// either the old file or a complete new one, never a mix. The new file is
// written under a name no other writer uses (an unnamed file where the file
// system has them), flushed to disk, renamed over path, and the folder is
// flushed. Writers of the same folder exclude each other: while one replaces,
// a second fails at once (EWOULDBLOCK) instead of replacing it unnoticed. On
// failure the temporary file is removed, the old file is untouched and error
// holds the system's text.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes, mode_t mode,
                           std::string& error);

}  // namespace rtsp
