// The rate of a camera's clock against ours, from the lower envelope of the
// delays of its pictures.
//
// Delay only ever adds, so the least-delayed pictures lie on the camera's
// clock: with the camera's clock at `rate` ticks of ours per tick of its own,
// (arrival - rate x camera time) has a floor that stays level, and a clock
// that runs off tilts it. The span seen (arrivals since the session began)
// is cut into kParts parts of equal width, each keeping its least-delayed
// picture; the width doubles as the span grows (and while the parts hold
// fewer than kPicturesPerPart pictures), so the parts stay few whatever the
// session lasts.
//
// A trend holds across the whole span when each part moved by its share:
// the floor's move from one part to the next is the tilt times their
// distance, within kShareTicks. A step in delay, a route change or a clock
// that jumped moves the floor between two parts only: that move is a
// break, left out, and the parts on each side still count. The tilt is the
// floor's move over the parts that are no break, per camera tick; at least
// half the span must be such parts. The rate is 1 until that tilt rises
// kTrendTicks over them, more than a wandering delay and the small steps
// that pass for shares can add; then it becomes 1 + the tilt, and is looked
// at again over kLongerSpan times the span it came from, growing more exact
// and never moved by a break. Pictures a sender held back and then caught
// up with tell nothing about the floor and are not given (VideoTimeline).
#pragma once

#include <array>
#include <cstdint>

namespace rtsp {

class EnvelopeTrend {
 public:
  static constexpr int kParts = 64;
  // Parts start this wide (arrival ticks) and double as the span grows, up
  // to kWidestPartTicks: then the oldest part goes as a new one begins (the
  // span is the last hour; a delay wanders less between narrower parts, so
  // a step stands out of it).
  static constexpr int64_t kFirstPartTicks = 45000;
  static constexpr int64_t kWidestPartTicks = 64 * 90000;
  // While the first parts fill, each picture looks at the part under way.
  static constexpr int kFirstParts = 8;
  static constexpr int kPicturesPerPart = 2;
  // A wandering delay, and the jitter left on a part's least-delayed picture,
  // move the floor from one part to the next by less than this beyond its
  // share; a step in delay of 0.2 s or more moves it further.
  static constexpr double kShareTicks = 0.15 * 90000;
  static constexpr double kBreakSpread = 3;
  static constexpr double kWidestShareTicks = 0.3 * 90000;
  // A smaller tilt the offset's 0.1 % of a step follows anyway, and a delay
  // that creeps up in small steps over a long span could show one.
  static constexpr double kLeastTilt = 0.0008;
  // No clock runs this far off: a steeper tilt is a backlog's.
  static constexpr double kSteepest = 0.15;
  // A wander of 0.3 s and a step that passed for a share together rise less
  // than this, and less than kNoiseShare times the moves' middle spread more
  // (the jitter left on the parts' least-delayed pictures).
  static constexpr double kTrendTicks = 0.5 * 90000;
  static constexpr double kNoiseShare = 3;
  static constexpr double kLongerSpan = 1.5;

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
  bool spanFull_ = false;  // the parts have filled the span once
  double rate_ = 1.0;
  bool found_ = false;  // a trend has shown
  double span_ = 0;     // the camera ticks the rate was last found over
  uint64_t version_ = 0;
};

}  // namespace rtsp
