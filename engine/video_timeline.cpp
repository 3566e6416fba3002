#include "engine/video_timeline.h"

#include <algorithm>
#include <cstdint>

namespace rtsp {

namespace {

constexpr int64_t kLongestSpacingUs = 1000000;  // a longer pause counts as this
constexpr int64_t kDefaultIntervalUs = 40000;   // until arrivals tell (25 fps)
constexpr size_t kSpacingsToTrust = 8;          // arrivals needed before their spacing is used
constexpr int64_t kSmallestGapUs = 1000;
constexpr int64_t kLargestGapUs = 20000;
// A time placed by arrival may lie this far after the arrival.
constexpr int64_t kAheadToleranceUs = 50000;
// A camera time may lie this far after the arrival: the mapping follows
// earlier arrivals only once a second, and the offset follows the mapping
// only past the correction band. Later is a clock running ahead.
constexpr int64_t kCameraAheadUs = VideoTimeline::kCorrectionBandUs + kAheadToleranceUs;
constexpr int64_t kLongestHoldUs = 2000000;

// |a - b| without overflow for any two values.
uint64_t Distance(int64_t a, int64_t b) {
  return a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
               : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

}  // namespace

void VideoTimeline::Reset() { *this = VideoTimeline(); }

void VideoTimeline::Observe(int64_t cameraUs, int64_t arrivalUs) {
  pace_.Observe(cameraUs, arrivalUs);
  queuedArrivals_[observed_ % queuedArrivals_.size()] = arrivalUs;
  queuedCameraUs_[observed_ % queuedCameraUs_.size()] = cameraUs;
  ++observed_;
}

int64_t VideoTimeline::LatestForQueued(int64_t arrivalUs, int64_t step) const {
  int64_t latest = arrivalUs;
  // placed_ already counts the frame at hand; older arrivals than the
  // ring holds are skipped.
  const uint64_t size = queuedArrivals_.size();
  const uint64_t first = std::max<uint64_t>(placed_, observed_ > size ? observed_ - size : 0);
  for (uint64_t j = first; j < observed_; ++j) {
    int64_t ahead = 0, t = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(j - placed_ + 1), step, &ahead) ||
        __builtin_sub_overflow(queuedArrivals_[j % size], ahead, &t)) {
      continue;
    }
    latest = std::min(latest, t);
  }
  return std::max(latest, arrivalUs - kLongestHoldUs);
}

int64_t VideoTimeline::ArrivalStepUs(int64_t interval) const {
  // The mean spacings of eight frames over the last 128 queued, at three
  // fifths up: averaging eight evens jitter out, and the ones around a
  // burst, short, are left out even when the burst is as long as the run
  // of frames before it (the first seconds of an encoder that started
  // behind).
  constexpr uint64_t kRun = 8, kSamples = 120;
  if (observed_ < kRun + kSpacingsToTrust) return interval;
  const uint64_t size = queuedArrivals_.size();
  const uint64_t count = std::min(observed_ - kRun, kSamples);
  std::array<int64_t, kSamples> means;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t j = observed_ - 1 - i;
    int64_t span = 0;
    if (__builtin_sub_overflow(queuedArrivals_[j % size], queuedArrivals_[(j - kRun) % size],
                               &span)) {
      span = 0;
    }
    means[i] = span / static_cast<int64_t>(kRun);
  }
  const auto middle = means.begin() + static_cast<std::ptrdiff_t>(count * 3 / 5);
  std::nth_element(means.begin(), middle, means.begin() + static_cast<std::ptrdiff_t>(count));
  const int64_t mean = *middle;
  if (mean <= 0) return interval;
  // Whole rates and the 1000/1001 ones of 24, 30 and 60, each period rounded
  // up so no step is shorter than the player's slot.
  int64_t step = mean;
  uint64_t nearest = static_cast<uint64_t>(mean / 50);  // within 2 %
  const auto consider = [&](int64_t period) {
    if (Distance(period, mean) <= nearest) {
      nearest = Distance(period, mean);
      step = period;
    }
  };
  for (int64_t fps = 1; fps <= 60; ++fps) consider((1000000 + fps - 1) / fps);
  for (int64_t fps : {24, 30, 60}) consider((1001000 + fps - 1) / fps);
  return std::max(step, kSmallestGapUs);
}

bool VideoTimeline::UsualCameraStepUs(int64_t& stepUs) const {
  const size_t n = std::min(cameraStepCount_, cameraSteps_.size());
  if (n < 4) return false;
  std::array<int64_t, 8> steps = cameraSteps_;
  const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(steps.begin(), middle, steps.begin() + static_cast<std::ptrdiff_t>(n));
  stepUs = *middle;
  return true;
}

