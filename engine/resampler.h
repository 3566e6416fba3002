// Polyphase windowed-sinc up-sampler that brings camera audio (G.711 at
// 8 kHz, L16 at any rate up to the output rate) to the AAC encoder's 48000 or
// 44100 Hz. Integer ratios L/M with M <= L <= 480; 48 taps per phase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtsp {

// Modified Bessel function of the first kind, order 0 (for the Kaiser window).
double BesselI0(double x);

class Resampler {
 public:
  static constexpr int kTaps = 48;
  static constexpr int kHalfTaps = 24;
  static constexpr int kMaxPhases = 480;
  static constexpr int kMaxChannels = 8;

  // False for non-positive rates, channels outside 1..8, down-sampling, or a
  // ratio that needs more than 480 phases. Clears the stream state.
  bool Init(int inHz, int outHz, int channels);

  // Appends the output of frames interleaved input frames to out. Holds back
  // the last 24 input frames until more input or Flush arrives.
  void Push(const int16_t* samples, int64_t frames, std::vector<int16_t>& out);
  // Ends the stream: the held-back input is written out, followed by silence.
  void Flush(std::vector<int16_t>& out);
  // Starts a new stream; the filter stays.
  void Reset();

  bool passthrough() const { return up_ == down_; }
  int up() const { return up_; }
  int down() const { return down_; }
  int channels() const { return channels_; }
  int inRate() const { return inRate_; }
  int outRate() const { return outRate_; }
  int64_t inputFrames() const { return inputFrames_; }
  int64_t outputFrames() const { return outputFrames_; }
  // Held input, interleaved; stays within the filter window after each Push.
  size_t historyFrames() const { return history_.size() / static_cast<size_t>(channels_); }
  // Phase-major, kTaps per phase; empty for a passthrough.
  const std::vector<float>& coefficients() const { return coefficients_; }

 private:
  void Run(bool final, std::vector<int16_t>& out);
  void BuildFilter();

  int32_t inRate_ = 0;
  int32_t outRate_ = 0;
  int32_t up_ = 1;
  int32_t down_ = 1;
  int32_t channels_ = 1;
  std::vector<float> coefficients_;
  // The same coefficients widened once, so the inner loop multiplies doubles
  // without converting every tap.
  std::vector<double> taps_;
  std::vector<double> history_;
  int64_t historyStart_ = 0;
  int64_t inputFrames_ = 0;
  int64_t outputFrames_ = 0;
};

}  // namespace rtsp
