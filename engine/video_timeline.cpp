#include "engine/video_timeline.h"

#include <algorithm>

namespace rtsp {

namespace {

constexpr int64_t kLongestSpacingUs = 1000000;  // a longer pause counts as this
constexpr int64_t kDefaultIntervalUs = 40000;   // until arrivals tell (25 fps)
constexpr size_t kSpacingsToTrust = 8;          // arrivals needed before their spacing is used
constexpr int64_t kSmallestGapUs = 1000;
constexpr int64_t kLargestGapUs = 20000;
// The camera's time may lie this far after the arrival (its clock's anchor
// follows earlier arrivals only once a second); later is a clock running ahead.
constexpr int64_t kAheadToleranceUs = 50000;
// A step back this small is the clock's own correction: the frame waits just
// behind the previous one for the camera's time to move on.
constexpr int64_t kSmallStepBackUs = 60000;
// Farther than this, the camera's time is jumped to: a pause in the file is
// better than many seconds played fast.
constexpr int64_t kLongestWalkUs = 500000;
constexpr int64_t kLongestHoldUs = 2000000;

// |a - b| without overflow for any two values.
uint64_t Distance(int64_t a, int64_t b) {
  return a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
               : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

}  // namespace

void VideoTimeline::Reset() { *this = VideoTimeline(); }

int64_t VideoTimeline::UsualIntervalUs() const {
  if (spacingCount_ < kSpacingsToTrust) return kDefaultIntervalUs;
  int64_t sum = 0;
  for (size_t i = 0; i < spacingCount_; ++i) sum += spacings_[i];
  return sum / static_cast<int64_t>(spacingCount_);
}

int64_t VideoTimeline::Place(int64_t mappedUs, int64_t queuedUs, int64_t arrivalUs) {
  const auto near = [arrivalUs](int64_t t) {
    return Distance(t, arrivalUs) <= static_cast<uint64_t>(kMaxOffsetUs);
  };
  // The camera's time: as mapped now, else as mapped when queued (before a
  // jump re-anchored the clock). A clock whose pace disagrees with the
  // arrivals is no guide to the frames' spacing, however near the arrival
  // its anchor keeps it.
  const bool byCamera = (near(mappedUs) || near(queuedUs)) && !pace_.offPace();
  const int64_t camera = near(mappedUs) ? mappedUs : near(queuedUs) ? queuedUs : arrivalUs;

  if (!started_) {
    started_ = true;
    lastArrivalUs_ = arrivalUs;
    if (!byCamera) ++arrivalPlaced_;
    lastUs_ = byCamera ? std::min(camera, arrivalUs) : arrivalUs;
    lagUs_ = arrivalUs - lastUs_;
    return lastUs_;
  }

  if (arrivalUs > lastArrivalUs_) {
    spacings_[nextSpacing_] = std::min(arrivalUs - lastArrivalUs_, kLongestSpacingUs);
    nextSpacing_ = (nextSpacing_ + 1) % spacings_.size();
    spacingCount_ = std::min(spacingCount_ + 1, spacings_.size());
  }
  lastArrivalUs_ = arrivalUs;
  const int64_t interval = std::max(UsualIntervalUs(), kSmallestGapUs);
  // Frames never come closer than half their usual spacing (20 ms at most).
  const int64_t gap = std::clamp(interval / 2, kSmallestGapUs, kLargestGapUs);

  const bool inTime = byCamera && camera <= arrivalUs + kAheadToleranceUs;
  int64_t t;
  // Back from arrival-based times, the camera's time is walked towards by a
  // quarter spacing a frame rather than jumped to, unless it is far off.
  const int64_t walkTo = lastUs_ + interval + interval / 4;
  const bool walk = byArrival_ && camera > walkTo && camera - walkTo <= kLongestWalkUs;
  if (inTime && camera >= lastUs_ + gap && !walk) {
    // The camera's clock moves on and does not run ahead of the arrivals:
    // its time is used as it is.
    t = camera;
    byArrival_ = false;
  } else if (inTime && walk) {
    ++arrivalPlaced_;
    t = walkTo;
  } else if (inTime && camera >= lastUs_ - kSmallStepBackUs) {
    t = lastUs_ + gap;  // the clock corrected itself a little
  } else {
    ++arrivalPlaced_;
    if (arrivalUs < lastUs_ - kMaxOffsetUs) {
      t = camera;  // our own wall clock stepped back; the writer joins on
      byArrival_ = false;
    } else {
      // One usual spacing on, drawn an eighth of the way towards the arrival
      // but by at most a quarter spacing: the pace follows the arrivals
      // without their jitter and bursts, and the file lasts as long as its
      // frames. The distance the frames had from their arrivals before (a
      // clock drifting until its pace was known, or the usual network delay)
      // is kept (up to 2 s, well within the 3 s a time may lie from its
      // arrival) and given up by only 0.25 % of the time, so no file is
      // stretched or squeezed by more than that to catch up.
      const int64_t predicted = lastUs_ + interval;
      if (!byArrival_) {
        byArrival_ = true;
        heldUs_ = std::clamp(-lagUs_, -kLongestHoldUs, kAheadToleranceUs);
      } else {
        const int64_t giveUp = std::max<int64_t>(interval / 400, 1);
        heldUs_ = std::clamp<int64_t>(0, heldUs_ - giveUp, heldUs_ + giveUp);
      }
      const int64_t pull =
          std::clamp((arrivalUs + heldUs_ - predicted) / 8, -interval / 4, interval / 4);
      t = std::min(predicted + pull, arrivalUs + kAheadToleranceUs);
      t = std::max(t, lastUs_ + gap);
      if (arrivalUs - t > kMaxOffsetUs) t = arrivalUs;  // after a long pause
    }
  }
  lastUs_ = t;
  NoteLag(arrivalUs - t);
  return t;
}

void VideoTimeline::NoteLag(int64_t lagUs) {
  // A sixteenth of each frame's lag: one late frame moves it little.
  if (Distance(lagUs, lagUs_) > static_cast<uint64_t>(kMaxOffsetUs)) {
    lagUs_ = lagUs;
  } else {
    lagUs_ += (lagUs - lagUs_) / 16;
  }
}

}  // namespace rtsp
