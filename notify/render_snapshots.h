// Still pictures of chosen moments from a clip of a frame history: the clip
// is decoded with a decoder of its own and the first picture at or after
// each requested time is encoded as a JPEG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "notify/frame_history.h"

namespace rtsp {

struct SnapshotImage {
  int64_t requestedTimeUs = 0;  // the requested time it answers
  int64_t frameTimeUs = 0;      // capture time of the picture used
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> jpeg;
};

// width x height is the box the pictures are scaled to touch (keeping their
// display shape); 0 or less in either keeps the picture's own size. quality
// 1..100. With preferHardware a VA-API attempt comes first and a software
// attempt follows when it fails. Each requested time gets the first picture
// at or after it; a picture already used for an earlier time is not repeated,
// and times after the clip's last picture get nothing. False when the clip is
// empty, of an unknown codec, no requested time has a picture (61171), or
// decoding or encoding failed; the error text keeps a failed attempt's
// message even when a later attempt succeeds.
bool RenderSnapshots(const FrameClip& clip, const std::vector<int64_t>& requestedTimesUs,
                     int32_t width, int32_t height, int32_t quality, bool preferHardware,
                     std::vector<SnapshotImage>& images, std::string& error);

}  // namespace rtsp
