#include "engine/adts.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtsp {
namespace {

TEST(AdtsTest, SampleRateTable) {
  EXPECT_EQ(AacSampleRateFromIndex(0), 96000);
  EXPECT_EQ(AacSampleRateFromIndex(3), 48000);
  EXPECT_EQ(AacSampleRateFromIndex(4), 44100);
  EXPECT_EQ(AacSampleRateFromIndex(12), 7350);
  EXPECT_EQ(AacSampleRateFromIndex(13), 0);
  EXPECT_EQ(AacSampleRateFromIndex(-1), 0);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(AacSampleRateIndex(AacSampleRateFromIndex(i)), i);
  EXPECT_EQ(AacSampleRateIndex(50000), -1);
  EXPECT_EQ(AacSampleRateIndex(0), -1);
}

TEST(AdtsTest, HeaderFields) {
  struct Case {
    uint32_t objectType, frequencyIndex, channels;
    size_t payload;
    uint8_t expected[7];
  } cases[] = {
      // AAC-LC, 48000 Hz, stereo, 100 bytes: frame length 107.
      {2, 3, 2, 100, {0xFF, 0xF1, 0x4C, 0x80, 0x0D, 0x7F, 0xFC}},
      // AAC-LC, 44100 Hz, mono, the largest payload: frame length 8191.
      {2, 4, 1, 8184, {0xFF, 0xF1, 0x50, 0x43, 0xFF, 0xFF, 0xFC}},
      // AAC Main, 8000 Hz, 7.1 (configuration 7): the channel bits straddle a byte.
      {1, 11, 7, 1, {0xFF, 0xF1, 0x2D, 0xC0, 0x01, 0x1F, 0xFC}},
  };
  for (const Case& c : cases) {
    uint8_t header[7];
    BuildAdtsHeader(header, c.objectType, c.frequencyIndex, c.channels, c.payload);
    EXPECT_EQ(std::vector<uint8_t>(header, header + 7), std::vector<uint8_t>(c.expected, c.expected + 7))
        << c.payload;
  }
}

TEST(AdtsTest, RecognisesCompleteFrames) {
  std::vector<uint8_t> frame(7 + 20, 0x11);
  BuildAdtsHeader(frame.data(), 2, 3, 2, 20);
  size_t header = 0;
  EXPECT_TRUE(IsCompleteAdtsFrame(frame.data(), frame.size(), header));
  EXPECT_EQ(header, 7u);
  // With a CRC the header is 9 bytes.
  frame[1] = 0xF0;
  EXPECT_TRUE(IsCompleteAdtsFrame(frame.data(), frame.size(), header));
  EXPECT_EQ(header, 9u);
  frame[1] = 0xF1;
  // A length that does not match, a layer other than 0, a broken sync word.
  EXPECT_FALSE(IsCompleteAdtsFrame(frame.data(), frame.size() - 1, header));
  frame[1] = 0xF3;
  EXPECT_FALSE(IsCompleteAdtsFrame(frame.data(), frame.size(), header));
  frame[1] = 0xF1;
  frame[0] = 0xFE;
  EXPECT_FALSE(IsCompleteAdtsFrame(frame.data(), frame.size(), header));
  EXPECT_FALSE(IsCompleteAdtsFrame(frame.data(), 6, header));
}

}  // namespace
}  // namespace rtsp
