#include "engine/aac_encoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/message_texts.h"

namespace rtsp {
namespace {

std::vector<int16_t> Tone(int rate, int frames, int channels) {
  std::vector<int16_t> pcm;
  for (int n = 0; n < frames; ++n) {
    const int16_t v = static_cast<int16_t>(10000 * std::sin(2 * 3.14159265358979 * 1000 * n / rate));
    for (int c = 0; c < channels; ++c) pcm.push_back(v);
  }
  return pcm;
}

TEST(AacEncoderTest, ChoosesTheBitRate) {
  struct Case {
    int asked, chosen;
  } cases[] = {{100, 96}, {150, 128}, {500, 192}, {64, 96}, {0, 96}, {160, 160}, {191, 160}, {192, 192}};
  for (const Case& c : cases) {
    AacEncoder encoder;
    std::string error;
    ASSERT_TRUE(encoder.Open(48000, 2, c.asked, error)) << error;
    EXPECT_EQ(encoder.kbps(), c.chosen) << c.asked;
  }
}

TEST(AacEncoderTest, RefusesFormatsAndUseWhileClosed) {
  AacEncoder encoder;
  std::string error;
  EXPECT_FALSE(encoder.Open(32000, 1, 96, error));
  EXPECT_EQ(error, FormatStringUtf8(61176, 32000, 1));
  EXPECT_FALSE(encoder.Open(48000, 3, 96, error));
  EXPECT_EQ(error, FormatStringUtf8(61176, 48000, 3));
  EXPECT_FALSE(encoder.isOpen());

  AacFrameList frames;
  int16_t pcm[2] = {0, 0};
  EXPECT_FALSE(encoder.Encode(pcm, 1, frames, error));
  EXPECT_EQ(error, FormatStringUtf8(61177));
  error.clear();
  EXPECT_TRUE(encoder.Drain(frames, error));
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(frames.empty());
}

TEST(AacEncoderTest, BuffersToWholeBlocksAndDrainsTheRest) {
  struct Case {
    int rate, channels, frames, chunk;
  } cases[] = {{48000, 1, 48000, 160}, {44100, 2, 10000, 1023}, {48000, 2, 1024, 1024}, {48000, 1, 100, 7}};
  for (const Case& c : cases) {
    AacEncoder encoder;
    std::string error;
    ASSERT_TRUE(encoder.Open(c.rate, c.channels, 128, error)) << error;
    EXPECT_EQ(encoder.primingSamples(), 1024);
    const std::vector<int16_t> pcm = Tone(c.rate, c.frames, c.channels);
    AacFrameList frames;
    for (int done = 0; done < c.frames; done += c.chunk) {
      const int n = std::min(c.chunk, c.frames - done);
      ASSERT_TRUE(encoder.Encode(pcm.data() + done * c.channels, n, frames, error)) << error;
    }
    // Only whole blocks went in so far; the encoder holds some of them back.
    EXPECT_EQ(encoder.samplesFed(), c.frames / 1024 * 1024);
    EXPECT_LE(frames.size(), static_cast<size_t>(c.frames / 1024));
    ASSERT_TRUE(encoder.Drain(frames, error)) << error;
    // Every sample plus the priming is covered, with at most one block of padding.
    const size_t blocks = (c.frames + 1024 + 1023) / 1024;
    EXPECT_GE(frames.size(), blocks) << c.frames;
    EXPECT_LE(frames.size(), blocks + 1) << c.frames;
    for (const auto& f : frames) {
      EXPECT_FALSE(f.empty());
      EXPECT_LE(f.size(), 8184u);
      EXPECT_NE(f[0], 0xFF) << "raw frames carry no ADTS header";
    }
  }
}

TEST(AacEncoderTest, EncodesAgainAfterADrain) {
  AacEncoder encoder;
  std::string error;
  ASSERT_TRUE(encoder.Open(48000, 1, 96, error)) << error;
  const std::vector<int16_t> pcm = Tone(48000, 4800, 1);
  for (int round = 0; round < 3; ++round) {
    AacFrameList frames;
    ASSERT_TRUE(encoder.Encode(pcm.data(), 4800, frames, error)) << error;
    ASSERT_TRUE(encoder.Drain(frames, error)) << error;
    EXPECT_GE(frames.size(), 6u) << "round " << round;
    EXPECT_TRUE(encoder.isOpen());
    EXPECT_EQ(encoder.samplesFed(), 0);
  }
  // An empty drain gives nothing and keeps the encoder usable.
  AacFrameList frames;
  ASSERT_TRUE(encoder.Drain(frames, error)) << error;
  EXPECT_TRUE(frames.empty());
  ASSERT_TRUE(encoder.Encode(pcm.data(), 4800, frames, error)) << error;
}

// Camera sound up-sampled from 8 or 16 kHz: whatever it holds, the coded
// stream stays within the set bit rate, and a tone keeps its level.
TEST(AacEncoderTest, BandLimitedInputIsCodedAtTheSetBitRate) {
  struct Case {
    int rate, channels, kbps, bandwidth;
  } cases[] = {{48000, 1, 96, 4000}, {48000, 2, 96, 4000}, {44100, 2, 96, 8000}, {48000, 1, 192, 8000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " +
                 std::to_string(c.bandwidth) + " Hz wide");
    for (int kind = 0; kind < 2; ++kind) {
      AacEncoder encoder;
      std::string error;
      ASSERT_TRUE(encoder.Open(c.rate, c.channels, c.kbps, c.bandwidth, error)) << error;
      // Full-scale white noise (the hardest to code), or the tone.
      const int frames = c.rate * 3;
      std::vector<int16_t> pcm = Tone(c.rate, frames, c.channels);
      if (kind == 0) {
        uint32_t seed = 12345;
        for (int16_t& v : pcm) {
          seed = seed * 1664525u + 1013904223u;
          v = static_cast<int16_t>(seed >> 16);
        }
      }
      AacFrameList out;
      ASSERT_TRUE(encoder.Encode(pcm.data(), frames, out, error)) << error;
      ASSERT_TRUE(encoder.Drain(out, error)) << error;
      size_t bits = 0;
      for (const auto& f : out) {
        EXPECT_LE(f.size() * 8, 6144u * c.channels) << "a frame above the decoder's buffer";
        bits += f.size() * 8;
      }
      const double kbps = bits / (out.size() * 1024.0 / c.rate) / 1000;
      // The average-rate loop may overshoot by a few per cent on noise.
      EXPECT_LE(kbps, c.kbps * 1.05) << (kind == 0 ? "noise" : "tone");
      EXPECT_GT(kbps, 8) << (kind == 0 ? "noise" : "tone");
      // The user's bit-rate setting is what noise is coded at.
      if (kind == 0) {
        EXPECT_GE(kbps, c.kbps * 0.9) << "noise";
      }
    }
  }
}

}  // namespace
}  // namespace rtsp
