#include "engine/sender_backlog.h"

#include <algorithm>

namespace rtsp {

bool SenderBacklog::Late(int64_t camera, int64_t arrival, double rate) {
  if (!seenAny_) {
    seenAny_ = true;
    maxCamera_ = camera;
    lastArrival_ = arrival;
    return false;
  }
  const double advance = rate * static_cast<double>(std::max<int64_t>(0, camera - maxCamera_));
  const double spacing = static_cast<double>(arrival - lastArrival_);
  const double delay = static_cast<double>(arrival) - rate * static_cast<double>(camera);
  maxCamera_ = std::max(maxCamera_, camera);
  lastArrival_ = arrival;
  if (spacing - advance > kGapTicks) {
    behind_ += spacing - advance;
    secondFrom_ = arrival;
    secondLeast_ = delay;
    secondCount_ = 1;
    haveSecond_ = false;
    return true;
  }
  if (behind_ <= 0) return false;
  behind_ -= advance - spacing;
  if (behind_ <= 0) {
    behind_ = 0;
    return false;  // caught up
  }
  secondLeast_ = std::min(secondLeast_, delay);
  ++secondCount_;
  const double second = static_cast<double>(arrival - secondFrom_);
  if (second >= kTicksPerSecond && secondCount_ >= 4) {
    if (haveSecond_ && lastLeast_ - secondLeast_ < kCatchUpShare * second) {
      behind_ = 0;  // the delays no longer fall: the delay rose for good
      return false;
    }
    haveSecond_ = true;
    lastLeast_ = secondLeast_;
    secondFrom_ = arrival;
    secondLeast_ = delay;
    secondCount_ = 1;
  }
  return true;
}

}  // namespace rtsp
