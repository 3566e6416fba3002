// RTCP (RFC 3550 6): the sender report and the BYE a camera sends, the
// receiver report with source description the session sends back every 5 s,
// and the two packets that open a NAT's UDP mapping towards the camera.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtsp {

struct RtcpSenderInfo {
  uint32_t ssrc = 0;
  uint64_t ntpTime = 0;  // seconds since 1900 in the high 32 bits, fraction in the low
  uint32_t rtpTimestamp = 0;
};

// Walks a compound packet and reads the first SR with a body of at least
// 24 bytes; false when there is none or a packet runs past the end.
bool ParseRtcpSenderReport(const uint8_t* data, size_t length, RtcpSenderInfo& out);

// The SSRCs that the BYE packets (RFC 3550 6.6) of a compound packet say
// are leaving, in order; false when there are none. A BYE whose source
// count runs past its length gives the SSRCs that fit.
bool ParseRtcpBye(const uint8_t* data, size_t length, std::vector<uint32_t>& ssrcs);

// RR (one report block) + SDES with CNAME "Tollvane": 52 bytes. The
// cumulative loss is a signed 24-bit field (RFC 3550 6.4.1), so it is
// clamped at 0x7FFFFF. lsr: middle 32 bits of the last SR's NTP time;
// dlsr: delay since it in 1/65536 s; both 0 before any SR.
std::vector<uint8_t> BuildRtcpReceiverReport(uint32_t senderSsrc, uint32_t sourceSsrc,
                                             uint32_t cumulativeLost, uint32_t extendedHighestSeq,
                                             uint32_t lsr, uint32_t dlsr);

// Version 2, payload type 0, all else zero: 12 bytes sent once from the RTP port.
std::vector<uint8_t> MakeRtpNatPacket();
// An empty RR with SSRC 0: 8 bytes sent once from the RTCP port.
std::vector<uint8_t> MakeRtcpNatPacket();

}  // namespace rtsp
