#include "engine/video_timeline.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace rtsp {

namespace {

constexpr int64_t kBlockTicks = kTicksPerSecond;
constexpr size_t kPaceBlocks = 1200;  // 20 minutes of one-second blocks
// Five spacings in a row shorter than 90 % of the camera's step are a
// backlog being sent (a drain at 30 ms a picture for a 40 ms step too), not
// the clock's pace; jitter alone rarely makes five in a row.
constexpr int kBurstSpacings = 5;
// The first picture waits while the latest pictures come this much later
// than the least-delayed ones: a backlog is still to come.
constexpr int64_t kBacklogTicks = kTicksPerSecond * 15 / 100;
// Before the first picture goes, the pace verdict is not waited for once a
// second of arrivals rules out a clock some percent off: the least delays
// of its two halves lie within 1 % of their distance, and this, of each other.
constexpr int64_t kEarlySpanTicks = kTicksPerSecond;
constexpr int64_t kEarlyNoiseTicks = kTicksPerSecond / 100;
// A step back of the camera's time this long is no reordering (B-frames go
// back a few pictures at most): its clock jumped.
constexpr int64_t kLongestReorderTicks = kTicksPerSecond;

}  // namespace

// --- Envelope ---------------------------------------------------------------

void VideoTimeline::Envelope::Add(int64_t delay, int64_t arrival) {
  latestArrival_ = blocks_.empty() ? arrival : std::max(latestArrival_, arrival);
  if (!haveLeast_ || delay < least_) {
    if (!haveLeast_ || delay < dropFrom_ - kSettleDropTicks) {
      lastDropArrival_ = arrival;
      dropFrom_ = delay;
    }
    least_ = delay;
    haveLeast_ = true;
  }
  if (blocks_.empty() || arrival >= blocks_.back().start + kBlockTicks) {
    const bool completed = !blocks_.empty();
    blocks_.push_back(Block{arrival, arrival, delay, true});
    while (blocks_.size() > kPaceBlocks) blocks_.pop_front();
    if (completed) JudgePace();
  } else if (delay < blocks_.back().least) {
    blocks_.back().least = delay;
    blocks_.back().at = arrival;
  }
}

void VideoTimeline::Envelope::MarkUnusableFrom(int64_t arrival) {
  for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
    if (it->start + kBlockTicks <= arrival) break;
    it->usable = false;
  }
}

int64_t VideoTimeline::Envelope::RecentLeast() const {
  int64_t least = blocks_.back().least;
  if (blocks_.size() > 1 && blocks_[blocks_.size() - 2].start >= latestArrival_ - 2 * kBlockTicks) {
    least = std::min(least, blocks_[blocks_.size() - 2].least);
  }
  return least;
}

int64_t VideoTimeline::Envelope::Least() const {
  int64_t least = blocks_.back().least;
  for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
    if (it->start + kBlockTicks <= latestArrival_ - kWindowTicks) break;
    least = std::min(least, it->least);
  }
  return least;
}

void VideoTimeline::Envelope::JudgePace() {
  // The completed seconds' least delays, but for those a burst or a gap
  // made late, in two halves. Delay only ever adds, so the least-delayed
  // second of each half lies on the camera's clock, whatever a backlog, a
  // stall or a late start adds to the seconds around it: the drift between
  // the two is the clock's pace.
  const size_t complete = blocks_.size() - 1;
  if (blocks_.back().start - blocks_.front().start < kPaceSpanTicks) return;
  judged_ = true;
  // Only where most seconds came at the camera's pace: a sender behind for
  // most of the span (paused again and again) shows no pace at all.
  size_t usable = 0;
  for (size_t i = 0; i < complete; ++i) usable += blocks_[i].usable ? 1 : 0;
  if (usable < 3 || usable * 3 < complete * 2) return;
  const Block* early = nullptr;
  const Block* late = nullptr;
  for (size_t i = 0, seen = 0; i < complete; ++i) {
    const Block& b = blocks_[i];
    if (!b.usable) continue;
    const Block*& half = 2 * seen++ < usable ? early : late;
    if (half == nullptr || b.least < half->least) half = &b;
  }
  if (early == nullptr || late == nullptr) return;
  const int64_t drift = late->least - early->least;
  const int64_t allowed = (late->at - early->at) / 1000 + kPaceMarginTicks;
  offPace_ = drift > allowed || drift < -allowed;
}

