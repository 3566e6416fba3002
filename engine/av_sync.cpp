#include "engine/av_sync.h"

namespace rtsp {

namespace {

int64_t NtpToUs(uint64_t ntp) {
  const uint64_t seconds = ntp >> 32;
  const uint64_t fraction = ntp & 0xFFFFFFFFu;
  return static_cast<int64_t>(seconds * 1000000 + ((fraction * 1000000) >> 32));
}

int64_t Distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

bool NoteSenderReport(SenderReportState& sr, const RtcpSenderInfo& info, uint64_t arrivalTick,
                      const RtpClock& clock) {
  sr.srNtpMiddle = static_cast<uint32_t>(info.ntpTime >> 16);
  sr.srArrivalTick = arrivalTick;
  if (info.ntpTime == 0 || !clock.started) return false;
  const int64_t ext = clock.Unwrap(info.rtpTimestamp);
  const int64_t ntpUs = NtpToUs(info.ntpTime);
  const bool first = !sr.srSeen;
  if (sr.srSeen) {
    const int64_t deviation = ntpUs + RtpTicksToUs(sr.srRtpTime - ext, clock.clockRate) - sr.srNtpUs;
    if (deviation >= -kSrToleranceUs && deviation <= kSrToleranceUs) {
      ++sr.consistentSrCount;
    } else {
      sr.consistentSrCount = 0;
    }
  }
  sr.srNtpUs = ntpUs;
  sr.srRtpTime = ext;
  sr.srSeen = true;
  return first;
}

bool SenderReportsUsable(const SenderReportState& videoSr, const SenderReportState& audioSr,
                         const RtpClock& videoClock) {
  return videoSr.consistentSrCount >= 2 && audioSr.consistentSrCount >= 2 && videoClock.started;
}

bool AudioTimeBySenderReport(const RtpClock& videoClock, const SenderReportState& videoSr,
                             const RtpClock& audioClock, const SenderReportState& audioSr,
                             int64_t t, int64_t subUs, int64_t& out) {
  if (!SenderReportsUsable(videoSr, audioSr, videoClock)) return false;
  // The sample's NTP time, as an offset from the video report's NTP time,
  // placed on the video clock's wall-clock mapping.
  const int64_t offsetUs =
      audioSr.srNtpUs + subUs + RtpTicksToUs(t - audioSr.srRtpTime, audioClock.clockRate) -
      videoSr.srNtpUs;
  out = videoClock.ToUs(videoSr.srRtpTime, offsetUs);
  return true;
}

int64_t AudioCaptureUs(const RtpClock& videoClock, const SenderReportState& videoSr,
                       const RtpClock& audioClock, const SenderReportState& audioSr, int64_t t,
                       int64_t subUs) {
  bool byReport = false;
  return AudioCaptureUs(videoClock, videoSr, audioClock, audioSr, t, subUs, byReport);
}

int64_t AudioCaptureUs(const RtpClock& videoClock, const SenderReportState& videoSr,
                       const RtpClock& audioClock, const SenderReportState& audioSr, int64_t t,
                       int64_t subUs, bool& byReport) {
  const int64_t byArrival = audioClock.ToUs(t, subUs);
  int64_t reportUs = 0;
  byReport = AudioTimeBySenderReport(videoClock, videoSr, audioClock, audioSr, t, subUs, reportUs) &&
             Distance(reportUs, byArrival) <= kSrMaxCorrectionUs;
  return byReport ? reportUs : byArrival;
}

}  // namespace rtsp
