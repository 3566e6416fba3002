// A recorder's fan-out sink: the session feeds the hub, and preview windows
// and event notifiers attach their own sinks to it while the recorder runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/media_sink.h"

namespace rtsp {

class MediaSinkHub : public MediaSink {
 public:
  MediaSinkHub() = default;
  MediaSinkHub(const MediaSinkHub&) = delete;
  MediaSinkHub& operator=(const MediaSinkHub&) = delete;

  // An empty pointer or a sink already attached changes nothing. A sink added
  // while a stream runs gets OnStreamStart at once (on the caller's thread,
  // under the hub's mutex), so it knows the codec before its first OnVideo.
  void AddSink(const std::shared_ptr<MediaSink>& sink);
  // Once this returns, no call into the sink through this hub is running and
  // none follows. The removed sink gets no OnStreamEnd.
  void RemoveSink(const std::shared_ptr<MediaSink>& sink);

  // Read without the lock by the session to skip the hub (and the capture
  // time mapping) while nobody listens.
  int64_t sinkCount() const { return sinkCount_.load(std::memory_order_acquire); }

  // Every call is made under the hub's mutex, to every sink in the order they
  // were added. A sink must not call AddSink or RemoveSink of this hub from
  // inside a call.
  void OnStreamStart(const StreamInfo& info) override;
  void OnVideo(const uint8_t* data, size_t size, bool keyFrame, bool damaged,
               int64_t timeUs) override;
  void OnAudio(const uint8_t* data, size_t size, int64_t timeUs) override;
  // Reaches the sinks only once after each OnStreamStart.
  void OnStreamEnd() override;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<MediaSink>> sinks_;
  std::atomic<int64_t> sinkCount_{0};
  bool started_ = false;
  StreamInfo startInfo_;
};

}  // namespace rtsp