// --- Observing ----------------------------------------------------------------

void VideoTimeline::Reset() { *this = VideoTimeline(); }

int64_t VideoTimeline::UsualStep() const {
  const uint64_t n = std::min<uint64_t>(observed_, maxRing_.size());
  if (n < 2) return 0;
  const size_t size = maxRing_.size();
  return (maxRing_[(observed_ - 1) % size] - maxRing_[(observed_ - n) % size]) /
         static_cast<int64_t>(n - 1);
}

int64_t VideoTimeline::ArrivalInterval() const {
  // The median spacing of the last 32 arrivals: a pause or a burst among
  // them does not move it.
  const uint64_t n = std::min<uint64_t>(observed_, arrivalRing_.size());
  if (n < 2) return kTicksPerSecond / 25;
  const size_t size = arrivalRing_.size();
  std::array<int64_t, 32> spacings{};
  for (uint64_t i = 1; i < n; ++i) {
    const uint64_t j = observed_ - i;
    spacings[i - 1] = arrivalRing_[j % size] - arrivalRing_[(j - 1) % size];
  }
  const auto middle = spacings.begin() + static_cast<std::ptrdiff_t>((n - 1) / 2);
  std::nth_element(spacings.begin(), middle, spacings.begin() + static_cast<std::ptrdiff_t>(n - 1));
  return std::clamp<int64_t>(*middle, kTicksPerSecond / 1000, kTicksPerSecond);
}

void VideoTimeline::StartRun() {
  // Runs no pending picture belongs to any more are done with.
  while (!runs_.empty() && (pending_.empty() || pending_.front().run > runs_.front().id)) {
    runs_.pop_front();
  }
  runs_.push_back(Run{nextRun_++, Envelope()});
}

void VideoTimeline::AddToRun(Run& run, int64_t camera, int64_t arrival, bool usable) {
  run.envelope.Add(arrival - camera, arrival);
  if (!usable) run.envelope.MarkUnusableFrom(arrival);
}

void VideoTimeline::Observe(int64_t camera, int64_t arrival) {
  const int64_t usual = UsualStep();
  bool usable = true;
  if (!observedAny_) {
    observedAny_ = true;
    StartRun();
    maxCamera_ = camera;
    arrivalAtMax_ = arrival;
  } else {
    // A picture far ahead of the camera's time as its arrival leaves it,
    // or far behind the run's latest: its clock (or ours) jumped.
    const int64_t ahead = (camera - maxCamera_) - (arrival - arrivalAtMax_);
    const bool jumped = ahead > (usual > 0 ? usual : kTicksPerSecond) + kTicksPerSecond / 2 ||
                        camera < maxCamera_ - std::max(kLongestReorderTicks, 4 * usual);
    if (jumped) {
      // The camera's usual step holds across the jump.
      for (int64_t& m : maxRing_) m += camera - maxCamera_;
      StartRun();
      maxCamera_ = camera;
      arrivalAtMax_ = arrival;
      closeRun_ = 0;
    } else {
      if (camera > maxCamera_) {
        maxCamera_ = camera;
        arrivalAtMax_ = arrival;
      }
      const int64_t spacing = arrival - lastArrival_;
      if (usual > 0 && spacing < usual * 9 / 10) {
        if (closeRun_++ == 0) closeRunStart_ = lastArrival_;
      } else {
        closeRun_ = 0;
      }
      // The first picture after a pause came late by the sender.
      if (usual > 0 && spacing > 2 * usual + kTicksPerSecond * 3 / 10) {
        usable = false;
        lastGapArrival_ = arrival;
      }
    }
  }
  AddToRun(runs_.back(), camera, arrival, usable);
  pending_.push_back(Pending{camera, arrival, runs_.back().id});
  // A backlog being sent came late by the sender: its seconds do not count
  // for the pace, however the jitter spreads its pictures.
  if (closeRun_ >= kBurstSpacings) {
    runs_.back().envelope.MarkUnusableFrom(closeRunStart_);
  } else if (CatchingUp()) {
    runs_.back().envelope.MarkUnusableFrom(arrival - kTicksPerSecond);
  }
  if (!started_) earlyEven_ = EarlyEven();
  lastArrival_ = arrival;
  maxRing_[observed_ % maxRing_.size()] = maxCamera_;
  arrivalRing_[observed_ % arrivalRing_.size()] = arrival;
  ++observed_;
}

