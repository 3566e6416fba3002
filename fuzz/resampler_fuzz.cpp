// The resampler at any rate and channel count, fed in pieces of any size:
// after Flush it has written exactly ceil(inputFrames * L / M) frames, and
// between pushes it holds no more than its filter window.
//
// Input: 4-byte input rate, 4-byte output rate, 1 byte of channels, then
// pieces: 2-byte frame count and that many frames of 16-bit samples (the last
// piece takes what is left), up to about 16k output frames. A byte 0xFF before a piece
// restarts the stream.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/resampler.h"

namespace {

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void CheckFlushed(rtsp::Resampler& r, std::vector<int16_t>& out, size_t outSamples) {
  r.Flush(out);
  outSamples = out.size() - outSamples;
  (void)outSamples;
  if (r.passthrough()) {
    if (r.outputFrames() != r.inputFrames()) __builtin_trap();
  } else {
    const int64_t expected = (r.inputFrames() * r.up() + r.down() - 1) / r.down();
    if (r.outputFrames() != expected) __builtin_trap();
  }
  if (static_cast<int64_t>(out.size()) != r.outputFrames() * r.channels()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  // Rates as a camera could announce them, bounded so the filter (480 phases
  // at most) is built quickly.
  const int inHz = static_cast<int>(U32(data) % 400000) - 1000;
  const int outHz = static_cast<int>(U32(data + 4) % 400000) - 1000;
  const int channels = static_cast<int>(data[8] % 10);
  rtsp::Resampler r;
  if (!r.Init(inHz, outHz, channels)) return 0;
  if (r.up() < r.down() || r.up() > rtsp::Resampler::kMaxPhases || channels < 1 || channels > 8) __builtin_trap();
  size_t pos = 9;
  std::vector<int16_t> out;
  std::vector<int16_t> samples;
  // Bounded work per input: at most about 16k output frames.
  const int64_t maxInput = std::max<int64_t>(64, std::min<int64_t>(8192, int64_t(16384) * r.down() / r.up()));
  int64_t fed = 0;
  while (pos < size && fed < maxInput) {
    if (data[pos] == 0xFF) {
      ++pos;
      CheckFlushed(r, out, 0);
      r.Reset();
      out.clear();
      continue;
    }
    if (size - pos < 2) break;
    size_t frames = static_cast<size_t>(data[pos]) << 8 | data[pos + 1];
    pos += 2;
    const size_t frameBytes = 2 * static_cast<size_t>(channels);
    frames = std::min({frames, (size - pos) / frameBytes, static_cast<size_t>(maxInput - fed)});
    samples.resize(frames * channels);
    if (!samples.empty()) std::memcpy(samples.data(), data + pos, samples.size() * 2);
    pos += frames * frameBytes;
    r.Push(samples.data(), static_cast<int64_t>(frames), out);
    fed += static_cast<int64_t>(frames);
    if (!r.passthrough() && r.historyFrames() > static_cast<size_t>(rtsp::Resampler::kTaps) + 1) __builtin_trap();
    if (frames == 0) break;
  }
  CheckFlushed(r, out, 0);
  return 0;
}
