// Syncs and closes finished segment files away from the receive threads. A
// sync can take seconds on a slow disk or a network share, and with splits on
// the clock every camera finishes a file in the same second: done on the
// receive thread, that would overflow UDP buffers and starve live viewers.
// One small pool serves the whole process; its threads start when files are
// handed in and end when none are left.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rtsp {

class FileCloser {
 public:
  // Called on a pool thread after the file was synced (fdatasync) and closed:
  // 0 when both worked, else the errno of the first that failed.
  using Done = std::function<void(int errorCode)>;

  static constexpr size_t kMaxThreads = 4;

  // The process's closer.
  static FileCloser& Shared();

  FileCloser() = default;
  // Finishes every file handed in, then joins the pool.
  ~FileCloser();
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

  // Takes ownership of fd. When no pool thread can be started at all, the
  // file is closed on the caller's thread instead: slower, never lost.
  void Submit(int fd, Done done);

  // Tests: replaces fdatasync (a slow disk); an empty function restores it.
  // The function returns 0 or an errno value.
  static void SetSyncForTest(std::function<int(int fd)> sync);

 private:
  struct Job {
    int fd;
    Done done;
  };
  void Worker();
  static void CloseOne(Job& job);
  void JoinFinished(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;  // threads that ended, not yet joined
  size_t running_ = 0;  // pool threads started and not ended
  size_t busy_ = 0;     // of those, closing a file right now
};

}  // namespace rtsp