bool VideoTimeline::CatchingUp() const {
  // Over the last second of arrivals, the camera's time moved on by more
  // than a quarter more than ours (and a step): a backlog is being sent,
  // however the jitter spreads its pictures.
  if (pending_.empty()) return false;
  const int64_t latest = pending_.back().arrivalTicks;
  int64_t least = pending_.back().cameraTicks, most = least, earliest = latest;
  for (auto it = pending_.rbegin(); it != pending_.rend() && it->arrivalTicks >= latest - kTicksPerSecond; ++it) {
    least = std::min(least, it->cameraTicks);
    most = std::max(most, it->cameraTicks);
    earliest = it->arrivalTicks;
  }
  return (most - least) * 4 > (latest - earliest) * 5 + 4 * std::max<int64_t>(UsualStep(), 0);
}

bool VideoTimeline::EarlyEven() const {
  // The latest run's pictures so far (all of them are pending before the
  // first is placed), split in two halves by arrival.
  const uint64_t run = pending_.back().run;
  auto first = pending_.end();
  while (first != pending_.begin() && std::prev(first)->run == run) --first;
  const int64_t from = first->arrivalTicks, to = pending_.back().arrivalTicks;
  if (to - from < kEarlySpanTicks) return false;
  const int64_t middle = from + (to - from) / 2;
  const Pending* early = nullptr;
  const Pending* late = nullptr;
  for (auto it = first; it != pending_.end(); ++it) {
    const Pending*& half = it->arrivalTicks < middle ? early : late;
    if (half == nullptr || it->arrivalTicks - it->cameraTicks < half->arrivalTicks - half->cameraTicks) {
      half = &*it;
    }
  }
  if (early == nullptr || late == nullptr) return false;
  const int64_t drift = (late->arrivalTicks - late->cameraTicks) - (early->arrivalTicks - early->cameraTicks);
  const int64_t allowed = (late->arrivalTicks - early->arrivalTicks) / 100 + kEarlyNoiseTicks;
  return drift <= allowed && drift >= -allowed;
}

bool VideoTimeline::Settled() const {
  if (runs_.empty()) return false;
  const Envelope& e = runs_.back().envelope;
  // A clock off pace is placed by arrival: its envelope tilts for good.
  if (e.offPace()) return true;
  // A second of arrivals since the last drop of the envelope and since the
  // last pause (the first picture after one shows nothing yet).
  return closeRun_ < kBurstSpacings && !CatchingUp() && (e.judged() || earlyEven_) &&
         e.RecentLeast() <= e.Least() + kBacklogTicks &&
         e.latestArrival() - std::max(e.lastDropArrival(), lastGapArrival_) >= kSettleTicks;
}

bool VideoTimeline::CameraOffset(int64_t& offsetTicks) const {
  if (!started_ || byArrival_) return false;
  offsetTicks = offset_;
  return true;
}

// --- Placing ------------------------------------------------------------------