int64_t VideoTimeline::LeastOffsetForQueued() const {
  // placed_ already counts the frame at hand.
  const uint64_t size = queuedArrivals_.size();
  const uint64_t first = std::max<uint64_t>(placed_ - 1, observed_ > size ? observed_ - size : 0);
  int64_t least = INT64_MIN;
  for (uint64_t j = first; j < observed_; ++j) {
    int64_t delay = 0, offset = 0;
    if (__builtin_sub_overflow(queuedArrivals_[j % size], queuedCameraUs_[j % size], &delay) ||
        __builtin_sub_overflow(delay, kMaxOffsetUs, &offset)) {
      continue;
    }
    least = std::max(least, offset);
  }
  return least;
}

int64_t VideoTimeline::UsualIntervalUs() const {
  if (spacingCount_ < kSpacingsToTrust) return kDefaultIntervalUs;
  int64_t sum = 0;
  for (size_t i = 0; i < spacingCount_; ++i) sum += spacings_[i];
  return sum / static_cast<int64_t>(spacingCount_);
}

bool VideoTimeline::CameraOffset(int64_t& offsetUs) const {
  if (!started_ || byArrival_) return false;
  offsetUs = offsetUs_;
  return true;
}

int64_t VideoTimeline::Place(int64_t cameraUs, int64_t mappedUs, int64_t queuedUs,
                             int64_t arrivalUs, const std::function<bool(int64_t)>& opensFile) {
  const auto near = [arrivalUs](int64_t t) {
    return Distance(t, arrivalUs) <= static_cast<uint64_t>(kMaxOffsetUs);
  };
  // Where the camera's clock puts this frame at the earliest: the mapping,
  // unless the least-delayed frames seen so far show it was taken from late
  // ones (an encoder that starts behind and catches up, a delay that has
  // dropped while the mapping waits for its next update). A frame that came
  // late may lie further than kMaxOffsetUs after that (a backlog's first
  // frames): the edge still holds for it, up to the farthest a clock may
  // step back before the pace starts over.
  const auto earliest = [&]() {
    int64_t leastDelayed = 0;
    if (!pace_.LeastDelayedOffset(leastDelayed)) return mappedUs;
    int64_t edge = 0;
    if (__builtin_sub_overflow(cameraUs, leastDelayed, &edge) ||
        Distance(edge, arrivalUs) > static_cast<uint64_t>(kMaxOffsetUs + ClockPace::kJumpBackUs)) {
      return mappedUs;
    }
    return std::min(mappedUs, edge);
  };
  // How far that lies from the offset when it is set.
  const auto setOffset = [&](int64_t t) {
    offsetUs_ = t - cameraUs;
    mappingBiasUs_ = near(mappedUs) ? earliest() - t : 0;
  };

  ++placed_;
  offsetMoved_ = false;
  if (!started_) {
    started_ = true;
    lastArrivalUs_ = arrivalUs;
    lastCameraUs_ = cameraUs;
    // The clock as it is now: its corrections of the last 1.5 s apply, and
    // nothing was written before that could show them as a step.
    const bool byCamera = (near(mappedUs) || near(queuedUs)) && !pace_.offPace();
    const int64_t camera = near(mappedUs) ? earliest() : near(queuedUs) ? queuedUs : arrivalUs;
    if (!byCamera) ++arrivalPlaced_;
    byArrival_ = !byCamera;
    // By the camera, at the least-delayed frames' offset, but no frame
    // still queued (late ones a backlog was sent after) so early that it
    // lies too far before its arrival.
    int64_t first = std::min(camera, arrivalUs);
    int64_t least = 0;
    if (byCamera && !__builtin_add_overflow(cameraUs, LeastOffsetForQueued(), &least) &&
        near(least)) {
      first = std::max(first, least);
    }
    lastUs_ = byCamera ? first : LatestForQueued(arrivalUs, ArrivalStepUs(kDefaultIntervalUs));
    lagUs_ = arrivalUs - lastUs_;
    setOffset(lastUs_);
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

  const int64_t lastOffsetUs = offsetUs_;
  int64_t step = 0;
  const bool stepKnown = !__builtin_sub_overflow(cameraUs, lastCameraUs_, &step);
  lastCameraUs_ = cameraUs;
  // The camera's usual step, before this one counts: a jump ahead is far
  // beyond it, a backlog sent in a burst is not.
  int64_t usualStep = interval;
  const bool usualStepKnown = UsualCameraStepUs(usualStep);
  if (stepKnown && step > 0) {
    cameraSteps_[cameraStepCount_ % cameraSteps_.size()] = step;
    ++cameraStepCount_;
  }
  if (!usualStepKnown) usualStep = interval;

  int64_t t = 0;
  bool byCamera = false;
  if (stepKnown && !pace_.offPace() && step >= gap && step <= kMaxOffsetUs) {
    // The camera's clock moves on: its step is kept. The mapping's
    // corrections since the offset was set are followed once they leave the
    // band, whole, at a frame that opens a file (a player counting in frames
    // stumbles on a step inside a file that is not the camera's).
    // Whether the frame opens a file is asked at its time as it stands (the
    // writer's own rule); it then opens one at the corrected time, even one
    // a correction back brings within the file's length.
    bool corrected = false;
    if (near(mappedUs) && opensFile) {
      const int64_t error = earliest() - cameraUs - offsetUs_ - mappingBiasUs_;
      int64_t moved = 0;
      if (Distance(error, 0) > static_cast<uint64_t>(kCorrectionBandUs) &&
          !__builtin_add_overflow(cameraUs + offsetUs_, error, &moved) && near(moved) &&
          opensFile(cameraUs + offsetUs_)) {
        offsetUs_ += error;
        corrected = true;
      }
    }
    t = cameraUs + offsetUs_;
    // A time after the arrival: with the camera's usual step, the offset was
    // taken from pictures that came late (an encoder slow to start, a delay
    // that has dropped since, a backlog sent in a burst); a step far beyond
    // the camera's own usual one is its clock running ahead.
    const bool ahead = t > arrivalUs + kCameraAheadUs &&
                       (step > 2 * usualStep || t - arrivalUs > kMaxOffsetUs);
    byCamera = (t >= lastUs_ + gap || corrected) && !ahead && arrivalUs - t <= kMaxOffsetUs;
  }
  offsetMoved_ = byCamera && offsetUs_ != lastOffsetUs;
  if (byCamera) {
    byArrival_ = false;
  } else {
    ++arrivalPlaced_;
    t = PlaceByArrival(interval, ArrivalStepUs(interval), gap, mappedUs, queuedUs, arrivalUs);
    // Back on the camera's clock, frames go on from here at its spacing.
    setOffset(t);
  }
  lastUs_ = t;
  NoteLag(arrivalUs - t);
  return t;
}

int64_t VideoTimeline::PlaceByArrival(int64_t interval, int64_t step, int64_t gap,
                                      int64_t mappedUs, int64_t queuedUs, int64_t arrivalUs) {
  const auto near = [arrivalUs](int64_t t) {
    return Distance(t, arrivalUs) <= static_cast<uint64_t>(kMaxOffsetUs);
  };
  if (arrivalUs < lastUs_ - kMaxOffsetUs) {
    // Our own wall clock stepped back; the writer joins on.
    byArrival_ = false;
    return near(mappedUs) ? mappedUs : near(queuedUs) ? queuedUs : arrivalUs;
  }
  // One usual spacing on, drawn an eighth of the way towards a later
  // arrival but by at most a quarter spacing: the pace follows the arrivals
  // without their jitter, and the file lasts as long as its frames. A frame
  // is never drawn earlier: a step shorter than the usual one can put two
  // frames in one slot of a player counting in frames, so frames that come
  // closer (jitter, a burst) are placed behind their arrivals, and only a
  // time that would lie too far after its arrival comes back. The distance
  // the frames had from their arrivals before (a clock drifting until its
  // pace was known, or the usual network delay) is kept (up to 2 s, well
  // within the 3 s a time may lie from its arrival) and given up by only
  // 0.25 % of the time, so no file is stretched by more than that to catch
  // up.
  const int64_t predicted = lastUs_ + step;
  if (!byArrival_) {
    byArrival_ = true;
    heldUs_ = std::clamp(-lagUs_, -kLongestHoldUs, kAheadToleranceUs);
  } else {
    const int64_t giveUp = std::max<int64_t>(interval / 400, 1);
    heldUs_ = std::clamp<int64_t>(0, heldUs_ - giveUp, heldUs_ + giveUp);
  }
  const int64_t target = std::min(arrivalUs + heldUs_, LatestForQueued(arrivalUs, step));
  const int64_t pull = std::clamp<int64_t>((target - predicted) / 8, 0, interval / 4);
  int64_t t = std::min(predicted + pull, arrivalUs + kAheadToleranceUs);
  t = std::max(t, lastUs_ + gap);
  if (arrivalUs - t > kMaxOffsetUs) t = arrivalUs;  // after a long pause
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
