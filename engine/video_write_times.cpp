#include "engine/video_write_times.h"

namespace rtsp {

namespace {

// The camera's time at 90 kHz (video clocks are 90 kHz: exact).
int64_t CameraTicks(const RtpClock& clock, int64_t rtpTime) {
  const int32_t rate = clock.clockRate > 0 ? clock.clockRate : 90000;
  if (rate == 90000) return rtpTime;
  const __int128 t = static_cast<__int128>(rtpTime) * 90000;
  return static_cast<int64_t>(t >= 0 ? t / rate : -((-t + rate - 1) / rate));
}

}  // namespace

void VideoWriteTimes::Reset() {
  timeline_.Reset();
  decodeTimes_.Reset();
}

void VideoWriteTimes::Queue(const RtpClock& clock, int64_t rtpTime, int64_t arrivalUs,
                            bool keyFrame) {
  const int64_t camera = CameraTicks(clock, rtpTime);
  timeline_.Observe(camera, UsToTicks(arrivalUs));
  decodeTimes_.Observe(camera, keyFrame);
}

VideoWriteTimes::Times VideoWriteTimes::Release(const RtpClock& clock, int64_t rtpTime) {
  // The timeline places pictures in decoding order; a picture of a stream
  // with B-frames keeps its distance from its decoding time.
  const int64_t present = CameraTicks(clock, rtpTime);
  const int64_t reorder = present - decodeTimes_.Next(present);
  const int64_t dts = timeline_.Place(present - reorder);
  return {dts + reorder, dts};
}

bool VideoWriteTimes::WrittenUsAt(const RtpClock& clock, int64_t rtpTime, int64_t plusUs,
                                  int64_t& writtenUs) const {
  int64_t ticks = 0;
  if (!timeline_.WrittenAt(CameraTicks(clock, rtpTime) + UsToTicks(plusUs), ticks)) return false;
  writtenUs = TicksToUs(ticks);
  return true;
}

}  // namespace rtsp
