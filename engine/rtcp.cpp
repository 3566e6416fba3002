#include "engine/rtcp.h"

#include <algorithm>
#include <cstring>

namespace rtsp {

namespace {

constexpr uint8_t kTypeSr = 200;
constexpr uint8_t kTypeRr = 201;
constexpr uint8_t kTypeSdes = 202;
constexpr uint8_t kTypeBye = 203;
constexpr uint32_t kMaxCumulativeLost = 0x7FFFFF;

uint32_t Read32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// Walks the packets of a compound RTCP packet (each version 2, within the
// data) and hands each to visit(header pointer, body size) until visit says
// stop; false when a packet runs past the end.
template <typename Visit>
bool WalkCompound(const uint8_t* data, size_t length, Visit&& visit) {
  if (data == nullptr || length < 4) return false;
  size_t offset = 0;
  while (offset + 4 <= length && data[offset] >= 0x80 && data[offset] <= 0xBF) {
    const size_t body = 4 * ((size_t(data[offset + 2]) << 8) | data[offset + 3]);
    const size_t end = offset + 4 + body;
    if (end > length) return false;
    if (!visit(data + offset, body)) return true;
    if (length - end < 4) return true;
    offset = end;
  }
  return true;
}

}  // namespace

bool ParseRtcpSenderReport(const uint8_t* data, size_t length, RtcpSenderInfo& out) {
  bool found = false;
  WalkCompound(data, length, [&](const uint8_t* p, size_t body) {
    if (p[1] != kTypeSr || body < 24) return true;
    out.ssrc = Read32(p + 4);
    out.ntpTime = (uint64_t(Read32(p + 8)) << 32) | Read32(p + 12);
    out.rtpTimestamp = Read32(p + 16);
    found = true;
    return false;
  });
  return found;
}

bool ParseRtcpBye(const uint8_t* data, size_t length, std::vector<uint32_t>& ssrcs) {
  ssrcs.clear();
  WalkCompound(data, length, [&](const uint8_t* p, size_t body) {
    if (p[1] != kTypeBye) return true;
    const size_t count = std::min<size_t>(p[0] & 0x1F, body / 4);
    for (size_t i = 0; i < count; ++i) ssrcs.push_back(Read32(p + 4 + 4 * i));
    return true;
  });
  return !ssrcs.empty();
}

std::vector<uint8_t> BuildRtcpReceiverReport(uint32_t senderSsrc, uint32_t sourceSsrc,
                                             uint32_t cumulativeLost, uint32_t extendedHighestSeq,
                                             uint32_t lsr, uint32_t dlsr) {
  std::vector<uint8_t> out;
  out.reserve(52);
  // RR with one report block.
  out.insert(out.end(), {0x81, kTypeRr, 0x00, 0x07});
  Put32(out, senderSsrc);
  Put32(out, sourceSsrc);
  const uint32_t lost = cumulativeLost > kMaxCumulativeLost ? kMaxCumulativeLost : cumulativeLost;
  Put32(out, lost);  // fraction lost 0 in the top byte
  Put32(out, extendedHighestSeq);
  Put32(out, 0);     // interarrival jitter
  Put32(out, lsr);
  Put32(out, dlsr);
  // SDES with one chunk: CNAME, then the end item and alignment.
  out.insert(out.end(), {0x81, kTypeSdes, 0x00, 0x04});
  Put32(out, senderSsrc);
  static const char kCname[] = "Tollvane";
  out.push_back(1);
  out.push_back(8);
  out.insert(out.end(), kCname, kCname + 8);
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<uint8_t> MakeRtpNatPacket() {
  std::vector<uint8_t> packet(12, 0);
  packet[0] = 0x80;
  return packet;
}

std::vector<uint8_t> MakeRtcpNatPacket() { return {0x80, kTypeRr, 0x00, 0x01, 0, 0, 0, 0}; }

}  // namespace rtsp
