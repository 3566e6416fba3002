// The process's limit of open descriptors.
#pragma once

#include <cstdint>

namespace rtsp {

// Raises the soft open-file limit to the hard limit (at most 65536), once at
// start-up: recorders, previews and a camera search together may need more
// than the usual 1024. Returns the soft limit in force afterwards.
uint64_t RaiseOpenFileLimit();

}  // namespace rtsp
