#include "engine/file_closer.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace rtsp {

namespace {

std::mutex& SyncMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<int(int)>& SyncOverride() {
  static std::function<int(int)> sync;
  return sync;
}

int SyncFile(int fd) {
  std::function<int(int)> sync;
  {
    std::lock_guard<std::mutex> lock(SyncMutex());
    sync = SyncOverride();
  }
  if (sync) return sync(fd);
  return fdatasync(fd) == 0 ? 0 : errno;
}

}  // namespace

FileCloser& FileCloser::Shared() {
  static FileCloser closer;
  return closer;
}

void FileCloser::SetSyncForTest(std::function<int(int fd)> sync) {
  std::lock_guard<std::mutex> lock(SyncMutex());
  SyncOverride() = std::move(sync);
}

FileCloser::~FileCloser() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
  std::vector<std::thread> threads = std::move(threads_);
  lock.unlock();
  for (std::thread& t : threads) t.join();
}

void FileCloser::CloseOne(Job& job) {
  // The data reaches the disk before the file counts as closed; a late write
  // error shows here.
  int code = SyncFile(job.fd);
  if (::close(job.fd) != 0 && code == 0) code = errno;
  if (job.done) job.done(code);
}

void FileCloser::JoinFinished(std::unique_lock<std::mutex>& lock) {
  if (finished_.empty()) return;
  std::vector<std::thread> done;
  for (const std::thread::id id : finished_) {
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == id) {
        done.push_back(std::move(*it));
        threads_.erase(it);
        break;
      }
    }
  }
  finished_.clear();
  lock.unlock();
  for (std::thread& t : done) t.join();  // they have returned already
  lock.lock();
}

void FileCloser::Submit(int fd, Done done) {
  std::unique_lock<std::mutex> lock(mutex_);
  JoinFinished(lock);
  jobs_.push_back(Job{fd, std::move(done)});
  // A running thread takes the job when it finishes its current one; another
  // starts while the pool is below its size and files wait.
  if (running_ >= kMaxThreads || running_ - busy_ >= jobs_.size()) return;
  try {
    threads_.emplace_back([this] { Worker(); });
    ++running_;
    return;
  } catch (const std::system_error&) {
    if (running_ > 0) return;  // the running threads will get to it
  }
  Job job = std::move(jobs_.back());
  jobs_.pop_back();
  lock.unlock();
  CloseOne(job);
}

void FileCloser::Worker() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!jobs_.empty()) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    CloseOne(job);
    lock.lock();
    --busy_;
  }
  --running_;
  finished_.push_back(std::this_thread::get_id());
  idle_.notify_all();
}

}  // namespace rtsp
