// Smooths the written times of audio frames: they advance by the nominal
// frame duration and are pulled toward the measured capture clock by at most
// 2.5 % of a step (at least 100 us), so arrival jitter does not reach the
// file, while a restart or a drift of more than 0.5 s jumps to the clock.
#pragma once

#include <cstdint>

namespace rtsp {

class AudioPtsSmoother {
 public:
  // inputUs: the frame's media time; measuredUs: its capture time.
  int64_t Smooth(int64_t inputUs, int64_t measuredUs, bool discontinuity);
  void Reset() { started_ = false; }

 private:
  bool started_ = false;
  int64_t lastInputUs_ = 0;
  int64_t lastOutputUs_ = 0;
};

}  // namespace rtsp