int64_t VideoTimeline::Place(int64_t camera) {
  if (pending_.empty()) {
    // Placed without being observed: take it as having come now.
    if (runs_.empty()) StartRun();
    pending_.push_back(Pending{camera, lastArrival_, runs_.back().id});
    AddToRun(runs_.back(), camera, lastArrival_, true);
  }
  const Pending p = pending_.front();
  pending_.pop_front();
  while (runs_.size() > 1 && runs_.front().id < p.run) runs_.pop_front();
  Run* run = &runs_.front();

  const int64_t step = started_ ? camera - lastCamera_ : 0;
  if (started_ && step < 0 && p.run == lastRun_ && p.run == runs_.back().id) {
    // The camera's clock stepped back by less than shows at arrival: the
    // pictures from here on make a run of their own.
    runs_.push_back(Run{nextRun_++, Envelope()});
    run = &runs_.back();
    AddToRun(*run, p.cameraTicks, p.arrivalTicks, true);
    for (Pending& q : pending_) {
      q.run = run->id;
      AddToRun(*run, q.cameraTicks, q.arrivalTicks, true);
    }
    while (runs_.size() > 1 && runs_.front().id < run->id) runs_.pop_front();
    run = &runs_.front();
  }
  const bool newRun = started_ && run->id != lastRun_;
  const Envelope& envelope = run->envelope;

  int64_t written;
  if (!envelope.offPace() && (!started_ || step > 0 || newRun)) {
    const int64_t target = envelope.Least();
    if (!started_ || newRun) {
      offset_ = target;
    } else if (byArrival_) {
      offset_ = lastWritten_ + step - camera;  // on from where the arrivals left it
    } else {
      const int64_t most = step / 1000;
      offset_ += std::clamp(target - offset_, -most, most);
    }
    written = camera + offset_;
    byArrival_ = false;
  } else {
    written = PlaceByArrival(p.arrivalTicks);
  }
  if (started_ && newRun) {
    // A jump goes on after the last picture, one usual step on, unless our
    // own clock stepped back that far: the new run's envelope placed it.
    const int64_t usual = lastStep_ > 0 ? lastStep_ : ArrivalInterval();
    if (written < lastWritten_ + std::max<int64_t>(1, usual / 2) &&
        lastWritten_ - written <= kWallStepBackTicks) {
      written = lastWritten_ + std::max<int64_t>(1, usual);
      if (!byArrival_) offset_ = written - camera;
    }
  }
  if (byArrival_) offset_ = written - camera;
  if (step > 0 && !newRun) lastStep_ = step;
  started_ = true;
  lastRun_ = run->id;
  lastCamera_ = camera;
  lastWritten_ = written;
  return written;
}

int64_t VideoTimeline::ArrivalStep() const {
  // The arrivals' pace at the period of the common frame rate it is near
  // (within 2 %), rounded up: a player counting in frames guesses that rate,
  // and a step any shorter could give two pictures one slot.
  const int64_t interval = ArrivalInterval();
  int64_t step = interval, nearest = interval / 50;
  const auto consider = [&](int64_t period) {
    const int64_t distance = period > interval ? period - interval : interval - period;
    if (distance <= nearest) {
      nearest = distance;
      step = period;
    }
  };
  for (int64_t fps = 1; fps <= 60; ++fps) consider((kTicksPerSecond + fps - 1) / fps);
  for (int64_t fps : {24, 30, 60}) consider((kTicksPerSecond * 1001 / 1000 + fps - 1) / fps);
  return step;
}

int64_t VideoTimeline::PlaceByArrival(int64_t arrival) {
  byArrival_ = true;
  if (!started_) return arrival;
  if (arrival < lastWritten_ - kWallStepBackTicks) return arrival;  // our clock stepped back
  // One step on, drawn an eighth of the way towards a later arrival but by
  // at most a quarter step: the pace follows the arrivals without their
  // jitter. Never drawn earlier (pictures that come closer are placed
  // behind their arrivals), but for a time that would lie more than 50 ms
  // after its arrival, and never closer than half a step.
  const int64_t step = ArrivalStep();
  const int64_t predicted = lastWritten_ + step;
  const int64_t pull = std::clamp<int64_t>((arrival - predicted) / 8, 0, step / 4);
  int64_t written = std::min(predicted + pull, arrival + kTicksPerSecond / 20);
  written = std::max(written, lastWritten_ + step / 2);
  // After a long pause, or a stretch the arrivals left behind.
  if (arrival - written > kWallStepBackTicks || written - arrival > kWallStepBackTicks) {
    written = std::max(arrival, lastWritten_ + 1);
  }
  return written;
}

}  // namespace rtsp
