#include "engine/decode_times.h"

#include <algorithm>
#include <iterator>

namespace rtsp {

namespace {

// Pictures looked at ahead of the one written: more than any reordering
// reaches, so every time sorted before a picture's own is known by then,
// and a pattern of holes has shown twice.
constexpr size_t kAhead = 16;
// A stream with B-frames fills a hole within a few pictures of a key frame.
constexpr size_t kEndLookahead = 4;
// Steps into the pictures sent after the one looked at that count for the
// stream's frame step: the first holes of a stream are known as holes only
// by the steps that follow (the B-frames between two that are reordered).
constexpr size_t kStepsAfter = 8;
constexpr int64_t kRecentTicks = 2 * DecodeTimes::kLongestReorderTicks;
constexpr size_t kRecentMax = 256;

// |a - b|, or INT64_MAX when it does not fit.
int64_t Distance(int64_t a, int64_t b) {
  int64_t d = 0;
  if (__builtin_sub_overflow(a, b, &d) || d == INT64_MIN) return INT64_MAX;
  return d < 0 ? -d : d;
}

}  // namespace

void DecodeTimes::Observe(int64_t presentationTicks, bool keyFrame) {
  int64_t step = observedAny_ ? Distance(presentationTicks, lastObservedTicks_) : 0;
  if (step > kLongestReorderTicks) step = 0;
  observedAny_ = true;
  lastObservedTicks_ = presentationTicks;
  window_.push_back(Picture{presentationTicks, keyFrame, step});
}

int64_t DecodeTimes::FrameStepTicks() const {
  int64_t smallest = 0;
  const auto take = [&smallest](int64_t step) {
    if (step > 0 && (smallest == 0 || step < smallest)) smallest = step;
  };
  for (const int64_t step : steps_) take(step);
  // Not the step into the picture itself: a clock that stepped back by less
  // than two frames makes a short one.
  const size_t end = std::min(window_.size(), classified_ + 1 + kStepsAfter);
  for (size_t i = classified_ + 1; i < end; ++i) take(window_[i].stepTicks);
  return smallest;
}

bool DecodeTimes::FillsAHole(int64_t t) const {
  // A reordered picture lies a whole frame step from every picture before it
  // (a timestamp's jitter aside); a clock that stepped back by anything but
  // whole frames puts it at most half a step from one, by whole frames on one.
  const int64_t step = FrameStepTicks();
  if (step == 0) return false;
  const int64_t margin = step - step / 4;
  const auto above = recent_.lower_bound(t);
  if (above == recent_.end() || Distance(*above, t) < margin) return false;
  // Nothing below: the first pictures of a run (an open GOP's leading ones).
  return above == recent_.begin() || Distance(t, *std::prev(above)) >= margin;
}

void DecodeTimes::NoteFill(int64_t backTicks, uint64_t index) {
  if (!haveEpisode_ || highestTicks_ != episodeTicks_) {
    // A hole behind a new latest picture: the pattern comes again.
    const bool repeats = haveEpisode_ && Distance(highestTicks_, episodeTicks_) <= kPatternTicks;
    if (repeats) {
      reordering_ = true;
    } else if (!reordering_) {
      candidateShiftTicks_ = 0;
    }
    haveEpisode_ = true;
    episodeTicks_ = highestTicks_;
  }
  candidateShiftTicks_ = std::max(candidateShiftTicks_, backTicks);
  if (reordering_) shiftTicks_ = std::max(shiftTicks_, candidateShiftTicks_);
  anyFill_ = true;
  lastFillIndex_ = index;
}

void DecodeTimes::StartRun(int64_t t) {
  highestTicks_ = t;
  recent_.clear();
}

void DecodeTimes::ClassifyNext() {
  const Picture& picture = window_[classified_];
  const int64_t t = picture.t;
  const uint64_t index = written_ + classified_;
  bool clockStep = false;
  if (!started_) {
    started_ = true;
    StartRun(t);
  } else if (t >= highestTicks_) {
    highestTicks_ = t;
  } else {
    const int64_t back = Distance(highestTicks_, t);
    if (back <= kLongestReorderTicks && FillsAHole(t)) {
      NoteFill(back, index);
    } else {
      // The camera's clock stepped or jumped back.
      clockStep = true;
      ++run_;
      StartRun(t);
    }
  }
  // A step of the clock says nothing about the stream's own step.
  steps_[nextStep_] = clockStep ? 0 : picture.stepTicks;
  nextStep_ = (nextStep_ + 1) % steps_.size();
  recent_.insert(t);
  // The picture itself lies within a second of the latest, so it stays.
  while (recent_.size() > kRecentMax ||
         (*recent_.begin() < highestTicks_ && Distance(highestTicks_, *recent_.begin()) > kRecentTicks)) {
    recent_.erase(recent_.begin());
  }
  pending_.emplace(run_, t);
  ++classified_;
}

int64_t DecodeTimes::Next(int64_t presentationTicks) {
  if (window_.empty()) return presentationTicks;
  while (classified_ < window_.size() && classified_ < kAhead) ClassifyNext();
  if (reordering_ && window_.front().keyFrame && classified_ >= kEndLookahead &&
      (!anyFill_ || lastFillIndex_ < written_)) {
    // No hole after this key frame: the stream no longer reorders.
    reordering_ = false;
    haveEpisode_ = false;
    shiftTicks_ = 0;
    candidateShiftTicks_ = 0;
  }
  window_.pop_front();
  --classified_;
  ++written_;
  // The i-th picture of a run decodes at the i-th smallest presentation time
  // of the run; every picture ahead of it in that order has been sent by
  // then, so the farthest step back is enough to keep it before its own.
  const int64_t sorted = pending_.begin()->second;
  pending_.erase(pending_.begin());
  if (!reordering_) return presentationTicks;
  return std::min(sorted - shiftTicks_, presentationTicks);
}

}  // namespace rtsp
