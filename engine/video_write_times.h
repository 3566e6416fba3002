// The times a session writes its pictures with: each picture's camera time
// (its RTP time) is seen as it is queued, in arrival order, and placed when it
// leaves the 1.5 s write queue, so the clock's pace and, for a camera with
// B-frames, the pictures sent after it are known by then. Decoding times come
// from DecodeTimes, the written time line from VideoTimeline; the RTP clock's
// mapping (RtpClock) is the session's own, read at both moments.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/decode_times.h"
#include "engine/rtp_clock.h"
#include "engine/video_timeline.h"

namespace rtsp {

class VideoWriteTimes {
 public:
  struct Times {
    int64_t presentUs;  // presentation time, unix µs
    int64_t decodeUs;   // decoding time, rising, never after presentUs
    // The offset moved at this key frame: it opens a file, so no step
    // inside a file shows the move.
    bool newFile = false;
  };

  void Reset();

  // A picture as it is queued, in arrival order, after the clock was updated
  // with it: rtpTime is its extended RTP time; keyFrame: a decoder can start
  // at it.
  void Queue(const RtpClock& clock, int64_t rtpTime, int64_t arrivalUs, bool keyFrame);
  // The same pictures as they leave the queue, in the same order. queuedUs:
  // the clock's mapping of rtpTime when the picture was queued; opensFile:
  // whether the picture written at those times would open a file (the
  // writer knows; a correction of the offset waits for such a picture).
  using OpensFile = std::function<bool(const Times&)>;
  Times Release(const RtpClock& clock, int64_t rtpTime, int64_t queuedUs, int64_t arrivalUs,
                const OpensFile& opensFile = {});

  // Whether the clock's pace is known: the first picture waits for it.
  bool PaceJudged() const { return timeline_.paceJudged(); }
  // See VideoTimeline::CameraOffset.
  bool CameraOffset(int64_t& offsetUs) const { return timeline_.CameraOffset(offsetUs); }
  const VideoTimeline& timeline() const { return timeline_; }

 private:
  VideoTimeline timeline_;
  DecodeTimes decodeTimes_;
};

}  // namespace rtsp
