// One coded video picture as the depacketiser hands it on.
#pragma once

#include <cstdint>
#include <vector>

namespace rtsp {

// Video codec numbers used across the engine (stream info, depacketiser,
// frame clips).
enum VideoCodec : int32_t { kVideoCodecH264 = 1, kVideoCodecH265 = 2 };

// Annex B form with 4-byte start codes: an access unit delimiter, then for key
// frames the stored parameter sets the unit did not carry itself, then the
// unit's own NAL units.
struct AccessUnit {
  std::vector<uint8_t> data;
  uint32_t rtpTimestamp = 0;
  int64_t arrivalUs = 0;  // arrival of the packet that opened the unit
  bool keyFrame = false;  // H.264 IDR, H.265 IRAP
  // The unit carries a recovery point SEI: with intra refresh a decoder can
  // start here though no key frame ever comes. Such a unit also carries the
  // stored parameter sets, like a key frame.
  bool recoveryPoint = false;
  // A packet was lost in front of a packet of this unit, a fragment came
  // without its start, an aggregation packet was malformed, or the unit before
  // was dropped for size.
  bool damaged = false;
};

}  // namespace rtsp
