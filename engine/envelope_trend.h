// The rate of a camera's clock against ours, from the lower envelope of the
// delays of its pictures.
//
// Delay only ever adds, so the least-delayed pictures lie on the camera's
// clock: with the camera's clock at `rate` ticks of ours per tick of its own,
// (arrival - rate x camera time) has a floor that stays level, and a clock
// that runs off tilts it. The span seen (the last hour of arrivals at most)
// is cut into kParts parts of equal width, each keeping its least-delayed
// picture.
//
// A trend holds across the whole span when each part moved by its share:
// the floor's move from one part to the next is the tilt times their
// distance, within the moves' own scatter (kBreakSpread times their middle
// distance from the tilt, between kShareTicks and kWidestShareTicks). A step
// of the delay or a route change moves the floor between two parts only:
// that move is a break, left out, and the parts on each side still count,
// each run of parts between breaks at its own level under one tilt (least
// squares within each run, from the middle tilt of all pairs of parts to
// begin with). The rate is 1 until that tilt rises kTrendTicks over the
// runs, and kNoiseShare times the moves' scatter more (more than a wander
// of 0.3 s, a step small enough to pass for a share and the jitter left on
// the parts can add), and is kLeastTilt or more: steps of the delay too
// small to stand out of a wander tilt the floor by up to some 0.035 %, and
// a smaller drift leaves the offset 0.06 % of its 0.1 % of a step, enough
// to follow a change of the delay of 1 s within 28 minutes. Then the rate
// becomes 1 + the tilt, and is looked at again as each part completes,
// growing more exact and never moved by a break. No tilt steeper than
// kSteepest is taken: no clock runs that far off, a backlog's drain does.
// Pictures a sender held back tell nothing about the floor and are not
// given (SenderBacklog); the camera's jumps are taken out of its time
// before it is given (VideoTimeline).
#pragma once

#include <array>
#include <cstdint>

namespace rtsp {

class EnvelopeTrend {
 public:
  static constexpr int kParts = 64;
  // Parts start this wide (arrival ticks) and double as the span grows, up
  // to kWidestPartTicks: then the oldest part goes as a new one begins. A
  // delay wanders less between narrow parts, so a step stands out of it.
  static constexpr int64_t kFirstPartTicks = 45000;
  static constexpr int64_t kWidestPartTicks = 64 * 90000;
  static constexpr double kShareTicks = 0.15 * 90000;
  static constexpr double kBreakSpread = 3;
  static constexpr double kWidestShareTicks = 0.3 * 90000;
  static constexpr double kTrendTicks = 0.5 * 90000;
  static constexpr double kNoiseShare = 3;
  static constexpr double kLeastTilt = 0.0004;
  static constexpr double kSteepest = 0.15;

  void Reset() { *this = EnvelopeTrend(); }

  // One picture: camera ticks on an axis that runs on across jumps of the
  // camera's clock, and its arrival (our ticks). May change the rate when
  // a part completes.
  void Add(double cameraTicks, double arrivalTicks);

  // Our ticks per camera tick; 1 until a trend shows.
  double rate() const { return rate_; }
  // Counts the changes of the rate, for those that keep values derived from it.
  uint64_t version() const { return version_; }

 private:
  struct Part {
    int count = 0;
    double x = 0;  // camera ticks of its least-delayed picture
    double a = 0;  // its arrival
  };

  void Merge();
  void Slide();
  void Fit(int complete);

  std::array<Part, kParts> parts_{};
  bool started_ = false;
  double firstArrival_ = 0;
  double width_ = kFirstPartTicks;
  int current_ = 0;  // the part the latest picture fell in
  double rate_ = 1.0;
  bool found_ = false;  // a trend has shown
  uint64_t version_ = 0;
};

}  // namespace rtsp
