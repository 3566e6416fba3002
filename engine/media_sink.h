// The interface through which a running session hands its media on: the
// recorder's hub, live previews and event frame histories implement it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtsp {

struct StreamInfo {
  int32_t videoCodec = 1;  // 1 H.264, 2 H.265 (kVideoCodecH264/H265)
  bool hasAudio = false;   // OnAudio calls will follow
};

// Calls come on the recorder's worker thread (and OnStreamStart also from the
// thread that adds a sink to a hub mid-stream). The data pointers are valid
// only during the call: a sink copies what it keeps and returns quickly.
class MediaSink {
 public:
  virtual ~MediaSink() = default;
  // A session started playing; comes before any media of that session.
  virtual void OnStreamStart(const StreamInfo& info) = 0;
  // One access unit in Annex B form (4-byte start codes, parameter sets before
  // key frames); timeUs is its capture time in microseconds since 1970 UTC.
  virtual void OnVideo(const uint8_t* data, size_t size, bool keyFrame, bool damaged,
                       int64_t timeUs) = 0;
  // One AAC frame with its 7-byte ADTS header; timeUs as for video.
  virtual void OnAudio(const uint8_t* data, size_t size, int64_t timeUs) = 0;
  // The session ended (its file is already closed).
  virtual void OnStreamEnd() = 0;
};

}  // namespace rtsp
