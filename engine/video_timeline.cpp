#include "engine/video_timeline.h"

#include <algorithm>
#include <cmath>

namespace rtsp {

namespace {

constexpr int64_t kBlockTicks = kTicksPerSecond;

}  // namespace

// --- The envelope of one run of the camera's clock -----------------------------

void VideoTimeline::StartRun(int64_t origin) {
  haveRun_ = true;
  origin_ = origin;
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

void VideoTimeline::AddToRun(const Seen& seen) {
  if (trend_.version() != windowVersion_) RebuildWindow();
  const int64_t arrival = seen.arrival;
  const double x = static_cast<double>(seen.camera - origin_);
  latestArrival_ = blocks_.empty() ? arrival : std::max(latestArrival_, arrival);
  const Block block{arrival, x, arrival};
  if (blocks_.empty() || arrival >= blocks_.back().start + kBlockTicks) {
    if (!blocks_.empty()) {
      // The second before is complete: it joins the window's least.
      while (!least_.empty() && Delay(blocks_[least_.back() - base_]) >= Delay(blocks_.back())) {
        least_.pop_back();
      }
      least_.push_back(base_ + blocks_.size() - 1);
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
  if (!haveRun_) StartRun(camera);
  if (!started_ && !pending_.empty()) {
    const Seen& last = pending_.back();
    if ((camera - last.camera) - (arrival - last.arrival) > ClockSteps::kNoUsualStepTicks) noStart_ = true;
  }
  pending_.push_back(Seen{camera, arrival});
  AddToRun(pending_.back());
  arrivals_[observed_ % arrivals_.size()] = arrival;
  ++observed_;
}

// --- Placing ----------------------------------------------------------------------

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

double VideoTimeline::ByClock(int64_t camera, int64_t step, int64_t usual) {
  const double rampMost = kRampPerSecond * applied_ * static_cast<double>(step) / kTicksPerSecond;
  applied_ += std::clamp(trend_.rate() - applied_, -rampMost, rampMost);
  const double base = applied_ * static_cast<double>(step);
  const double usualOurs = applied_ * static_cast<double>(usual);
  const double from = static_cast<double>(written_) + fraction_;
  // Never closer than half the usual step: a step that short is the
  // camera's clock stepping back, whatever the arrivals could tell.
  if (steps_.UsualStep() > 0 && base < usualOurs / 2) return from + usualOurs;
  const double slew = base / 1000;
  return from + base + std::clamp(Target(camera) - (from + base), -slew, slew);
}

void VideoTimeline::Teach(const Seen& seen, int64_t camera) {
  // The trend learns from pictures placed by the camera's clock that came
  // on time, on a camera axis that runs on across jumps.
  const int64_t onAxis = camera + trendShift_;
  const bool late = backlog_.Late(onAxis, seen.arrival, trend_.rate());
  if (!late && !byArrival_) trend_.Add(static_cast<double>(onAxis), static_cast<double>(seen.arrival));
}

int64_t VideoTimeline::Place(int64_t camera) {
  Seen p{camera, latestArrival_};
  if (pending_.empty()) {
    // Placed without being observed: taken as having come with the latest.
    if (!haveRun_) StartRun(camera);
    AddToRun(p);
  } else {
    p = pending_.front();
    pending_.pop_front();
  }

  if (!started_) {
    started_ = true;
    applied_ = trend_.rate();
    const double t = noStart_ ? static_cast<double>(p.arrival) : Target(camera);
    written_ = static_cast<int64_t>(std::floor(t));
    fraction_ = t - static_cast<double>(written_);
    lastCamera_ = camera;
    lastArrival_ = p.arrival;
    steps_.Restarted(p);
    Teach(p, camera);
    return written_;
  }

  const int64_t step = camera - lastCamera_;
  const int64_t came = p.arrival - lastArrival_;
  const bool wallBack = came < -kWallStepBackTicks;
  const ClockSteps::Verdict v = steps_.Judge(step, came, p, pending_, applied_, backlog_.behind());
  const bool jump = !wallBack && v.jump;
  if (wallBack || jump) {
    // A new run of the envelope, from this picture and those seen after it.
    StartRun(camera);
    AddToRun(p);
    for (const Seen& q : pending_) AddToRun(q);
    breaks_[breakCount_++ % breaks_.size()] = p.arrival;
  }
  byArrival_ = breakCount_ >= breaks_.size() &&
               p.arrival - breaks_[breakCount_ % breaks_.size()] <= kBreakSpanTicks;

  double exact;
  if (wallBack) {
    exact = byArrival_ ? static_cast<double>(p.arrival) : Target(camera);  // followed, even back
  } else if (byArrival_) {
    exact = static_cast<double>(ByArrival(p.arrival));
  } else if (jump) {
    const double usualOurs = steps_.UsualStep() > 0 ? applied_ * static_cast<double>(v.usual)
                                                    : static_cast<double>(ArrivalInterval());
    exact = static_cast<double>(written_) + fraction_ + v.across * usualOurs;
  } else {
    exact = ByClock(camera, step, v.usual);
  }
  const int64_t previous = written_;
  written_ = static_cast<int64_t>(std::floor(exact));
  fraction_ = exact - static_cast<double>(written_);
  if (written_ <= previous && !wallBack) {
    written_ = previous + 1;
    fraction_ = 0;
  }
  if (wallBack || jump) {
    if (jump) trendShift_ += v.usual - step;
    steps_.Restarted(p);
  } else {
    steps_.Stepped(p, step);
  }
  Teach(p, camera);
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
