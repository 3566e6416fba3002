// The two delayed write queues of a session. Every access unit and AAC frame
// waits 1500 ms after arrival before it is written, so the least-delayed
// arrivals after a picture and the pictures sent after it (the decoding
// times of a camera with B-frames) are known when it is written, and then
// video and audio leave the queues interleaved by their release ticks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace rtsp {

constexpr uint64_t kWriteDelayMs = 1500;

struct QueuedFrame {
  std::vector<uint8_t> data;  // Annex B access unit or ADTS AAC frame, moved in
  int64_t rtpTime = 0;        // video: extended RTP time; audio: the frame's time
  int64_t extraUs = 0;        // video: arrival µs; audio: the frame's sub-µs
  bool keyFrame = false;      // video: key frame; audio: discontinuity
  bool damaged = false;       // video only
  uint64_t releaseTick = 0;   // TickMs at which the entry may be written
};

class WriteQueues {
 public:
  enum class Due { kNone, kVideo, kAudio };

  void PushVideo(QueuedFrame&& frame) { video_.push_back(std::move(frame)); }
  void PushAudio(QueuedFrame&& frame) { audio_.push_back(std::move(frame)); }

  // Which entry goes next at now: a queue is due when its front's release tick
  // has come (or force). Audio first only when video is not due, or when both
  // are and audio's tick is strictly smaller; equal ticks write video first.
  Due NextDue(uint64_t now, bool force) const;
  // Removes and returns the front of the queue NextDue named.
  QueuedFrame Pop(Due which);

  void Clear();
  bool empty() const { return video_.empty() && audio_.empty(); }

 private:
  std::deque<QueuedFrame> video_;
  std::deque<QueuedFrame> audio_;
};

}  // namespace rtsp
