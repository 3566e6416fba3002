#include "engine/media_sink_hub.h"

#include <algorithm>

namespace rtsp {

void MediaSinkHub::AddSink(const std::shared_ptr<MediaSink>& sink) {
  if (!sink) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& existing : sinks_) {
    if (existing.get() == sink.get()) return;
  }
  sinks_.push_back(sink);
  sinkCount_.store(static_cast<int64_t>(sinks_.size()), std::memory_order_release);
  if (started_) sink->OnStreamStart(startInfo_);
}

void MediaSinkHub::RemoveSink(const std::shared_ptr<MediaSink>& sink) {
  if (!sink) return;
  // The removed references are released after the mutex, so a sink whose last
  // owner was this hub is never destroyed while the mutex is held (its
  // destructor may join a thread or take locks of its own).
  std::vector<std::shared_ptr<MediaSink>> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto keep = std::stable_partition(sinks_.begin(), sinks_.end(),
                                      [&](const std::shared_ptr<MediaSink>& s) {
                                        return s.get() != sink.get();
                                      });
    std::move(keep, sinks_.end(), std::back_inserter(removed));
    sinks_.erase(keep, sinks_.end());
    sinkCount_.store(static_cast<int64_t>(sinks_.size()), std::memory_order_release);
  }
}

void MediaSinkHub::OnStreamStart(const StreamInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = true;
  startInfo_ = info;
  for (const auto& sink : sinks_) sink->OnStreamStart(info);
}

void MediaSinkHub::OnVideo(const uint8_t* data, size_t size, bool keyFrame, bool damaged,
                           int64_t timeUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& sink : sinks_) sink->OnVideo(data, size, keyFrame, damaged, timeUs);
}

void MediaSinkHub::OnAudio(const uint8_t* data, size_t size, int64_t timeUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& sink : sinks_) sink->OnAudio(data, size, timeUs);
}

void MediaSinkHub::OnStreamEnd() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) return;
  started_ = false;
  for (const auto& sink : sinks_) sink->OnStreamEnd();
}

}  // namespace rtsp
