#include "engine/resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace rtsp {

double BesselI0(double x) {
  // Power series sum_k ((x/2)^(2k) / (k!)^2); each term is the previous one
  // times (x/2)^2 / k^2.
  const double quarterSquare = (x / 2.0) * (x / 2.0);
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k <= 200; ++k) {
    term *= quarterSquare / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-12) break;
  }
  return sum;
}

bool Resampler::Init(int inHz, int outHz, int channels) {
  if (inHz <= 0 || outHz <= 0 || channels < 1 || channels > kMaxChannels) return false;
  const int g = std::gcd(inHz, outHz);
  const int up = outHz / g;
  const int down = inHz / g;
  if (up < down || up > kMaxPhases) return false;
  inRate_ = inHz;
  outRate_ = outHz;
  up_ = up;
  down_ = down;
  channels_ = channels;
  coefficients_.clear();
  taps_.clear();
  history_.clear();
  historyStart_ = 0;
  inputFrames_ = 0;
  outputFrames_ = 0;
  if (up_ != down_) BuildFilter();
  return true;
}

void Resampler::BuildFilter() {
  // Kaiser-windowed sinc (beta 8) cut at 0.9 of the input Nyquist frequency;
  // tap j of phase p weighs the input sample p/L + 23 - j input periods
  // before the output instant.
  const double kPi = 3.14159265358979323846;
  const double beta = 8.0;
  const double cutoff = 0.9;
  const double i0Beta = BesselI0(beta);
  coefficients_.assign(static_cast<size_t>(up_) * kTaps, 0.0f);
  std::vector<double> phase(kTaps);
  for (int p = 0; p < up_; ++p) {
    double sum = 0.0;
    for (int j = 0; j < kTaps; ++j) {
      const double x = static_cast<double>(p) / up_ + (kHalfTaps - 1) - j;
      double w = 0.0;
      if (std::fabs(x) < kHalfTaps) {
        const double r = x / kHalfTaps;
        w = BesselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta;
      }
      const double y = cutoff * x;
      const double sinc = std::fabs(y) < 1e-12 ? 1.0 : std::sin(kPi * y) / (kPi * y);
      phase[j] = w * cutoff * sinc;
      sum += phase[j];
    }
    // Unity gain at 0 Hz for every phase, so a constant stays constant.
    for (int j = 0; j < kTaps; ++j) {
      coefficients_[static_cast<size_t>(p) * kTaps + j] = static_cast<float>(phase[j] / sum);
    }
  }
  taps_.assign(coefficients_.begin(), coefficients_.end());
}

void Resampler::Push(const int16_t* samples, int64_t frames, std::vector<int16_t>& out) {
  if (frames <= 0) return;
  const size_t count = static_cast<size_t>(frames) * channels_;
  if (passthrough()) {
    out.insert(out.end(), samples, samples + count);
    inputFrames_ += frames;
    outputFrames_ += frames;
    return;
  }
  history_.reserve(history_.size() + count);
  for (size_t i = 0; i < count; ++i) history_.push_back(samples[i]);
  inputFrames_ += frames;
  Run(false, out);
}

void Resampler::Flush(std::vector<int16_t>& out) {
  if (passthrough()) return;
  Run(true, out);
}

void Resampler::Reset() {
  history_.clear();
  historyStart_ = 0;
  inputFrames_ = 0;
  outputFrames_ = 0;
}

static int16_t ToSample(double value) {
  value = std::clamp(value, -32768.0, 32767.0);
  // Nearest integer, ties to even: adding and taking away 1.5 * 2^52 leaves
  // no fraction bits, and the default rounding mode rounds ties to even
  // (as nearbyint does, without a library call). SSE2 arithmetic has no
  // excess precision, so the sum is rounded to a double.
  const double kRound = 6755399441055744.0;
  return static_cast<int16_t>((value + kRound) - kRound);
}

// Mono at an integer ratio (8000 -> 48000 and the like): the outputs of four
// consecutive input frames for every phase, with four independent sums that
// the compiler can keep in vector registers. Each sum still adds its taps in
// order, so the result is the same as one output at a time.
static void MonoBlock(const double* in, const double* taps, int up, int16_t* out) {
  for (int p = 0; p < up; ++p, taps += Resampler::kTaps) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int j = 0; j < Resampler::kTaps; ++j) {
      const double t = taps[j];
      s0 += in[j] * t;
      s1 += in[j + 1] * t;
      s2 += in[j + 2] * t;
      s3 += in[j + 3] * t;
    }
    out[p] = ToSample(s0);
    out[up + p] = ToSample(s1);
    out[2 * up + p] = ToSample(s2);
    out[3 * up + p] = ToSample(s3);
  }
}

void Resampler::Run(bool final, std::vector<int16_t>& out) {
  const int64_t up = up_;
  const int64_t down = down_;
  const int channels = channels_;
  // Output frame n stands at input position n * M / L: input frame m plus
  // phase / L. Both advance by M / L per output frame.
  int64_t m = outputFrames_ * down / up;
  int64_t phase = outputFrames_ * down % up;
  for (;;) {
    if (final ? m * up + phase >= up * inputFrames_ : m + kHalfTaps >= inputFrames_) break;
    const int64_t first = m - (kHalfTaps - 1);  // input frame under tap 0
    if (down == 1 && channels == 1 && phase == 0 && first >= historyStart_ && first + 3 + kTaps <= inputFrames_) {
      const size_t at = out.size();
      out.resize(at + 4 * up);
      MonoBlock(history_.data() + (first - historyStart_), taps_.data(), up_, out.data() + at);
      outputFrames_ += 4 * up;
      m += 4;
      continue;
    }
    const double* taps = taps_.data() + phase * kTaps;
    // Taps outside [historyStart, inputFrames) read silence.
    const int jBegin = static_cast<int>(std::clamp<int64_t>(historyStart_ - first, 0, kTaps));
    const int jEnd = static_cast<int>(std::clamp<int64_t>(inputFrames_ - first, 0, kTaps));
    for (int c = 0; c < channels; ++c) {
      double acc = 0.0;
      if (jBegin < jEnd) {
        const double* in = history_.data() + (first + jBegin - historyStart_) * channels + c;
        for (int j = jBegin; j < jEnd; ++j, in += channels) acc += *in * taps[j];
      }
      out.push_back(ToSample(acc));
    }
    ++outputFrames_;
    phase += down;
    while (phase >= up) {
      phase -= up;
      ++m;
    }
  }
  // Input before the window of the next output frame is never read again.
  const int64_t drop = std::min<int64_t>(m - (kHalfTaps - 1) - historyStart_,
                                         static_cast<int64_t>(history_.size() / channels));
  if (drop > 0) {
    history_.erase(history_.begin(), history_.begin() + drop * channels);
    historyStart_ += drop;
  }
}

}  // namespace rtsp
