#include "engine/adts.h"

namespace rtsp {

namespace {
const int kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};
}

int AacSampleRateFromIndex(int index) {
  return index >= 0 && index < 13 ? kSampleRates[index] : 0;
}

int AacSampleRateIndex(int sampleRate) {
  for (int i = 0; i < 13; ++i) {
    if (kSampleRates[i] == sampleRate) return i;
  }
  return -1;
}

void BuildAdtsHeader(uint8_t out[kAdtsHeaderSize], uint32_t objectType, uint32_t frequencyIndex,
                     uint32_t channelConfiguration, size_t payloadLength) {
  const uint32_t frameLength = static_cast<uint32_t>(payloadLength + kAdtsHeaderSize) & 0x1FFF;
  const uint32_t profile = (objectType - 1) & 0x3;
  const uint32_t channels = channelConfiguration & 0x7;
  out[0] = 0xFF;  // sync word 0xFFF,
  out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  out[2] = static_cast<uint8_t>((profile << 6) | ((frequencyIndex & 0xF) << 2) | (channels >> 2));
  out[3] = static_cast<uint8_t>(((channels & 0x3) << 6) | (frameLength >> 11));
  out[4] = static_cast<uint8_t>(frameLength >> 3);
  // Buffer fullness 0x7FF (variable bit rate), one raw data block.
  out[5] = static_cast<uint8_t>(((frameLength & 0x7) << 5) | 0x1F);
  out[6] = 0xFC;
}

bool IsCompleteAdtsFrame(const uint8_t* data, size_t length, size_t& headerLength) {
  if (length < kAdtsHeaderSize || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return false;
  const size_t frameLength =
      (static_cast<size_t>(data[3] & 0x03) << 11) | (static_cast<size_t>(data[4]) << 3) | (data[5] >> 5);
  if (frameLength != length) return false;
  headerLength = (data[1] & 0x01) ? 7 : 9;
  return true;
}

}  // namespace rtsp
