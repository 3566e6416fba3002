// One received RTP packet (RFC 3550 5.1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtsp {

struct RtpPacket {
  std::vector<uint8_t> data;  // the whole datagram or interleaved frame, owned
  size_t payloadOffset = 0;
  size_t payloadSize = 0;     // padding removed
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t payloadType = 0;    // 7 bits
  bool marker = false;
  int64_t arrivalUs = 0;      // NowUs when the datagram was read
  uint64_t arrivalTickMs = 0; // TickMs when the receive loop read it

  // Checks data (version 2; CSRC list, extension and padding inside the
  // packet; a padding count of 0 is invalid) and fills the header fields,
  // payloadOffset and payloadSize. An empty payload is allowed.
  bool Parse();
  const uint8_t* Payload() const { return data.data() + payloadOffset; }
};

}  // namespace rtsp
