// Maps one track's RTP timestamps onto the local wall clock. The anchor
// follows the earliest arrivals at once (network jitter only ever delays
// packets) and drifts later by at most 20 ms per 10 s when the camera's clock
// runs slow; a step of more than 3 s re-anchors.
#pragma once

#include <cstdint>

namespace rtsp {

// RTP ticks to µs, truncated toward zero; 128-bit and saturated, so a long
// session or an absurd clock rate from a camera's SDP cannot overflow. A
// rate below 1 counts as 90000.
int64_t RtpTicksToUs(int64_t ticks, int32_t clockRate);

class RtpClock {
 public:
  // started false, reanchorCount 0; a rate of 0 or less means 90000.
  void Reset(int clockRate);
  // Extends ts past 2^32 and corrects the anchor with the packet's arrival;
  // returns the extended timestamp.
  int64_t Update(uint32_t rtpTimestamp, int64_t arrivalUs);
  // The extended form of ts, changing nothing.
  int64_t Unwrap(uint32_t rtpTimestamp) const;
  // (rtpTime - anchorRtp) * 1e6 / clockRate + anchorUs + extraUs, truncated toward zero.
  int64_t ToUs(int64_t rtpTime, int64_t extraUs) const;

  int32_t clockRate = 90000;
  bool started = false;
  int64_t lastRtp = 0;
  int64_t anchorRtp = 0;
  int64_t anchorUs = 0;
  int64_t lateWindowStartUs = 0;  // current 10 s lateness window
  int64_t minLateUs = INT64_MAX;
  int64_t earlyWindowStartUs = 0; // current 1 s early-arrival window
  int64_t earliestUs = 0;         // most negative lateness in that window
  int64_t secondEarliestUs = 0;
  int32_t reanchorCount = 0;
};

}  // namespace rtsp
