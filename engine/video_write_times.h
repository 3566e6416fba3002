// The times a session writes its pictures with, in 90 kHz ticks since 1970
// UTC: each picture's camera time (its RTP time) is seen as it is queued, in
// arrival order, and placed when it leaves the 1.5 s write queue, so the
// envelope of the arrivals after it and, for a camera with B-frames, the
// pictures sent after it are known by then. Decoding times come from
// DecodeTimes, the written time line from VideoTimeline. Nothing passes
// through microseconds: a camera's step of 3000 ticks stays 3000.
#pragma once

#include <cstdint>

#include "engine/decode_times.h"
#include "engine/rtp_clock.h"
#include "engine/video_timeline.h"

namespace rtsp {

class VideoWriteTimes {
 public:
  struct Times {
    int64_t pts;  // presentation time, 90 kHz ticks since 1970
    int64_t dts;  // decoding time, rising, never after pts
  };

  void Reset();

  // A picture as it is queued, in arrival order: rtpTime is its extended
  // RTP time at the clock's rate; keyFrame: a decoder can start at it.
  void Queue(const RtpClock& clock, int64_t rtpTime, int64_t arrivalUs, bool keyFrame);
  // The same pictures as they leave the queue, in the same order.
  Times Release(const RtpClock& clock, int64_t rtpTime);

  // The written time (µs) of the instant plusUs after rtpTime on the
  // camera's clock, while pictures are placed by it: sound tied to the
  // video's clock by sender reports is written on the same time line.
  bool WrittenUsAt(const RtpClock& clock, int64_t rtpTime, int64_t plusUs, int64_t& writtenUs) const;
  // For tests: the rate applied to the last picture.
  double rate() const { return timeline_.rate(); }

 private:
  VideoTimeline timeline_;
  DecodeTimes decodeTimes_;
};

}  // namespace rtsp
