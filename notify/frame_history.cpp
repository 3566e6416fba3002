#include "notify/frame_history.h"

#include <algorithm>
#include <utility>

#include "foundation/message_texts.h"

namespace rtsp {

namespace {

constexpr int64_t kSecondUs = 1000000;
// A frame this much older than the newest one means the camera's clock was
// set back: what is stored no longer lines up with the times asked for.
constexpr int64_t kBackwardJumpUs = 5 * kSecondUs;

int64_t WindowUs(int32_t seconds) { return static_cast<int64_t>(std::max(seconds, 1)) * kSecondUs; }

}  // namespace

FrameHistory::FrameHistory(int32_t windowSeconds, LogCallback log)
    : log_(std::move(log)), windowUs_(WindowUs(windowSeconds)) {}

void FrameHistory::SetWindowSeconds(int32_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  windowUs_ = WindowUs(seconds);
}

int64_t FrameHistory::LastTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return groups_.empty() ? 0 : groups_.back().frames.back().timeUs;
}

bool FrameHistory::IsStreaming() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streaming_;
}

void FrameHistory::OnStreamStart(const StreamInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  codec_ = info.videoCodec;
  ClearLocked();
  streaming_ = true;
}

void FrameHistory::OnStreamEnd() {
  std::lock_guard<std::mutex> lock(mutex_);
  streaming_ = false;
}

void FrameHistory::ClearLocked() {
  groups_.clear();
  totalBytes_ = 0;
}

void FrameHistory::DropOldestLocked() {
  totalBytes_ -= groups_.front().bytes;
  groups_.pop_front();
}

void FrameHistory::OnVideo(const uint8_t* data, size_t size, bool keyFrame, bool damaged,
                           int64_t timeUs) {
  bool tellOversize = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!groups_.empty() && timeUs < groups_.back().frames.back().timeUs - kBackwardJumpUs) {
      ClearLocked();
    }
    // The history always opens with a key frame; until one comes, nothing
    // stored could be decoded.
    if (groups_.empty() && !keyFrame) return;
    if (keyFrame) groups_.emplace_back();
    Group& group = groups_.back();
    group.frames.push_back(StoredFrame{std::vector<uint8_t>(data, data + size), timeUs, keyFrame, damaged});
    group.bytes += static_cast<int64_t>(size);
    totalBytes_ += static_cast<int64_t>(size);

    // Whole groups leave once the next group's key frame is at least a
    // window older than the newest key frame, so the window before the
    // newest key frame is always covered.
    if (keyFrame) {
      while (groups_.size() > 1 && groups_[1].frames.front().timeUs <= timeUs - windowUs_) {
        DropOldestLocked();
      }
    }
    // Over the memory cap the oldest groups go first, so a camera with a
    // high bit rate keeps what fits. Only a single group larger than the cap
    // (key frames too rare for the bit rate) empties the history.
    if (totalBytes_ > kMaxBytes) {
      while (groups_.size() > 1 && totalBytes_ > kMaxBytes) DropOldestLocked();
      if (totalBytes_ > kMaxBytes) {
        ClearLocked();
        tellOversize = !toldOversize_;
        toldOversize_ = true;
      }
    }
  }
  if (tellOversize && log_) {
    log_(LogLevel::Warn, FormatStringUtf8(61224, static_cast<int>(kMaxBytes >> 20)));
  }
}

bool FrameHistory::GetClip(int64_t fromUs, int64_t toUs, FrameClip& clip) const {
  std::lock_guard<std::mutex> lock(mutex_);
  clip.codec = codec_;
  clip.frames.clear();
  if (groups_.empty()) return false;
  size_t start = 0;
  for (size_t i = 0; i < groups_.size(); ++i) {
    if (groups_[i].frames.front().timeUs <= fromUs) start = i;
  }
  int after = -1;  // frames still to copy once the end time was reached
  for (size_t i = start; i < groups_.size() && after != 0; ++i) {
    for (const StoredFrame& frame : groups_[i].frames) {
      clip.frames.push_back(frame);
      if (after > 0) {
        if (--after == 0) break;
      } else if (after < 0 && frame.timeUs >= toUs) {
        after = 3;
      }
    }
  }
  return true;
}

}  // namespace rtsp
