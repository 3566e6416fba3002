#include "engine/audio_pts_smoother.h"

#include <algorithm>
#include <cstdlib>

namespace rtsp {

int64_t AudioPtsSmoother::Smooth(int64_t inputUs, int64_t measuredUs, bool discontinuity) {
  int64_t result = measuredUs;
  if (started_ && !discontinuity) {
    const int64_t step = inputUs - lastInputUs_;
    const int64_t predicted = lastOutputUs_ + step;
    const int64_t deviation = measuredUs - predicted;
    if (step >= 0 && std::llabs(deviation) <= 500000) {
      const int64_t limit = std::max<int64_t>(100, step / 40);
      result = predicted + std::clamp(deviation, -limit, limit);
    }
  }
  started_ = true;
  lastInputUs_ = inputUs;
  lastOutputUs_ = result;
  return result;
}

}  // namespace rtsp
