// A media sink for tests that keeps what it was given (sizes, flags, times
// and the wall-clock moment of each call) and lets the test wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/media_sink.h"

namespace testutil {

class CollectingSink : public rtsp::MediaSink {
 public:
  struct Video {
    int64_t timeUs;
    bool keyFrame;
    bool damaged;
    size_t size;
    std::chrono::steady_clock::time_point received;
  };
  struct Audio {
    int64_t timeUs;
    size_t size;
    std::chrono::steady_clock::time_point received;
  };

  void OnStreamStart(const rtsp::StreamInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++starts_;
    info_ = info;
    changed_.notify_all();
  }
  void OnVideo(const uint8_t* data, size_t size, bool keyFrame, bool damaged,
               int64_t timeUs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A sink that reads past the end would show up under AddressSanitizer.
    volatile uint8_t first = size > 0 ? data[0] : 0, last = size > 0 ? data[size - 1] : 0;
    (void)first;
    (void)last;
    if (starts_ == ends_) ++mediaOutsideStream_;
    video_.push_back({timeUs, keyFrame, damaged, size, std::chrono::steady_clock::now()});
    changed_.notify_all();
  }
  void OnAudio(const uint8_t* data, size_t size, int64_t timeUs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (starts_ == ends_) ++mediaOutsideStream_;
    audio_.push_back({timeUs, size, std::chrono::steady_clock::now()});
    changed_.notify_all();
  }
  void OnStreamEnd() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++ends_;
    changed_.notify_all();
  }

  int starts() const { std::lock_guard<std::mutex> l(mutex_); return starts_; }
  int ends() const { std::lock_guard<std::mutex> l(mutex_); return ends_; }
  int mediaOutsideStream() const { std::lock_guard<std::mutex> l(mutex_); return mediaOutsideStream_; }
  rtsp::StreamInfo info() const { std::lock_guard<std::mutex> l(mutex_); return info_; }
  std::vector<Video> video() const { std::lock_guard<std::mutex> l(mutex_); return video_; }
  std::vector<Audio> audio() const { std::lock_guard<std::mutex> l(mutex_); return audio_; }
  size_t videoCount() const { std::lock_guard<std::mutex> l(mutex_); return video_.size(); }
  size_t audioCount() const { std::lock_guard<std::mutex> l(mutex_); return audio_.size(); }

  bool WaitForVideo(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return video_.size() >= n; });
  }
  bool WaitForAudio(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return audio_.size() >= n; });
  }
  bool WaitForEnd(int n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ends_ >= n; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int starts_ = 0;
  int ends_ = 0;
  int mediaOutsideStream_ = 0;
  rtsp::StreamInfo info_;
  std::vector<Video> video_;
  std::vector<Audio> audio_;
};

}  // namespace testutil
