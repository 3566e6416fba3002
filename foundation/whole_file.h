// Files read and replaced as a whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace rtsp {

// Reads the whole file at path (UTF-8). On failure errorCode is the errno
// value (ENOENT: there is no such file; EFBIG: larger than maxSize).
bool ReadWholeFile(const std::string& path, size_t maxSize, std::string& bytes, int& errorCode);

// Replaces path with bytes so that a crash or a failure leaves either the old
// file or the new one, never a mix: path + ".tmp" is written with mode,
// flushed to disk, renamed over path, and the folder is flushed. On failure
// the temporary file is removed, the old file is untouched and error holds the
// system's text.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes, mode_t mode,
                           std::string& error);

}  // namespace rtsp
