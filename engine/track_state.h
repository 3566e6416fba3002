// One media track of an RTSP session: the SDP section chosen for it, where
// its packets come from (UDP ports or interleaved channels), which of them
// are the camera's stream (source check), their reordering,
// its RTP clock and what its RTCP sender reports said.
#pragma once

#include <cstdint>
#include <string>

#include "engine/av_sync.h"
#include "engine/rtp_clock.h"
#include "engine/rtp_reorder.h"
#include "engine/rtp_source_check.h"
#include "engine/sdp.h"
#include "foundation/tcp.h"

namespace rtsp {

constexpr uint64_t kReorderPackets = 256;
constexpr uint64_t kReorderHoldMs = 150;

struct TrackState {
  explicit TrackState(const char* trackName) : name(trackName) {}

  bool active = false;       // chosen and in use
  std::string name;          // "video" or "audio", for log texts
  SdpMedia media;            // the SDP section chosen for the track
  std::string controlUrl;    // where SETUP goes
  Socket rtpSocket = kInvalidSocket;   // UDP only
  Socket rtcpSocket = kInvalidSocket;
  uint16_t clientRtpPort = 0;          // RTCP is one above
  uint16_t serverRtpPort = 0;          // 0: the camera named none, nothing is sent there
  uint16_t serverRtcpPort = 0;
  uint8_t rtpChannel = 0;              // TCP only
  uint8_t rtcpChannel = 1;
  RtpSourceCheck source;               // sorts out strays in front of reorder
  RtpReorderBuffer reorder{kReorderPackets, kReorderHoldMs};
  RtpClock clock;
  // The camera's SSRC for this track: named in SETUP, then the stream's.
  uint32_t ssrc = 0;
  bool ssrcKnown = false;
  SenderReportState sr;
  uint64_t lastPacketTick = 0;         // arrival of the last accepted RTP packet
  uint64_t lastReportedLost = 0;       // lostTotal at the last loss report
};

}  // namespace rtsp
