#include "engine/video_write_times.h"

namespace rtsp {

void VideoWriteTimes::Reset() {
  timeline_.Reset();
  decodeTimes_.Reset();
}

void VideoWriteTimes::Queue(const RtpClock& clock, int64_t rtpTime, int64_t arrivalUs,
                            bool keyFrame) {
  const int64_t cameraUs = RtpTicksToUs(rtpTime, clock.clockRate);
  timeline_.Observe(cameraUs, arrivalUs);
  decodeTimes_.Observe(cameraUs, keyFrame);
}

VideoWriteTimes::Times VideoWriteTimes::Release(const RtpClock& clock, int64_t rtpTime,
                                                int64_t queuedUs, int64_t arrivalUs,
                                                const OpensFile& opensFile) {
  // The timeline places pictures in decoding order by the camera's clock
  // (near their arrival, rising evenly whatever that clock does); a picture
  // of a stream with B-frames keeps its distance from its decoding time.
  const int64_t presentUs = RtpTicksToUs(rtpTime, clock.clockRate);
  const int64_t reorderUs = presentUs - decodeTimes_.Next(presentUs);
  std::function<bool(int64_t)> opens;
  if (opensFile) {
    opens = [&](int64_t decodeUs) { return opensFile({decodeUs + reorderUs, decodeUs, false}); };
  }
  const int64_t decodeUs =
      timeline_.Place(presentUs - reorderUs, clock.ToUs(rtpTime, 0) - reorderUs,
                      queuedUs - reorderUs, arrivalUs, opens);
  return {decodeUs + reorderUs, decodeUs, timeline_.offsetMoved()};
}

}  // namespace rtsp
