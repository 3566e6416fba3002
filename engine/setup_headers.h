// The two headers of a SETUP reply the session acts on (RFC 2326 12.37 and
// 12.39): "Session" with its id and time-out, and "Transport" with the
// camera's UDP ports, the interleaved channels and the SSRC.
#pragma once

#include <cstdint>
#include <string>

namespace rtsp {

struct SessionHeader {
  std::string id;          // first piece, trimmed, control characters removed
  int32_t timeoutSec = 0;  // "timeout=" value; 0 when absent, not a number or 0
};

// "12345678;timeout=30": the id, then any further ";"-separated parameter;
// "timeout=" is matched ignoring case. An empty value gives an empty id.
SessionHeader ParseSessionHeader(const std::string& value);

struct TransportHeader {
  bool hasServerPort = false;
  uint16_t serverRtpPort = 0;
  uint16_t serverRtcpPort = 0;  // the RTP port + 1 when the camera names only one
  bool hasInterleaved = false;
  uint8_t rtpChannel = 0;
  uint8_t rtcpChannel = 0;      // the RTP channel + 1 when the camera names only one
  bool hasSsrc = false;
  uint32_t ssrc = 0;
};

// Reads "server_port=", "interleaved=" and "ssrc=" pieces; numbers are the
// leading digits (saturated, not wrapped); the rest of the header is ignored.
TransportHeader ParseTransportHeader(const std::string& value);

}  // namespace rtsp
