// Runs one rtsp::RtspSession on a thread of its own, as the recorder does,
// and keeps its log lines and every statistics record it published.
// Header-only: the support library does not link the engine.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/rtsp_session.h"
#include "foundation/log.h"

namespace testutil {

// Collects log lines from any thread.
class LogLines {
 public:
  rtsp::LogCallback Callback() {
    return [this](rtsp::LogLevel level, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({level, text});
      changed_.notify_all();
    };
  }
  struct Line {
    rtsp::LogLevel level;
    std::string text;
  };
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Lines that contain text (at level, when given).
  int Count(const std::string& text, int level = -1) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Line& l : lines_) {
      if (l.text.find(text) != std::string::npos && (level < 0 || static_cast<int>(l.level) == level)) ++n;
    }
    return n;
  }
  bool WaitFor(const std::string& text, int timeoutMs, int n = 1) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      int count = 0;
      for (const Line& l : lines_) count += l.text.find(text) != std::string::npos ? 1 : 0;
      return count >= n;
    });
  }
  std::string All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const Line& l : lines_) out += std::to_string(static_cast<int>(l.level)) + " " + l.text + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Line> lines_;
};

class SessionRunner {
 public:
  explicit SessionRunner(const rtsp::SessionOptions& options) : options_(options) {}
  ~SessionRunner() { StopAndJoin(); }

  void Start() {
    thread_ = std::thread([this] {
      rtsp::RtspSession session(options_, logs.Callback());
      session.statsCallback = [this](const rtsp::SessionStats& stats) {
        std::lock_guard<std::mutex> lock(mutex_);
        stats_.push_back(stats);
        changed_.notify_all();
      };
      std::string error;
      const bool result = session.Run(stop, error);
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = result;
      error_ = error;
      done_ = true;
      changed_.notify_all();
    });
  }
  // Waits for Run to return on its own.
  bool WaitDone(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done_; });
  }
  // Sets the stop flag and waits for Run; returns how long that took.
  std::chrono::milliseconds StopAndJoin() {
    const auto begin = std::chrono::steady_clock::now();
    stop = true;
    if (thread_.joinable()) thread_.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 begin);
  }
  bool WaitForStats(const std::function<bool(const rtsp::SessionStats&)>& predicate, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      return !stats_.empty() && predicate(stats_.back());
    });
  }

  bool result() const { std::lock_guard<std::mutex> l(mutex_); return result_; }
  std::string error() const { std::lock_guard<std::mutex> l(mutex_); return error_; }
  bool done() const { std::lock_guard<std::mutex> l(mutex_); return done_; }
  std::vector<rtsp::SessionStats> stats() const { std::lock_guard<std::mutex> l(mutex_); return stats_; }
  rtsp::SessionStats lastStats() const {
    std::lock_guard<std::mutex> l(mutex_);
    return stats_.empty() ? rtsp::SessionStats() : stats_.back();
  }

  std::atomic<bool> stop{false};
  LogLines logs;

 private:
  rtsp::SessionOptions options_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<rtsp::SessionStats> stats_;
  bool result_ = false;
  std::string error_;
  bool done_ = false;
};

}  // namespace testutil
