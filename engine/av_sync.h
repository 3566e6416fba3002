// Placing audio on the video's time line with RTCP sender reports
// (RFC 3550 6.4.1). Each track's reports map its RTP clock to the camera's
// NTP clock; once both tracks have sent consistent reports, an audio
// sample's NTP time is carried onto the video's RTP time line, so audio and
// video keep the offset the camera captured them with, whatever delays the
// network added to either track. Until then, and whenever the two mappings
// disagree by more than a second, audio is placed by its arrival time.
#pragma once

#include <cstdint>

#include "engine/rtcp.h"
#include "engine/rtp_clock.h"

namespace rtsp {

// A report whose NTP time drifts by more than this against its RTP time
// restarts the track's count of consistent reports.
constexpr int64_t kSrToleranceUs = 15000;
// Reports and arrival times further apart than this: the camera's NTP clock
// is not trusted, arrival times are used.
constexpr int64_t kSrMaxCorrectionUs = 1000000;

struct SenderReportState {
  uint32_t srNtpMiddle = 0;      // middle 32 bits of the last SR's NTP time (LSR of our RR)
  uint64_t srArrivalTick = 0;    // TickMs when it arrived (for DLSR)
  bool srSeen = false;
  int64_t srNtpUs = 0;           // its NTP time in µs (NTP epoch; only differences count)
  int64_t srRtpTime = 0;         // its RTP time, extended by the track's clock
  int32_t consistentSrCount = 0;
};

// Takes one sender report of a track. Returns true when it was the track's
// first usable report (the caller logs that once).
bool NoteSenderReport(SenderReportState& sr, const RtcpSenderInfo& info, uint64_t arrivalTick,
                      const RtpClock& clock);

// Both tracks have sent at least two consistent reports and video has started.
bool SenderReportsUsable(const SenderReportState& videoSr, const SenderReportState& audioSr,
                         const RtpClock& videoClock);

// Audio time t (audio clock units) + subUs by the sender reports, on the video
// clock's wall-clock mapping. False when the reports are not usable.
bool AudioTimeBySenderReport(const RtpClock& videoClock, const SenderReportState& videoSr,
                             const RtpClock& audioClock, const SenderReportState& audioSr,
                             int64_t t, int64_t subUs, int64_t& out);

// The capture time of an audio frame: by sender report when usable and within
// a second of the arrival-based time, else by arrival.
int64_t AudioCaptureUs(const RtpClock& videoClock, const SenderReportState& videoSr,
                       const RtpClock& audioClock, const SenderReportState& audioSr, int64_t t,
                       int64_t subUs);
// The same, and whether it came from the sender reports: then it lies on the
// video clock's mapping, and audio written beside video placed by its own
// offset (VideoTimeline) moves with that offset instead.
int64_t AudioCaptureUs(const RtpClock& videoClock, const SenderReportState& videoSr,
                       const RtpClock& audioClock, const SenderReportState& audioSr, int64_t t,
                       int64_t subUs, bool& byReport);

}  // namespace rtsp
