#include "engine/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace rtsp {
namespace {

const double kPi = 3.14159265358979323846;

std::vector<int16_t> Tone(int rate, int frames, int channels, double hz, double amplitude) {
  std::vector<int16_t> out;
  for (int n = 0; n < frames; ++n) {
    const double v = amplitude * std::sin(2 * kPi * hz * n / rate);
    for (int c = 0; c < channels; ++c) {
      // The second channel carries a constant, to show the channels stay apart.
      out.push_back(static_cast<int16_t>(c == 0 ? std::lround(v) : 1000));
    }
  }
  return out;
}

TEST(ResamplerTest, InitRatios) {
  struct Case {
    int in, out, channels;
    bool ok;
    int up, down;
  } cases[] = {
      {8000, 48000, 1, true, 6, 1},     {44100, 48000, 2, true, 160, 147},
      {11025, 44100, 1, true, 4, 1},    {48000, 48000, 1, true, 1, 1},
      {16000, 48000, 8, true, 3, 1},    {96000, 48000, 1, false, 0, 0},
      {8001, 48000, 1, false, 0, 0},    {8000, 48000, 9, false, 0, 0},
      {8000, 48000, 0, false, 0, 0},    {0, 48000, 1, false, 0, 0},
      {8000, -48000, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    Resampler r;
    EXPECT_EQ(r.Init(c.in, c.out, c.channels), c.ok) << c.in << "->" << c.out << " x" << c.channels;
    if (!c.ok) continue;
    EXPECT_EQ(r.up(), c.up);
    EXPECT_EQ(r.down(), c.down);
    EXPECT_EQ(r.passthrough(), c.up == c.down);
    EXPECT_EQ(r.coefficients().size(), c.up == c.down ? 0u : static_cast<size_t>(c.up) * 48);
  }
}

TEST(ResamplerTest, BesselI0KnownValues) {
  EXPECT_DOUBLE_EQ(BesselI0(0), 1.0);
  EXPECT_NEAR(BesselI0(1), 1.2660658777520082, 1e-12);
  EXPECT_NEAR(BesselI0(8), 427.56411572180474, 1e-9);
}

TEST(ResamplerTest, ConstantStaysConstantInEveryPhase) {
  Resampler r;
  ASSERT_TRUE(r.Init(8000, 48000, 1));
  std::vector<int16_t> in(400, 12345), out;
  r.Push(in.data(), 400, out);
  ASSERT_GT(out.size(), 24u * 6);
  // From the 24th input frame on, the whole window lies on the signal.
  for (size_t n = 24 * 6; n < out.size(); ++n) EXPECT_NEAR(out[n], 12345, 1) << n;
}

TEST(ResamplerTest, HoldsBackTheWindowUntilFlush) {
  Resampler r;
  ASSERT_TRUE(r.Init(8000, 48000, 1));
  std::vector<int16_t> in(160, 100), out;
  r.Push(in.data(), 160, out);
  EXPECT_EQ(out.size(), 816u);
  r.Flush(out);
  EXPECT_EQ(out.size(), 960u);
  EXPECT_EQ(r.inputFrames(), 160);
  EXPECT_EQ(r.outputFrames(), 960);
}

TEST(ResamplerTest, ToneKeepsFrequencyPhaseAndLevel) {
  struct Case {
    int in, out, channels;
  } cases[] = {{8000, 48000, 1}, {8000, 48000, 2}, {16000, 48000, 2}, {44100, 48000, 1}, {11025, 44100, 2}};
  for (const Case& c : cases) {
    Resampler r;
    ASSERT_TRUE(r.Init(c.in, c.out, c.channels));
    const int frames = c.in / 2;
    std::vector<int16_t> in = Tone(c.in, frames, c.channels, 1000, 16000), out;
    r.Push(in.data(), frames, out);
    r.Flush(out);
    const int64_t outFrames = static_cast<int64_t>(out.size()) / c.channels;
    EXPECT_EQ(outFrames, (static_cast<int64_t>(frames) * c.out + c.in - 1) / c.in);
    // Output frame n stands at time n / outRate: the filter has no delay.
    double maxError = 0;
    for (int64_t n = outFrames / 10; n < outFrames * 9 / 10; ++n) {
      const double ideal = 16000 * std::sin(2 * kPi * 1000.0 * n / c.out);
      maxError = std::max(maxError, std::fabs(out[n * c.channels] - ideal));
      if (c.channels == 2) {
        ASSERT_NEAR(out[n * 2 + 1], 1000, 1);
      }
    }
    EXPECT_LT(maxError, 40) << c.in << "->" << c.out;
  }
}

// Output frame n straight from the definition: input instant n * M / L, the
// 48 taps of its phase over input frames m - 23 ... m + 24 (silence outside
// the stream), summed in tap order in double precision.
std::vector<int16_t> Reference(const Resampler& r, const std::vector<int16_t>& in, int64_t frames) {
  std::vector<int16_t> out;
  const int64_t up = r.up(), down = r.down();
  for (int64_t n = 0; n * down < up * frames; ++n) {
    const int64_t m = n * down / up, phase = n * down % up;
    for (int c = 0; c < r.channels(); ++c) {
      double acc = 0;
      for (int j = 0; j < 48; ++j) {
        const int64_t k = m - 23 + j;
        const double x = k < 0 || k >= frames ? 0.0 : in[k * r.channels() + c];
        acc += x * static_cast<double>(r.coefficients()[phase * 48 + j]);
      }
      out.push_back(static_cast<int16_t>(std::nearbyint(std::clamp(acc, -32768.0, 32767.0))));
    }
  }
  return out;
}

TEST(ResamplerTest, EqualsTheDefinitionExactly) {
  struct Case {
    int in, out, channels;
  } cases[] = {{8000, 48000, 1}, {8000, 48000, 2}, {16000, 48000, 1}, {44100, 48000, 1}, {11025, 44100, 2}};
  for (const Case& c : cases) {
    Resampler r;
    ASSERT_TRUE(r.Init(c.in, c.out, c.channels));
    std::vector<int16_t> in = Tone(c.in, 3001, c.channels, 1500, 30000), out;
    for (size_t i = 0; i < in.size(); i += 7) in[i] = static_cast<int16_t>(-32768 + i);  // not smooth
    for (int done = 0; done < 3001;) {
      const int n = std::min(3001 - done, 1 + done % 211);
      r.Push(in.data() + done * c.channels, n, out);
      done += n;
    }
    r.Flush(out);
    EXPECT_EQ(out, Reference(r, in, 3001)) << c.in << "->" << c.out << " x" << c.channels;
  }
}

TEST(ResamplerTest, ChunkingDoesNotChangeTheOutput) {
  Resampler whole, pieces;
  ASSERT_TRUE(whole.Init(44100, 48000, 2));
  ASSERT_TRUE(pieces.Init(44100, 48000, 2));
  std::vector<int16_t> in = Tone(44100, 20000, 2, 3000, 20000), a, b;
  whole.Push(in.data(), 20000, a);
  whole.Flush(a);
  srand(7);
  size_t maxHistory = 0;
  for (int done = 0; done < 20000;) {
    const int n = std::min(20000 - done, rand() % 700);
    pieces.Push(in.data() + done * 2, n, b);
    maxHistory = std::max(maxHistory, pieces.historyFrames());
    done += n;
  }
  pieces.Flush(b);
  EXPECT_EQ(a, b);
  // Only the window (and the newest packet) is ever held.
  EXPECT_LE(maxHistory, 48u + 700u);
  EXPECT_LE(pieces.historyFrames(), 48u);
}

TEST(ResamplerTest, OvershootClampsInsteadOfWrapping) {
  Resampler r;
  ASSERT_TRUE(r.Init(8000, 48000, 1));
  std::vector<int16_t> in, out;
  for (int i = 0; i < 200; ++i) in.push_back(i % 40 < 20 ? 32767 : -32768);
  r.Push(in.data(), 200, out);
  r.Flush(out);
  bool sawMax = false, sawMin = false;
  for (int16_t s : out) {
    sawMax |= s == 32767;
    sawMin |= s == -32768;
  }
  EXPECT_TRUE(sawMax);
  EXPECT_TRUE(sawMin);
  // The ringing of a square wave at full scale overshoots; a wrap would put
  // large negative values in the middle of the positive half-waves.
  for (int period = 1; period < 4; ++period) {
    EXPECT_GT(out[(period * 40 + 10) * 6], 30000);
    EXPECT_LT(out[(period * 40 + 30) * 6], -30000);
  }
}

TEST(ResamplerTest, PassthroughCopiesAndCounts) {
  Resampler r;
  ASSERT_TRUE(r.Init(48000, 48000, 2));
  std::vector<int16_t> in = {1, -2, 3, -4, 5, -6}, out;
  r.Push(in.data(), 3, out);
  r.Flush(out);
  EXPECT_EQ(out, in);
  EXPECT_EQ(r.inputFrames(), 3);
  EXPECT_EQ(r.outputFrames(), 3);
}

TEST(ResamplerTest, ResetStartsANewStreamWithTheSameFilter) {
  Resampler r;
  ASSERT_TRUE(r.Init(8000, 48000, 1));
  std::vector<int16_t> in(160, 500), first, second;
  r.Push(in.data(), 160, first);
  r.Flush(first);
  r.Reset();
  EXPECT_EQ(r.inputFrames(), 0);
  EXPECT_EQ(r.outputFrames(), 0);
  r.Push(in.data(), 160, second);
  r.Flush(second);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace rtsp
