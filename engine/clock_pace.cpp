#include "engine/clock_pace.h"

#include <algorithm>
#include <cstdlib>

namespace rtsp {

namespace {

constexpr int64_t kBucketUs = 500000;
// A frame's offset this far above any of the window is a jump or a wrap of
// the camera's clock (or a step back of our own), and this far below the
// latest least-delayed one a jump back (or garbage, or a step forward of our
// own clock):
// handled by the mapping's own bounds, not a pace, so what was learnt before
// is dropped. Smaller drops are late frames or small steps back.
constexpr int64_t kJumpAheadUs = 500000;
constexpr int64_t kJumpBackUs = ClockPace::kJumpBackUs;
// Two offsets closer in time than this give too noisy a slope to count.
constexpr int64_t kShortestSpanUs = 400000;
// Within each half of the window, tops this far apart show its slope.
constexpr int64_t kShortestHalfSpanUs = 200000;
// Once an encoder was seen sending a backlog, the edge spans this much: a
// backlog grows for a few seconds at most (an encoder paused again and again)
// before it drains.
constexpr int64_t kBacklogEdgeUs = 8000000;
// Frames in a row that come closer than seven eighths of their camera step:
// a backlog being sent (a few close frames are jitter, or a sender held up
// for a moment on a busy machine). An encoder that clears its backlog at 30
// ms a picture after each pause sends runs of only six or seven.
constexpr int kBurstFrames = 5;
// Frames in a row that come within half their camera step: a backlog sent
// far faster than the camera makes pictures, which no jitter and no clock
// some percent fast explains. Where they rise above every offset seen, all
// the frames before them were late by at least that much, and the offset
// to write by is not known yet.
constexpr int kCatchUpFrames = 4;
// A catch-up counts as under way while its frames rise this far above the
// window's highest offset, and this long after the last of them came.
constexpr int64_t kCatchUpRiseUs = 20000;
constexpr int64_t kCatchUpSettleUs = 250000;
// An arrival gap this many camera steps long, and at least this long: the
// camera or the network was held up, and its frames come late for a while.
// A clock of another pace sends on evenly.
constexpr int64_t kPauseSteps = 4;
constexpr int64_t kShortestPauseUs = 300000;
// The latest frame this much later than the least-delayed ones (more than
// network jitter): a backlog has still to come.
constexpr int64_t kBehindUs = 150000;
// Offsets this close to their line (the median distance), or within an
// eighth of their drift, drift steadily.
constexpr int64_t kFitToleranceUs = 20000;

int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// The median slope between tops at least shortest apart; false when no two are.
template <typename Top>
bool MedianSlope(const Top* points, size_t n, int64_t shortest, double& slope) {
  std::array<double, 21 * 20 / 2> slopes;
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      const int64_t span = points[j].arrivalUs - points[i].arrivalUs;
      if (span < shortest) continue;
      slopes[count++] = static_cast<double>(points[j].offsetUs - points[i].offsetUs) /
                        static_cast<double>(span);
    }
  }
  if (count == 0) return false;
  const auto middle = slopes.begin() + static_cast<std::ptrdiff_t>(count / 2);
  std::nth_element(slopes.begin(), middle, slopes.begin() + static_cast<std::ptrdiff_t>(count));
  slope = *middle;
  return true;
}

}  // namespace

void ClockPace::Restart(int64_t offsetUs, int64_t arrivalUs) {
  bucketStartUs_ = arrivalUs;
  current_ = {arrivalUs, offsetUs};
  topCount_ = 0;
  halfCount_ = 0;
  burstRun_ = 0;
  catchUpRun_ = 0;
  offPace_ = false;
}

void ClockPace::NoteBurst(int64_t cameraUs, int64_t arrivalUs) {
  const int64_t step = SaturatingSub(cameraUs, lastCameraUs_);
  const int64_t gap = SaturatingSub(arrivalUs, lastArrivalUs_);
  if (step > 0 && gap < step / 8 * 7) {
    if (++burstRun_ >= kBurstFrames) backlogSeen_ = true;
  } else {
    burstRun_ = 0;
  }
  if (step > 0 && gap >= kShortestPauseUs && gap / kPauseSteps >= step) backlogSeen_ = true;
  catchUpRun_ = step > 0 && gap < step / 2 ? catchUpRun_ + 1 : 0;
}


ClockPace::Top ClockPace::Edge(const Top& latest) const {
  Top edge = latest;
  if (!backlogSeen_) return edge;
  for (size_t i = 0; i < halfCount_; ++i) {
    if (latest.arrivalUs - halves_[i].arrivalUs <= kBacklogEdgeUs) {
      edge.offsetUs = std::max(edge.offsetUs, halves_[i].offsetUs);
    }
  }
  return edge;
}

