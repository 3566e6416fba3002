// The AudioSpecificConfig of MPEG-4 audio (ISO/IEC 14496-3 1.6.2.1), as
// RFC 3640 carries it in the SDP's "config" parameter, hexadecimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rtsp {

struct AacConfig {
  uint32_t objectType = 0;
  int32_t sampleRate = 0;       // the core rate; SBR doubles it
  uint32_t frequencyIndex = static_cast<uint32_t>(-1);  // -1 when not in the table
  uint32_t channelConfiguration = 0;
  bool sbr = false;             // object type 5 or 29 (HE-AAC, HE-AAC v2)
  bool frameLength960 = false;  // frameLengthFlag
};

// Reads bits most significant first.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // 0 to 32 bits; false (and value untouched) when fewer bits remain.
  bool Read(int bits, uint32_t& value);
  size_t bitsLeft() const { return size_ * 8 - position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// 5 bits; 31 means 32 plus the next 6 bits.
bool ReadAudioObjectType(BitReader& reader, uint32_t& objectType);
// A 4-bit index, or 15 and an explicit 24-bit rate; rate 0 for indexes 13, 14.
bool ReadSamplingFrequency(BitReader& reader, uint32_t& index, int32_t& rate);

// AAC Main, LC, SSR or LTP (optionally with SBR/PS) at a rate of the table
// and channel configuration 1 to 7; else false with message 61178 to 61181.
bool ParseAudioSpecificConfig(const uint8_t* data, size_t size, AacConfig& config, std::string& error);

}  // namespace rtsp
