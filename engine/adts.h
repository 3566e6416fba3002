// ADTS framing of AAC (ISO/IEC 14496-3 1.A.2) and the sampling-frequency
// index table shared by the AudioSpecificConfig and the ADTS header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtsp {

constexpr size_t kAdtsHeaderSize = 7;
// The 13-bit frame length counts the 7 header bytes: 8191 - 7.
constexpr size_t kMaxAdtsPayload = 8184;

// 96000 ... 7350 for indexes 0 to 12; 0 for any other index.
int AacSampleRateFromIndex(int index);
// The table index of a rate, or -1 when the rate is not in the table.
int AacSampleRateIndex(int sampleRate);

// A 7-byte header without CRC for one raw data block of payloadLength bytes.
void BuildAdtsHeader(uint8_t out[kAdtsHeaderSize], uint32_t objectType, uint32_t frequencyIndex,
                     uint32_t channelConfiguration, size_t payloadLength);

// True when data is one complete ADTS frame (sync word, MPEG layer 0, frame
// length equal to length); headerLength is 7, or 9 with a CRC. Some cameras
// put ADTS frames inside their RFC 3640 access units.
bool IsCompleteAdtsFrame(const uint8_t* data, size_t length, size_t& headerLength);

}  // namespace rtsp
