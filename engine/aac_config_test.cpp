#include "engine/aac_config.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/message_texts.h"

namespace rtsp {
namespace {

// "00010 0011 0010 0" -> bytes, spaces ignored, zero-padded to a whole byte.
std::vector<uint8_t> Bits(const std::string& text) {
  std::vector<uint8_t> out;
  int count = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (count % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (count % 8));
    ++count;
  }
  return out;
}

TEST(AacConfigTest, BitReaderReadsMostSignificantFirst) {
  const uint8_t data[] = {0xA5, 0xFF, 0x00, 0x12, 0x34};
  BitReader r(data, sizeof data);
  uint32_t v = 0;
  ASSERT_TRUE(r.Read(3, v));
  EXPECT_EQ(v, 5u);
  ASSERT_TRUE(r.Read(0, v));
  EXPECT_EQ(v, 0u);
  ASSERT_TRUE(r.Read(32, v));
  EXPECT_EQ(v, 0x2FF80091u);
  EXPECT_EQ(r.bitsLeft(), 5u);
  EXPECT_FALSE(r.Read(6, v));
  EXPECT_EQ(v, 0x2FF80091u);
  ASSERT_TRUE(r.Read(5, v));
  EXPECT_EQ(v, 0x14u);
}

TEST(AacConfigTest, Accepted) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t objectType;
    int32_t rate;
    uint32_t index, channels;
    bool sbr, frame960;
  } cases[] = {
      {"LC 48000 stereo (hex 1190)", {0x11, 0x90}, 2, 48000, 3, 2, false, false},
      {"LC 44100 stereo (hex 1210)", {0x12, 0x10}, 2, 44100, 4, 2, false, false},
      {"LC 8000 mono", Bits("00010 1011 0001 0"), 2, 8000, 11, 1, false, false},
      {"LC with 960-sample frames", Bits("00010 0011 0010 1"), 2, 48000, 3, 2, false, true},
      {"HE-AAC: SBR over a 24000 Hz core", Bits("00101 0110 0010 0011 00010 0"), 2, 24000, 6, 2, true, false},
      {"HE-AAC v2 (PS)", Bits("11101 0110 0001 0011 00010 0"), 2, 24000, 6, 1, true, false},
      {"explicit 24-bit rate found in the table",
       Bits("00010 1111 0000 0000 1011 1011 1000 0000 0010 0"), 2, 48000, 3, 2, false, false},
      {"AAC Main 7.1", Bits("00001 0011 0111 0"), 1, 48000, 3, 7, false, false},
  };
  for (const Case& c : cases) {
    AacConfig config;
    std::string error;
    ASSERT_TRUE(ParseAudioSpecificConfig(c.data.data(), c.data.size(), config, error)) << c.name << ": " << error;
    EXPECT_EQ(config.objectType, c.objectType) << c.name;
    EXPECT_EQ(config.sampleRate, c.rate) << c.name;
    EXPECT_EQ(config.frequencyIndex, c.index) << c.name;
    EXPECT_EQ(config.channelConfiguration, c.channels) << c.name;
    EXPECT_EQ(config.sbr, c.sbr) << c.name;
    EXPECT_EQ(config.frameLength960, c.frame960) << c.name;
  }
}

TEST(AacConfigTest, Refused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::string error;
  } cases[] = {
      {"empty", {}, FormatStringUtf8(61178)},
      {"one byte", {0x11}, FormatStringUtf8(61178)},
      {"SBR without the core object type", Bits("00101 0110 0010 001"), FormatStringUtf8(61178)},
      {"TwinVQ", Bits("00111 0011 0010 0000"), FormatStringUtf8(61179, 7)},
      {"escaped object type 42 (USAC)", Bits("11111 001010 0011 0010 0"), FormatStringUtf8(61179, 42)},
      {"index 13", Bits("00010 1101 0010 0"), FormatStringUtf8(61180, 0)},
      {"explicit rate outside the table",
       Bits("00010 1111 0000 0000 1100 0011 0101 0000 0010 0"), FormatStringUtf8(61180, 50000)},
      {"channel configuration 0 (in a PCE)", Bits("00010 0011 0000 0"), FormatStringUtf8(61181, 0)},
      {"channel configuration 8", Bits("00010 0011 1000 0"), FormatStringUtf8(61181, 8)},
  };
  for (const Case& c : cases) {
    AacConfig config;
    config.objectType = 9;
    std::string error;
    EXPECT_FALSE(ParseAudioSpecificConfig(c.data.data(), c.data.size(), config, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(config.objectType, 0u) << c.name;
    EXPECT_EQ(config.frequencyIndex, static_cast<uint32_t>(-1)) << c.name;
  }
}

}  // namespace
}  // namespace rtsp
