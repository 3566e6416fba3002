// The last seconds of a camera's coded video, kept in memory as whole groups
// of pictures (each opened by a key frame) so that pictures around a moment
// can be decoded after the fact. A sink on the recorder's hub.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "engine/media_sink.h"
#include "foundation/log.h"

namespace rtsp {

// One access unit as the sink received it (Annex B).
struct StoredFrame {
  std::vector<uint8_t> bytes;
  int64_t timeUs = 0;  // capture time, microseconds since 1970
  bool keyframe = false;
  bool damaged = false;  // the depacketiser found data missing
};

// A copy of part of a history: frames in arrival order, from a key frame on.
struct FrameClip {
  int32_t codec = 0;  // 1 H.264, 2 H.265, 0 before any stream started
  std::vector<StoredFrame> frames;
};

class FrameHistory : public MediaSink {
 public:
  // At most this many bytes of video are kept.
  static constexpr int64_t kMaxBytes = 0x6000000;  // 96 MiB

  // The window is at least 1 s. log (may be empty) hears, once per history,
  // that a single group of pictures was larger than the memory cap.
  explicit FrameHistory(int32_t windowSeconds, LogCallback log = nullptr);

  // Takes effect at the next key frame.
  void SetWindowSeconds(int32_t seconds);

  // The frames from the last key frame at or before fromUs (or the oldest
  // key frame when none is that old) through the first frame at or after toUs
  // and 3 more, or to the newest. False when nothing is stored.
  bool GetClip(int64_t fromUs, int64_t toUs, FrameClip& clip) const;
  // Capture time of the newest stored frame; 0 when empty.
  int64_t LastTime() const;
  bool IsStreaming() const;

  void OnStreamStart(const StreamInfo& info) override;
  void OnVideo(const uint8_t* data, size_t size, bool keyFrame, bool damaged,
               int64_t timeUs) override;
  void OnAudio(const uint8_t* data, size_t size, int64_t timeUs) override {}
  void OnStreamEnd() override;

 private:
  // A key frame and the frames that depend on it.
  struct Group {
    std::vector<StoredFrame> frames;
    int64_t bytes = 0;
  };

  void ClearLocked();
  void DropOldestLocked();

  const LogCallback log_;
  mutable std::mutex mutex_;
  int32_t codec_ = 0;
  std::deque<Group> groups_;  // oldest first
  int64_t totalBytes_ = 0;
  int64_t windowUs_ = 0;
  bool streaming_ = false;
  bool toldOversize_ = false;
};

}  // namespace rtsp
