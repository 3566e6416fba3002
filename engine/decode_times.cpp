#include "engine/decode_times.h"

#include <algorithm>

namespace rtsp {

void DecodeTimes::Observe(int64_t presentationUs) {
  if (!started_) {
    started_ = true;
    highestUs_ = presentationUs;
  } else if (presentationUs < highestUs_) {
    int64_t back = 0;
    if (__builtin_sub_overflow(highestUs_, presentationUs, &back) || back > kLongestReorderUs) {
      ++run_;
      highestUs_ = presentationUs;
    } else {
      shiftUs_ = std::max(shiftUs_, back);
    }
  } else {
    highestUs_ = presentationUs;
  }
  pending_.emplace(run_, presentationUs);
}

int64_t DecodeTimes::Next(int64_t presentationUs) {
  if (pending_.empty()) return presentationUs;
  // The i-th picture of a run decodes at the i-th smallest presentation time
  // of the run; every picture ahead of it in that order has been sent by
  // then, so the farthest step back is enough to keep it before its own.
  const int64_t sorted = pending_.begin()->second;
  pending_.erase(pending_.begin());
  if (shiftUs_ == 0) return presentationUs;
  return std::min(sorted - shiftUs_, presentationUs);
}

}  // namespace rtsp
