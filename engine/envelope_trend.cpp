#include "engine/envelope_trend.h"

#include <algorithm>
#include <cmath>

namespace rtsp {

void EnvelopeTrend::Merge() {
  for (int i = 0; i < kParts / 2; ++i) {
    const Part& a = parts_[2 * i];
    const Part& b = parts_[2 * i + 1];
    const bool takeB = b.count > 0 && (a.count == 0 || b.a - rate_ * b.x < a.a - rate_ * a.x);
    parts_[i] = takeB ? b : a;
    parts_[i].count = a.count + b.count;
  }
  for (int i = kParts / 2; i < kParts; ++i) parts_[i] = Part{};
  width_ *= 2;
  current_ /= 2;
}

void EnvelopeTrend::Slide() {
  for (int i = 1; i < kParts; ++i) parts_[i - 1] = parts_[i];
  parts_[kParts - 1] = Part{};
  firstArrival_ += width_;
  current_ = std::max(0, current_ - 1);
}

void EnvelopeTrend::Add(double x, double a) {
  if (!started_ || a < firstArrival_) {
    // The first picture, or our clock stepped back past it: start again.
    const double rate = rate_;
    const bool found = found_;
    const uint64_t version = version_;
    *this = EnvelopeTrend();
    rate_ = rate;
    found_ = found;
    version_ = version;
    started_ = true;
    firstArrival_ = a;
  }
  double index = std::floor((a - firstArrival_) / width_);
  while (index >= kParts) {
    if (width_ < kWidestPartTicks) {
      Merge();
    } else {
      Slide();
    }
    index = std::floor((a - firstArrival_) / width_);
  }
  const int k = static_cast<int>(index);
  Part& part = parts_[k];
  if (part.count == 0 || a - rate_ * x < part.a - rate_ * part.x) {
    part.x = x;
    part.a = a;
  }
  ++part.count;
  if (k > current_) {
    current_ = k;
    Fit(k);  // the parts before this one are complete
  }
}

void EnvelopeTrend::Fit(int complete) {
  struct Point {
    double x, u;
  };
  Point points[kParts];
  int n = 0;
  for (int i = 0; i < complete; ++i) {
    const Part& p = parts_[i];
    if (p.count == 0 || (n > 0 && p.x <= points[n - 1].x)) continue;
    points[n++] = Point{p.x, p.a - rate_ * p.x};
  }
  if (n < 3) return;
  struct Move {
    double dx, du;
  };
  Move moves[kParts];
  for (int i = 1; i < n; ++i) moves[i - 1] = Move{points[i].x - points[i - 1].x, points[i].u - points[i - 1].u};
  const int m = n - 1;
  // The middle tilt of all pairs of parts to begin with (a break moves
  // some pairs only; no steeper than a clock runs), and how far the moves
  // stray from it (their middle distance): a break is a move further than
  // kBreakSpread times that (kShareTicks to kWidestShareTicks).
  double pairs[kParts * (kParts - 1) / 2];
  int npairs = 0;
  for (int a = 0; a < n; ++a) {
    for (int b = a + 1; b < n; ++b) pairs[npairs++] = (points[b].u - points[a].u) / (points[b].x - points[a].x);
  }
  std::nth_element(pairs, pairs + npairs / 2, pairs + npairs);
  double tilt = std::clamp(pairs[npairs / 2], -kSteepest, kSteepest);
  double spread[kParts];
  for (int i = 0; i < m; ++i) spread[i] = std::fabs(moves[i].du - tilt * moves[i].dx);
  std::nth_element(spread, spread + m / 2, spread + m);
  const double breakAt = std::clamp(kBreakSpread * spread[m / 2], kShareTicks, kWidestShareTicks);
  const auto isBreak = [&](const Move& move, double t) {
    return std::fabs(move.du - t * move.dx) > breakAt;
  };
  double span = 0;
  for (int round = 0; round < 2; ++round) {
    // The runs of parts between breaks, each at its own level, one tilt
    // for all (least squares within each run).
    double sxy = 0, sxx = 0;
    span = 0;
    for (int from = 0; from < n;) {
      int to = from + 1;
      while (to < n && !isBreak(moves[to - 1], tilt)) ++to;
      if (to - from >= 2) {
        double mx = 0, mu = 0;
        for (int k = from; k < to; ++k) {
          mx += points[k].x;
          mu += points[k].u;
        }
        mx /= to - from;
        mu /= to - from;
        for (int k = from; k < to; ++k) {
          sxy += (points[k].x - mx) * (points[k].u - mu);
          sxx += (points[k].x - mx) * (points[k].x - mx);
        }
        span += points[to - 1].x - points[from].x;
      }
      from = to;
    }
    if (sxx <= 0) return;
    tilt = sxy / sxx;
  }
  if (std::fabs(tilt) > kSteepest) return;  // a backlog's drain: no clock runs that far off
  if (!found_) {
    // Beyond a wander and a small step, and the jitter the parts show.
    const double needed = kTrendTicks + kNoiseShare * spread[m / 2];
    if (std::fabs(tilt) * span < needed || std::fabs(tilt) < kLeastTilt) return;
    found_ = true;
  }
  rate_ += tilt;
  ++version_;
}

}  // namespace rtsp
