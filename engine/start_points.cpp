#include "engine/start_points.h"

namespace rtsp {

bool StartPoints::Classify(bool keyFrame, bool recoveryPoint, int64_t arrivalUs) {
  if (!anyFrame_) {
    anyFrame_ = true;
    firstArrivalUs_ = arrivalUs;
  }
  bool start = keyFrame;
  if (keyFrame) {
    anyKeyFrame_ = true;
    lastKeyFrameUs_ = arrivalUs;
  } else if (recoveryPoint) {
    start = !anyKeyFrame_ || arrivalUs - lastKeyFrameUs_ >= kKeyFrameMemoryUs;
  }
  if (start) {
    anyStart_ = true;
    missing_ = false;
  } else if (!anyStart_ && arrivalUs - firstArrivalUs_ >= kMissingAfterUs) {
    missing_ = true;
  }
  return start;
}

}  // namespace rtsp