void ClockPace::Observe(int64_t cameraUs, int64_t arrivalUs) {
  const int64_t offset = SaturatingSub(cameraUs, arrivalUs);
  bool jumped = false;
  if (started_) {
    // Ahead of the highest offset of the window: frames catching up after a
    // hold-up only come back to it. Behind the latest least-delayed frame.
    int64_t highest = current_.offsetUs;
    for (size_t i = 0; i < topCount_; ++i) highest = std::max(highest, tops_[i].offsetUs);
    const int64_t latest =
        topCount_ == 0 ? current_.offsetUs : std::max(current_.offsetUs, tops_[topCount_ - 1].offsetUs);
    jumped = SaturatingSub(offset, highest) > kJumpAheadUs ||
             SaturatingSub(offset, latest) < -kJumpBackUs;
  }
  if (started_) NoteBurst(cameraUs, arrivalUs);
  lastArrivalUs_ = arrivalUs;
  lastCameraUs_ = cameraUs;
  lastOffsetUs_ = offset;
  if (!started_ || jumped) {
    started_ = true;
    Restart(offset, arrivalUs);
    return;
  }
  if (catchUpRun_ >= kCatchUpFrames) {
    // A backlog sent far faster than the camera makes pictures, its frames
    // earlier than any before: the least-delayed offset is still moving.
    int64_t highest = current_.offsetUs;
    for (size_t i = 0; i < topCount_; ++i) highest = std::max(highest, tops_[i].offsetUs);
    const int64_t rise = SaturatingSub(offset, highest);
    if (rise > kCatchUpRiseUs || (rise > 0 && catchingUp())) {
      lastCatchUpUs_ = arrivalUs;
      catchUpSeen_ = true;
    }
  }
  if (arrivalUs - bucketStartUs_ >= kBucketUs) {
    if (halfCount_ == halves_.size()) {
      std::move(halves_.begin() + 1, halves_.end(), halves_.begin());
      --halfCount_;
    }
    const Top edge = Edge(current_);
    halves_[halfCount_++] = current_;
    if (topCount_ == tops_.size()) {
      std::move(tops_.begin() + 1, tops_.end(), tops_.begin());
      --topCount_;
    }
    tops_[topCount_++] = edge;
    bucketStartUs_ = arrivalUs;
    current_ = {arrivalUs, offset};
  } else if (offset > current_.offsetUs) {
    current_ = {arrivalUs, offset};
  }
  Estimate();
}

bool ClockPace::catchingUp() const {
  if (catchUpSeen_ && lastArrivalUs_ - lastCatchUpUs_ < kCatchUpSettleUs) return true;
  int64_t least = 0;
  return LeastDelayedOffset(least) && SaturatingSub(least, lastOffsetUs_) > kBehindUs;
}

bool ClockPace::LeastDelayedOffset(int64_t& offsetUs) const {
  if (!started_) return false;
  offsetUs = current_.offsetUs;
  for (size_t i = 0; i < topCount_; ++i) offsetUs = std::max(offsetUs, tops_[i].offsetUs);
  return true;
}

void ClockPace::Estimate() {
  // The edge at the completed half seconds and, once it is half through, at
  // the one under way (its least-delayed frame so far), so a pace shows
  // within the first second and a half.
  std::array<Top, 21> points;
  std::copy(tops_.begin(), tops_.begin() + static_cast<std::ptrdiff_t>(topCount_), points.begin());
  size_t n = topCount_;
  if (lastArrivalUs_ - bucketStartUs_ >= kBucketUs / 2) points[n++] = Edge(current_);
  if (n < 2) {
    offPace_ = false;
    return;
  }
  const int64_t window = points[n - 1].arrivalUs - points[0].arrivalUs;
  // The median of the slopes between points at least half the window
  // apart: a half second in which every frame was late (a busy machine, a
  // congested link) moves it little, and short spans, whose slopes late
  // frames skew most, do not count.
  double slope = 0;
  if (!MedianSlope(points.data(), n, std::max(kShortestSpanUs, window / 2), slope)) {
    offPace_ = false;
    return;
  }
  // A clock off pace drifts steadily; frames held up for a while (a camera's
  // encoder starved of CPU, a congested link) or a step of the clock leave
  // the offsets far off any straight line, and the camera's own times are
  // the better guide for them.
  std::array<double, 21> residuals;
  for (size_t i = 0; i < n; ++i) {
    residuals[i] = static_cast<double>(points[i].offsetUs - points[0].offsetUs) -
                   slope * static_cast<double>(points[i].arrivalUs - points[0].arrivalUs);
  }
  const auto residualsEnd = residuals.begin() + static_cast<std::ptrdiff_t>(n);
  const auto mid = residuals.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(residuals.begin(), mid, residualsEnd);
  const double intercept = *mid;
  for (auto r = residuals.begin(); r != residualsEnd; ++r) *r = std::abs(*r - intercept);
  std::nth_element(residuals.begin(), mid, residualsEnd);
  const double drift = std::abs(slope) * static_cast<double>(window);
  const bool straight = *mid <= std::max(static_cast<double>(kFitToleranceUs), drift / 8);
  // Once off pace, the clock must come well within the bounds to count as
  // keeping pace again, so a clock near them does not flip back and forth.
  const double share = offPace_ ? 0.5 : 1.0;
  bool off = straight && std::abs(slope) > kRateTolerance * share &&
             drift > static_cast<double>(kDriftToleranceUs) * share;
  // ...in both halves of the window. Frames held up ever longer (an encoder
  // paused again and again on a busy machine, a queue filling up) drift like
  // a slow clock for a while, but their backlog clears and the offsets come
  // back; a step of the delay is in one half only. Until both halves show a
  // slope the verdict is still open, so they are looked at then too.
  if (off || !judged_) {
    const int64_t middleUs = points[0].arrivalUs + window / 2;
    size_t split = 0;
    while (split < n && points[split].arrivalUs < middleUs) ++split;
    bool bothShow = true;
    for (const auto& [first, count] :
         {std::pair<size_t, size_t>{0, split}, std::pair<size_t, size_t>{split, n - split}}) {
      // A half too short to show a slope is no evidence either: a camera's
      // first second, whose first pictures often come later than the rest
      // (an encoder settling), would look fast.
      double halfSlope = 0;
      if (!MedianSlope(points.data() + first, count, kShortestHalfSpanUs, halfSlope)) {
        bothShow = false;
        off = false;
      } else if (halfSlope * (slope > 0 ? 1.0 : -1.0) < kRateTolerance * share / 2) {
        off = false;
      }
    }
    judged_ = judged_ || bothShow;
  }
  offPace_ = off;
}

}  // namespace rtsp
