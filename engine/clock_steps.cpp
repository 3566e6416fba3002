#include "engine/clock_steps.h"

#include <algorithm>
#include <cmath>

namespace rtsp {

int64_t ClockSteps::UsualStep() const {
  const size_t n = std::min(stepCount_, steps_.size());
  if (n == 0) return 0;
  if (n < 3) return *std::min_element(steps_.begin(), steps_.begin() + n);
  std::array<int64_t, 9> sorted = steps_;
  std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.begin() + n);
  return sorted[n / 2];
}

ClockSteps::Verdict ClockSteps::Judge(int64_t step, int64_t came, const Seen& p, const std::deque<Seen>& ahead,
                                      double rate, bool senderBehind) const {
  Verdict v;
  // Until the camera's usual step is known, its first step is taken for it.
  v.usual = stepCount_ > 0 ? UsualStep() : std::max<int64_t>(step, 1);
  const double usualOurs = rate * static_cast<double>(v.usual);
  // A step of the camera's clock counts in its own time.
  const int64_t extraCamera = step - v.usual;
  const double extra = rate * static_cast<double>(extraCamera);
  // Delays as arrival less camera time x rate, counted from this picture.
  const auto delayOf = [&](const Seen& s) {
    return static_cast<double>(s.arrival - p.arrival) - rate * static_cast<double>(s.camera - p.camera);
  };
  double after = 0;
  for (size_t i = 0; i + 1 < kAround && i < ahead.size(); ++i) {
    // Those that go on from this picture at about its pace (B-frames a few
    // steps either way), not past a further step of the clock.
    const int64_t off = ahead[i].camera - p.camera - static_cast<int64_t>(i + 1) * v.usual;
    if (std::llabs(off) > std::min<int64_t>(3 * v.usual, kJumpTicks / 2)) break;
    after = std::min(after, delayOf(ahead[i]));
  }
  const size_t held = std::min(aroundCount_, kAround);
  const Seen& latest = around_[(aroundCount_ + kAround - 1) % kAround];
  double before = 0;
  bool haveBefore = false;
  for (size_t i = 0; i < held; ++i) {
    if (around_[i].arrival < latest.arrival - kAroundTicks) continue;
    const double d = delayOf(around_[i]);
    before = haveBefore ? std::min(before, d) : d;
    haveBefore = true;
  }
  const double moved = after - before;
  const bool fits = std::fabs(moved + extra) <= std::max(kJumpFitTicks, std::fabs(extra) / 4);
  const bool surely = rate * static_cast<double>(step) - static_cast<double>(came) > kSureJumpTicks;
  // The arrivals cannot be read in a burst of them: the pictures before
  // came faster than a quarter beyond the camera's pace, which no clock runs.
  const Seen& oldest = around_[(aroundCount_ - held) % kAround];
  const bool burst = held >= 2 && static_cast<double>(latest.arrival - oldest.arrival) <
                                      0.75 * rate * static_cast<double>(latest.camera - oldest.camera);
  const bool unread = senderBehind || burst || aroundCount_ < 3;
  const int64_t whole = v.usual > 0 ? (step + v.usual / 2) / v.usual : 0;
  const bool lost = whole >= 2 && whole <= kMostLost &&
                    std::llabs(step - whole * v.usual) <= std::max<int64_t>(1, v.usual / 1000);
  const bool noUsual = stepCount_ == 0 && rate * static_cast<double>(step) - static_cast<double>(came) > kNoUsualStepTicks;
  v.jump = step <= 0 || noUsual || (std::llabs(extraCamera) >= kJumpTicks && (fits || surely) && !(unread && lost));
  if (v.jump && stepCount_ > 0 && usualOurs >= kLongStepTicks && !unread) {
    const double counted = std::round(static_cast<double>(came) / usualOurs);
    if (counted >= 1 && std::fabs(static_cast<double>(came) - counted * usualOurs) <= usualOurs / 4) {
      v.across = counted;
    }
  }
  return v;
}

void ClockSteps::Stepped(const Seen& seen, int64_t step) {
  steps_[stepCount_++ % steps_.size()] = step;
  around_[aroundCount_++ % kAround] = seen;
}

void ClockSteps::Restarted(const Seen& seen) {
  aroundCount_ = 0;
  around_[aroundCount_++ % kAround] = seen;
}

}  // namespace rtsp
