#include "engine/g711.h"

namespace rtsp {

int16_t DecodeALaw(uint8_t code) {
  // Even bits are inverted on the wire; a set sign bit means positive.
  const int a = code ^ 0x55;
  const int segment = (a & 0x70) >> 4;
  int magnitude = (a & 0x0F) << 4;
  if (segment == 0) {
    magnitude += 8;
  } else {
    magnitude = (magnitude + 0x108) << (segment - 1);
  }
  return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

int16_t DecodeMuLaw(uint8_t code) {
  // All bits are inverted on the wire; the bias of 0x84 (132) is removed
  // after the segment shift.
  const int u = ~code & 0xFF;
  const int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return static_cast<int16_t>((u & 0x80) ? (0x84 - magnitude) : (magnitude - 0x84));
}

}  // namespace rtsp
