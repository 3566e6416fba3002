// Plays interleaved 16-bit sound a little faster or slower (a ratio near 1)
// by cubic interpolation between input frames, keeping the fractional
// position across calls so pieces join without clicks. The live audio uses
// it to hold its schedule within a few per cent; at a ratio of exactly 1 the
// input comes out unchanged (two frames later).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtsp {

class RateResampler {
 public:
  // Starts a new stream of this many channels (1..8).
  void Reset(int channels);
  // Appends the output of frames input frames; ratio > 1 plays faster (fewer
  // output frames). Ratios outside 0.5..2 are clamped.
  void Process(const int16_t* input, size_t frames, double ratio, std::vector<int16_t>& out);
  // Input frames held back for the interpolation.
  size_t heldFrames() const { return channels_ ? held_.size() / static_cast<size_t>(channels_) : 0; }

 private:
  int channels_ = 1;
  std::vector<float> held_;  // interleaved input not yet passed
  double position_ = 1.0;    // of the next output frame, in frames of held_
};

}  // namespace rtsp
