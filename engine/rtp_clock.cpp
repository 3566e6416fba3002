#include "engine/rtp_clock.h"

#include <algorithm>
#include <climits>

namespace rtsp {

namespace {

constexpr int64_t kReanchorUs = 3000000;
constexpr int64_t kEarlyWindowUs = 1000000;
constexpr int64_t kLateWindowUs = 10000000;
constexpr int64_t kLateThresholdUs = 100000;
constexpr int64_t kLateStepUs = 20000;

int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

int64_t RtpTicksToUs(int64_t ticks, int32_t clockRate) {
  if (clockRate < 1) clockRate = 90000;
  const __int128 us = static_cast<__int128>(ticks) * 1000000 / clockRate;
  if (us > INT64_MAX) return INT64_MAX;
  if (us < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(us);
}

void RtpClock::Reset(int rate) {
  clockRate = rate > 0 ? rate : 90000;
  started = false;
  reanchorCount = 0;
}

int64_t RtpClock::Unwrap(uint32_t ts) const {
  if (!started) return ts;
  return lastRtp + static_cast<int32_t>(ts - static_cast<uint32_t>(lastRtp));
}

int64_t RtpClock::Update(uint32_t ts, int64_t arrivalUs) {
  if (!started) {
    lastRtp = anchorRtp = ts;
    anchorUs = lateWindowStartUs = earlyWindowStartUs = arrivalUs;
    minLateUs = INT64_MAX;
    earliestUs = secondEarliestUs = 0;
    started = true;
    return lastRtp;
  }
  lastRtp = Unwrap(ts);
  int64_t late = SaturatingSub(SaturatingSub(arrivalUs, RtpTicksToUs(lastRtp - anchorRtp, clockRate)), anchorUs);
  if (late < -kReanchorUs || late > kReanchorUs) {
    anchorRtp = lastRtp;
    anchorUs = lateWindowStartUs = earlyWindowStartUs = arrivalUs;
    minLateUs = INT64_MAX;
    earliestUs = secondEarliestUs = 0;
    ++reanchorCount;
    return lastRtp;
  }
  if (late < 0) {
    if (late < earliestUs) {
      secondEarliestUs = earliestUs;
      earliestUs = late;
    } else if (late < secondEarliestUs) {
      secondEarliestUs = late;
    }
    late = 0;
  }
  if (arrivalUs - earlyWindowStartUs >= kEarlyWindowUs) {
    // The second earliest, so one early outlier moves nothing.
    anchorUs += secondEarliestUs;
    earlyWindowStartUs = arrivalUs;
    earliestUs = secondEarliestUs = 0;
  }
  minLateUs = std::min(minLateUs, late);
  if (arrivalUs - lateWindowStartUs >= kLateWindowUs) {
    if (minLateUs > kLateThresholdUs) anchorUs += std::min(kLateStepUs, minLateUs - 50000);
    lateWindowStartUs = arrivalUs;
    minLateUs = INT64_MAX;
  }
  return lastRtp;
}

int64_t RtpClock::ToUs(int64_t rtpTime, int64_t extraUs) const {
  return RtpTicksToUs(rtpTime - anchorRtp, clockRate) + anchorUs + extraUs;
}

}  // namespace rtsp
