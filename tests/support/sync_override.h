// Replaces the sync of every finished recording file (FileCloser's fdatasync)
// while it lives, and restores the real one however the test ends: a slow or
// failing disk, or none at all where a test checks what is written, not that
// it reaches the disk.
#pragma once

#include <functional>
#include <utility>

#include "engine/file_closer.h"

namespace testutil {

struct SyncOverride {
  explicit SyncOverride(std::function<int(int fd)> sync) {
    rtsp::FileCloser::SetSyncForTest(std::move(sync));
  }
  ~SyncOverride() { rtsp::FileCloser::SetSyncForTest(nullptr); }
  SyncOverride(const SyncOverride&) = delete;
  SyncOverride& operator=(const SyncOverride&) = delete;
};

// No sync at all: the files stay in the page cache, where readers find them.
inline int SkipSync(int) { return 0; }

}  // namespace testutil
