#include "engine/video_timeline.h"

#include <algorithm>
#include <cmath>

namespace rtsp {

namespace {

constexpr int64_t kBlockTicks = kTicksPerSecond;

}  // namespace

void VideoTimeline::Reset() { *this = VideoTimeline(); }

// --- The envelope of one run of the camera's clock -----------------------------

void VideoTimeline::StartRun(int64_t origin, int64_t arrival) {
  haveRun_ = true;
  origin_ = origin;
  (void)arrival;
  blocks_.clear();
  least_.clear();
  base_ = 0;
}

double VideoTimeline::Delay(const Block& b) const {
  return static_cast<double>(b.a) - trend_.rate() * b.x;
}

void VideoTimeline::RebuildWindow() {
  least_.clear();
  for (size_t i = 0; i + 1 < blocks_.size(); ++i) {
    while (!least_.empty() && Delay(blocks_[least_.back() - base_]) >= Delay(blocks_[i])) {
      least_.pop_back();
    }
    least_.push_back(base_ + i);
  }
  windowVersion_ = trend_.version();
}

bool VideoTimeline::SentLate(int64_t camera, int64_t arrival) {
  if (!seenAny_) {
    seenAny_ = true;
    maxCamera_ = camera;
    lastSeen_ = arrival;
    return false;
  }
  const double rate = trend_.rate();
  // The camera's advance, by its latest time (B-frames go back and forth).
  const double advance = rate * static_cast<double>(std::max<int64_t>(0, camera - maxCamera_));
  const double spacing = static_cast<double>(arrival - lastSeen_);
  const double delay = static_cast<double>(arrival) - rate * static_cast<double>(camera);
  maxCamera_ = std::max(maxCamera_, camera);
  lastSeen_ = arrival;
  if (spacing - advance > kGapTicks) {
    behind_ += spacing - advance;
    catchFrom_ = arrival;
    catchLeast_ = delay;
    catchCount_ = 1;
    caughtBefore_ = false;
    return true;
  }
  if (behind_ <= 0) return false;
  behind_ -= advance - spacing;
  if (behind_ <= 0) {
    behind_ = 0;
    return false;  // caught up: on time again
  }
  // The least delay of each second (of four pictures at least) must fall
  // by kCatchUpShare of it: else the delay rose for good.
  catchLeast_ = std::min(catchLeast_, delay);
  ++catchCount_;
  const double second = static_cast<double>(arrival - catchFrom_);
  if (second >= kTicksPerSecond && catchCount_ >= 4) {
    if (caughtBefore_ && lastLeast_ - catchLeast_ < kCatchUpShare * second) {
      behind_ = 0;
      return false;
    }
    caughtBefore_ = true;
    lastLeast_ = catchLeast_;
    catchFrom_ = arrival;
    catchLeast_ = delay;
    catchCount_ = 1;
  }
  return true;
}

void VideoTimeline::AddToRun(int64_t camera, int64_t arrival) {
  const double x = static_cast<double>(camera - origin_);
  if (trend_.version() != windowVersion_) RebuildWindow();
  latestArrival_ = blocks_.empty() ? arrival : std::max(latestArrival_, arrival);
  const Block block{arrival, x, arrival};
  if (blocks_.empty() || arrival >= blocks_.back().start + kBlockTicks) {
    if (!blocks_.empty()) {
      // The second before is complete: it joins the window's least.
      const size_t done = base_ + blocks_.size() - 1;
      while (!least_.empty() && Delay(blocks_[least_.back() - base_]) >= Delay(blocks_.back())) {
        least_.pop_back();
      }
      least_.push_back(done);
    }
    blocks_.push_back(block);
    while (blocks_.front().start + kBlockTicks <= latestArrival_ - kWindowTicks) {
      blocks_.pop_front();
      ++base_;
    }
    while (!least_.empty() && least_.front() < base_) least_.pop_front();
  } else if (Delay(block) < Delay(blocks_.back())) {
    blocks_.back() = Block{blocks_.back().start, x, arrival};
  }
}

double VideoTimeline::Target(int64_t camera) {
  if (trend_.version() != windowVersion_) RebuildWindow();
  double least = Delay(blocks_.back());
  if (!least_.empty()) least = std::min(least, Delay(blocks_[least_.front() - base_]));
  return least + trend_.rate() * static_cast<double>(camera - origin_);
}

// --- Observing ------------------------------------------------------------------

void VideoTimeline::Observe(int64_t camera, int64_t arrival) {
  if (!haveRun_) StartRun(camera, arrival);
  pending_.push_back(Pending{camera, arrival});
  AddToRun(camera, arrival);
  arrivals_[observed_ % arrivals_.size()] = arrival;
  ++observed_;
}

// --- Placing ----------------------------------------------------------------------

int64_t VideoTimeline::UsualStep() const {
  const size_t n = std::min(stepCount_, steps_.size());
  if (n == 0) return 0;
  // The first steps: the shortest (a lost picture only makes one longer).
  if (n < 3) return *std::min_element(steps_.begin(), steps_.begin() + n);
  std::array<int64_t, 9> sorted = steps_;
  std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.begin() + n);
  return sorted[n / 2];
}

