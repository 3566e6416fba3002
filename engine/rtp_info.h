// The RTP-Info header of a PLAY reply (RFC 2326 12.33): for each stream its
// URL and the sequence number and RTP time of the first packet the camera
// sends after PLAY, e.g.
//   RTP-Info: url=rtsp://cam/live/trackID=0;seq=9810;rtptime=3450012,
//             url=rtsp://cam/live/trackID=1;seq=2205;rtptime=1176
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtsp {

struct RtpInfoStream {
  std::string url;
  bool hasSeq = false;
  uint16_t seq = 0;
  bool hasRtpTime = false;
  uint32_t rtpTime = 0;
};

// Streams are separated by "," and parameters by ";" (names in any case);
// a "," or ";" inside a URL stays part of it as long as what follows is not
// a parameter. A seq above 65535 or without digits is left out.
std::vector<RtpInfoStream> ParseRtpInfo(const std::string& value);

// The first number the camera announced for the track it set up at
// controlUrl: the stream whose URL names the same path (cameras add or drop
// the host, the port or a trailing "/", or give the path relative to the
// base), else the only stream when the session has only one track. False
// when no stream fits or the one that fits has no seq.
bool RtpInfoSeqFor(const std::vector<RtpInfoStream>& streams, const std::string& controlUrl,
                   size_t tracks, uint16_t& seq);

}  // namespace rtsp
