#include "engine/write_queue.h"

#include <utility>

namespace rtsp {

WriteQueues::Due WriteQueues::NextDue(uint64_t now, bool force) const {
  const bool videoDue = !video_.empty() && (force || now >= video_.front().releaseTick);
  const bool audioDue = !audio_.empty() && (force || now >= audio_.front().releaseTick);
  if (!videoDue && !audioDue) return Due::kNone;
  if (!videoDue) return Due::kAudio;
  if (audioDue && audio_.front().releaseTick < video_.front().releaseTick) return Due::kAudio;
  return Due::kVideo;
}

QueuedFrame WriteQueues::Pop(Due which) {
  std::deque<QueuedFrame>& queue = which == Due::kAudio ? audio_ : video_;
  QueuedFrame frame = std::move(queue.front());
  queue.pop_front();
  return frame;
}

void WriteQueues::Clear() {
  video_.clear();
  audio_.clear();
}

}  // namespace rtsp