int64_t VideoTimeline::ArrivalInterval() const {
  // Pictures counted over the time they took to come: a burst of reads on
  // a busy machine does not shorten it.
  const uint64_t n = std::min<uint64_t>(observed_, arrivals_.size());
  if (n < 2) return kTicksPerSecond / 25;
  const size_t size = arrivals_.size();
  const int64_t took = arrivals_[(observed_ - 1) % size] - arrivals_[(observed_ - n) % size];
  return std::clamp<int64_t>(took / static_cast<int64_t>(n - 1), kTicksPerSecond / 1000, kTicksPerSecond);
}

int64_t VideoTimeline::ByArrival(int64_t arrival) const {
  const int64_t interval = ArrivalInterval();
  return std::clamp(arrival, written_ + std::max<int64_t>(1, interval / 2), written_ + 2 * interval);
}

int64_t VideoTimeline::Place(int64_t camera) {
  Pending p{camera, latestArrival_};
  if (pending_.empty()) {
    // Placed without being observed: taken as having come with the latest.
    if (!haveRun_) StartRun(camera, p.arrival);
    AddToRun(camera, p.arrival);
  } else {
    p = pending_.front();
    pending_.pop_front();
  }

  if (!started_) {
    started_ = true;
    applied_ = trend_.rate();
    const double t = Target(camera);
    written_ = static_cast<int64_t>(std::floor(t));
    fraction_ = t - static_cast<double>(written_);
    lastCamera_ = camera;
    lastArrival_ = p.arrival;
    SentLate(camera, p.arrival);
    trend_.Add(static_cast<double>(camera), static_cast<double>(p.arrival));
    aroundArrival_[aroundCount_ % kAround] = p.arrival;
    around_[aroundCount_++ % kAround] = p.camera;
    return written_;
  }

  const int64_t step = camera - lastCamera_;
  const int64_t came = p.arrival - lastArrival_;
  // Until the camera's usual step is known, its first step is taken for it.
  const int64_t usual = stepCount_ > 0 ? UsualStep() : std::max<int64_t>(step, 1);
  const double usualOurs = applied_ * static_cast<double>(usual);
  const bool wallBack = came < -kWallStepBackTicks;
  // How far the camera's step leaves its usual one, and how far the least
  // delay of the pictures around it moved: a jump moves the delays against
  // the step (arrivals stay put), a change of delay keeps the step, lost
  // pictures move camera time and arrivals alike. The least of a few
  // pictures on each side is not fooled by a busy machine's reads.
  const int64_t extraCamera = step - usual;  // a step of the camera's clock counts in its own time
  const double extra = applied_ * static_cast<double>(extraCamera);
  // Delays as arrival less camera time x rate, counted from this picture.
  const auto delayOf = [&](int64_t arrival, int64_t cameraTicks) {
    return static_cast<double>(arrival - p.arrival) - applied_ * static_cast<double>(cameraTicks - p.camera);
  };
  double after = 0;
  for (size_t i = 0; i + 1 < kAround && i < pending_.size(); ++i) {
    // Those that go on from this picture at about its pace (B-frames a few
    // steps either way), not past a further step of the clock.
    const int64_t off = pending_[i].camera - p.camera - static_cast<int64_t>(i + 1) * usual;
    if (std::llabs(off) > std::min<int64_t>(3 * usual, kJumpTicks / 2)) break;
    after = std::min(after, delayOf(pending_[i].arrival, pending_[i].camera));
  }
  // (And of the last seconds only: at a picture a second, eight reach back
  // to where the delay may have stepped.)
  double before = 0;
  bool haveBefore = false;
  for (size_t i = 0; i < std::min(aroundCount_, kAround); ++i) {
    if (aroundArrival_[i] < lastArrival_ - kAroundTicks) continue;
    const double d = delayOf(aroundArrival_[i], around_[i]);
    before = haveBefore ? std::min(before, d) : d;
    haveBefore = true;
  }
  const double moved = after - before;
  // The arrivals fit a jump when the least delays moved against the step by
  // about as much (within a quarter of it, or kJumpFitTicks). Where they
  // cannot be read (a backlog, a burst, few pictures since the last jump),
  // two to kMostLost whole usual steps are taken for lost pictures.
  const int64_t whole = usual > 0 ? (step + usual / 2) / usual : 0;
  const bool lost = whole >= 2 && whole <= kMostLost &&
                    std::llabs(step - whole * usual) <= std::max<int64_t>(1, usual / 1000);
  const size_t held = std::min(aroundCount_, kAround);
  const size_t oldest = aroundCount_ - held;
  const bool burst = held >= 2 &&
                     static_cast<double>(aroundArrival_[(aroundCount_ - 1) % kAround] - aroundArrival_[oldest % kAround]) <
                         0.75 * applied_ * static_cast<double>(around_[(aroundCount_ - 1) % kAround] - around_[oldest % kAround]);
  const bool unread = behind_ > 0 || burst || aroundCount_ < 3;
  const bool fits = std::fabs(moved + extra) <= std::max(kJumpFitTicks, std::fabs(extra) / 4);
  // (A camera time that ran further ahead of its arrival than any drop of
  // the delay, or a clock that jumped just before, leaves: a jump.)
  const bool surely = applied_ * static_cast<double>(step) - static_cast<double>(came) > kSureJumpTicks;
  const bool jump = !wallBack && (step <= 0 || (std::llabs(extraCamera) >= kJumpTicks && (fits || surely) && !(unread && lost)));
  if (wallBack || jump) {
    // A new run of the envelope, from this picture and those seen after it.
    StartRun(camera, p.arrival);
    AddToRun(p.camera, p.arrival);
    for (const Pending& q : pending_) AddToRun(q.camera, q.arrival);
    breaks_[breakCount_++ % breaks_.size()] = p.arrival;
  }
  byArrival_ = breakCount_ >= breaks_.size() &&
               p.arrival - breaks_[breakCount_ % breaks_.size()] <= kBreakSpanTicks;

  double exact;
  if (wallBack) {
    exact = byArrival_ ? static_cast<double>(p.arrival) : Target(camera);
  } else if (byArrival_) {
    exact = static_cast<double>(ByArrival(p.arrival));
    fraction_ = 0;
  } else if (jump) {
    // The usual step on; where steps are long (a few pictures a second) and
    // the arrival came a clear number of them later, that many (pictures
    // lost across the jump).
    double steps = 1;
    if (stepCount_ > 0 && usualOurs >= kLongStepTicks && !unread) {
      const double counted = std::round(static_cast<double>(came) / usualOurs);
      if (counted >= 1 && std::fabs(static_cast<double>(came) - counted * usualOurs) <= usualOurs / 4) steps = counted;
    }
    exact = static_cast<double>(written_) + fraction_ +
            steps * (stepCount_ > 0 ? usualOurs : static_cast<double>(ArrivalInterval()));
  } else {
    const double rampMost = kRampPerSecond * applied_ * static_cast<double>(step) / kTicksPerSecond;
    applied_ += std::clamp(trend_.rate() - applied_, -rampMost, rampMost);
    const double base = applied_ * static_cast<double>(step);
    const double predicted = static_cast<double>(written_) + fraction_ + base;
    const double slew = base / 1000;
    exact = predicted + std::clamp(Target(camera) - predicted, -slew, slew);
    // Never closer than half the usual step: a step that short is the
    // camera's clock stepping back, whatever the arrivals could tell.
    if (stepCount_ >= 3 && base < usualOurs / 2) exact = static_cast<double>(written_) + fraction_ + usualOurs;
  }
  const int64_t previous = written_;
  written_ = static_cast<int64_t>(std::floor(exact));
  fraction_ = exact - static_cast<double>(written_);
  if (written_ <= previous && !wallBack) {
    written_ = previous + 1;
    fraction_ = 0;
  }
  if (!jump && !wallBack) steps_[stepCount_++ % steps_.size()] = step;
  // The trend's camera axis runs on by the usual step across a jump.
  if (jump) trendShift_ += usual - step;
  if (jump || wallBack) aroundCount_ = 0;
  aroundArrival_[aroundCount_ % kAround] = p.arrival;
  around_[aroundCount_++ % kAround] = p.camera;
  if (!SentLate(camera + trendShift_, p.arrival) && !byArrival_) {
    trend_.Add(static_cast<double>(camera + trendShift_), static_cast<double>(p.arrival));
  }
  lastCamera_ = camera;
  lastArrival_ = p.arrival;
  return written_;
}

bool VideoTimeline::WrittenAt(int64_t camera, int64_t& writtenTicks) const {
  if (!started_ || byArrival_) return false;
  writtenTicks = static_cast<int64_t>(std::llround(static_cast<double>(written_) + fraction_ +
                                                   applied_ * static_cast<double>(camera - lastCamera_)));
  return true;
}

}  // namespace rtsp
