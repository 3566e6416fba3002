#include "storage/deletion_pool.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace rtsp {

namespace {

std::wstring_view FolderOf(const CleanupFile& file) {
  const size_t slash = file.path.rfind(L'/');
  return std::wstring_view(file.path).substr(0, slash == std::wstring::npos ? 0 : slash);
}

}  // namespace

DeletionPool::DeletionPool(unsigned threads) {
  const size_t count = std::max(1u, threads);
  for (size_t i = 0; i < count; ++i) deleters_.push_back(std::make_unique<RecordingDeleter>());
}

DeletionPool::~DeletionPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

unsigned DeletionPool::DefaultThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

void DeletionPool::WorkOnBatch(size_t slot) {
  RecordingDeleter& deleter = *deleters_[slot];
  const std::vector<const CleanupFile*>& files = *files_;
  std::vector<DeleteOutcome>& outcomes = *outcomes_;
  for (size_t f; (f = nextFolder_.fetch_add(1, std::memory_order_relaxed)) < folders_.size();) {
    for (size_t i : folders_[f]) {
      if (freed_.load(std::memory_order_relaxed) >= stopAtFreed_) return;
      DeleteOutcome& outcome = outcomes[i];
      outcome.attempted = true;
      outcome.deleted = deleter.Delete(*files[i], outcome.errorCode, outcome.freedBytes);
      if (outcome.deleted) {
        freed_.fetch_add(std::max(files[i]->size, outcome.freedBytes), std::memory_order_relaxed);
      }
    }
  }
}

void DeletionPool::Serve(size_t slot) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return quit_ || batchNumber_ != seen; });
    if (quit_) return;
    seen = batchNumber_;
    lock.unlock();
    WorkOnBatch(slot);
    lock.lock();
    if (--working_ == 0) finished_.notify_one();
  }
}

void DeletionPool::DeleteBatch(const std::vector<const CleanupFile*>& files, uint64_t stopAtFreed,
                               std::vector<DeleteOutcome>& outcomes) {
  outcomes.assign(files.size(), DeleteOutcome());
  files_ = &files;
  outcomes_ = &outcomes;
  stopAtFreed_ = stopAtFreed;
  folders_.clear();
  if (files.size() == 1) {
    folders_.push_back({0});
  } else {
    std::unordered_map<std::wstring_view, size_t> folderIndex;
    for (size_t i = 0; i < files.size(); ++i) {
      const auto [it, added] = folderIndex.emplace(FolderOf(*files[i]), folders_.size());
      if (added) folders_.emplace_back();
      folders_[it->second].push_back(i);
    }
  }
  nextFolder_.store(0, std::memory_order_relaxed);
  freed_.store(0, std::memory_order_relaxed);
  const bool together = deleters_.size() > 1 && folders_.size() > 1;
  if (together) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (threads_.size() + 1 < deleters_.size()) {
      const size_t slot = threads_.size() + 1;
      threads_.emplace_back([this, slot] { Serve(slot); });
    }
    working_ = threads_.size();
    ++batchNumber_;
  }
  if (together) wake_.notify_all();
  WorkOnBatch(0);
  if (together) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return working_ == 0; });
  }
  files_ = nullptr;
  outcomes_ = nullptr;
}

}  // namespace rtsp
