// Deleting many listed recordings at once with a few threads, one folder per
// thread at a time: deletions in one folder wait on that folder's lock, so
// only different folders (the cameras' folders, the days of one camera) gain
// from running together. Each thread deletes through a RecordingDeleter of
// its own, so every file gets the same checks as a single deletion.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/safe_delete.h"

namespace rtsp {

// What became of one file of a batch.
struct DeleteOutcome {
  bool attempted = false;  // false: left alone because the batch stopped early
  bool deleted = false;
  int errorCode = 0;        // errno value when attempted and not deleted
  uint64_t freedBytes = 0;  // as RecordingDeleter::Delete reports it
};

class DeletionPool {
 public:
  // threads: how many folders may be worked on at once (1: everything on the
  // caller's thread). The threads are started with the first batch that
  // spans several folders.
  explicit DeletionPool(unsigned threads);
  ~DeletionPool();
  DeletionPool(const DeletionPool&) = delete;
  DeletionPool& operator=(const DeletionPool&) = delete;

  // Deletes the files; outcomes[i] is files[i]'s. The files of one folder
  // are deleted in their order in the list, different folders at once. Once
  // the freed bytes (each file counted as no less than its size) reach
  // stopAtFreed no further file is started: those already started are
  // finished and the rest are left alone (not attempted). Returns when every
  // started file is done.
  void DeleteBatch(const std::vector<const CleanupFile*>& files, uint64_t stopAtFreed,
                   std::vector<DeleteOutcome>& outcomes);

  // min(4, the processors there are).
  static unsigned DefaultThreads();

 private:
  void Serve(size_t slot);
  void WorkOnBatch(size_t slot);

  std::vector<std::unique_ptr<RecordingDeleter>> deleters_;  // one per thread, slot 0 the caller's
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  uint64_t batchNumber_ = 0;
  size_t working_ = 0;
  bool quit_ = false;

  // The batch in progress, written before the workers are woken.
  const std::vector<const CleanupFile*>* files_ = nullptr;
  std::vector<DeleteOutcome>* outcomes_ = nullptr;
  uint64_t stopAtFreed_ = 0;
  std::vector<std::vector<size_t>> folders_;  // positions in files_, by folder
  std::atomic<size_t> nextFolder_{0};
  std::atomic<uint64_t> freed_{0};
};

}  // namespace rtsp
