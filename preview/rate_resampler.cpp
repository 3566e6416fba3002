#include "preview/rate_resampler.h"

#include <algorithm>
#include <cmath>

namespace rtsp {

void RateResampler::Reset(int channels) {
  channels_ = std::clamp(channels, 1, 8);
  held_.clear();
  position_ = 1.0;
}

void RateResampler::Process(const int16_t* input, size_t frames, double ratio, std::vector<int16_t>& out) {
  if (frames == 0) return;
  ratio = std::clamp(ratio, 0.5, 2.0);
  const size_t ch = static_cast<size_t>(channels_);
  // The first frame of a stream stands in for the one before it.
  if (held_.empty()) held_.insert(held_.end(), input, input + ch);
  held_.insert(held_.end(), input, input + frames * ch);
  const size_t total = held_.size() / ch;
  // Catmull-Rom between frames i and i + 1 needs i - 1 and i + 2.
  while (true) {
    const size_t i = static_cast<size_t>(position_);
    if (i + 2 >= total) break;
    const float t = static_cast<float>(position_ - static_cast<double>(i));
    for (size_t c = 0; c < ch; ++c) {
      const float x0 = held_[(i - 1) * ch + c];
      const float x1 = held_[i * ch + c];
      const float x2 = held_[(i + 1) * ch + c];
      const float x3 = held_[(i + 2) * ch + c];
      const float v = x1 + 0.5f * t * (x2 - x0 + t * (2.0f * x0 - 5.0f * x1 + 4.0f * x2 - x3 + t * (3.0f * (x1 - x2) + x3 - x0)));
      out.push_back(static_cast<int16_t>(std::clamp(std::nearbyint(v), -32768.0f, 32767.0f)));
    }
    position_ += ratio;
  }
  // Keep from the frame before the next position on.
  const size_t keepFrom = std::min(static_cast<size_t>(position_) - 1, total);
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(keepFrom * ch));
  position_ -= static_cast<double>(keepFrom);
}

}  // namespace rtsp
