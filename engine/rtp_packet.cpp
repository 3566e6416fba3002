#include "engine/rtp_packet.h"

namespace rtsp {

namespace {

uint32_t Read16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t Read32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

bool RtpPacket::Parse() {
  const size_t size = data.size();
  if (size < 12) return false;
  const uint8_t* p = data.data();
  if (p[0] < 0x80 || p[0] > 0xBF) return false;  // version 2
  marker = (p[1] & 0x80) != 0;
  payloadType = p[1] & 0x7F;
  sequence = static_cast<uint16_t>(Read16(p + 2));
  timestamp = Read32(p + 4);
  ssrc = Read32(p + 8);

  size_t header = 12 + 4 * size_t(p[0] & 0x0F);
  if (size < header) return false;
  if (p[0] & 0x10) {
    if (size < header + 4) return false;
    header += 4 + 4 * size_t(Read16(p + header + 2));
    if (size < header) return false;
  }
  size_t length = size;
  if (p[0] & 0x20) {
    const size_t padding = p[size - 1];
    if (padding == 0 || size < header + padding) return false;
    length -= padding;
  }
  payloadOffset = header;
  payloadSize = length - header;
  return true;
}

}  // namespace rtsp
