// RTP video payloads (each after a 2-byte length and a flags byte: marker,
// loss before, next timestamp) through the H.264 or H.265 depacketiser
// (first byte of the input picks the codec). Every unit must start with its
// delimiter, and the gathered data must stay within the size bound.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/h26x_depacketizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool h265 = data[0] & 1;
  static const uint8_t kAud264[6] = {0, 0, 0, 1, 0x09, 0xF0};
  static const uint8_t kAud265[7] = {0, 0, 0, 1, 0x46, 0x01, 0x50};
  rtsp::H26xDepacketizer d;
  d.Reset(h265 ? rtsp::kVideoCodecH265 : rtsp::kVideoCodecH264, [&](rtsp::AccessUnit& unit) {
    const uint8_t* aud = h265 ? kAud265 : kAud264;
    const size_t audSize = h265 ? sizeof(kAud265) : sizeof(kAud264);
    if (unit.data.size() <= audSize || std::memcmp(unit.data.data(), aud, audSize) != 0) {
      __builtin_trap();
    }
  });
  // The second byte's NAL units act as SDP parameter sets.
  if (size >= 3) d.SetParameterSet(data + 1, 2);
  uint32_t timestamp = 0;
  size_t offset = 1;
  while (offset + 3 <= size) {
    const size_t length = (size_t(data[offset]) << 8) | data[offset + 1];
    const uint8_t flags = data[offset + 2];
    offset += 3;
    if (length > size - offset) break;
    if (flags & 4) timestamp += 3000;
    d.Push(data + offset, length, timestamp, flags & 1, flags & 2, offset);
    offset += length;
    if (d.bufferedBytes() > rtsp::H26xDepacketizer::kMaxUnitBytes + 65536) __builtin_trap();
  }
  return 0;
}
