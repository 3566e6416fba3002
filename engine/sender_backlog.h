// Whether a picture came late by its sender: a camera that stalled (its
// encoder paused, a busy machine held it) sends the pictures it kept back
// in a burst or a drain, faster than it makes them, until it has caught up.
// Their delays tell nothing about where the camera's clock lies, so the
// clock's rate is judged without them (EnvelopeTrend).
//
// A gap in arrivals more than kGapTicks longer than the camera's step opens
// a backlog of that gap. The pictures after it are late while the camera's
// time runs ahead of their arrivals (the backlog shrinks by that) and the
// least delay of each second of them (four pictures at least) falls by
// kCatchUpShare of the second at least: once caught up, or once the delays
// no longer fall (the delay rose for good), the pictures are on time again.
#pragma once

#include <cstdint>

#include "engine/ticks_90k.h"

namespace rtsp {

class SenderBacklog {
 public:
  // A busy machine reads its sockets up to 0.3 s apart: a longer pause is
  // the sender's.
  static constexpr int64_t kGapTicks = kTicksPerSecond * 3 / 10;
  // A drain at 95 % of the step still falls by 5 % of each second.
  static constexpr double kCatchUpShare = 0.02;

  void Reset() { *this = SenderBacklog(); }

  // Each picture in decoding order: its camera time, its arrival and the
  // rate of the camera's clock. True when it came late by its sender.
  bool Late(int64_t cameraTicks, int64_t arrivalTicks, double rate);

  // The sender is still catching up.
  bool behind() const { return behind_ > 0; }

 private:
  bool seenAny_ = false;
  int64_t maxCamera_ = 0;  // the latest camera time (B-frames go back and forth)
  int64_t lastArrival_ = 0;
  double behind_ = 0;       // how far behind the sender still is, our ticks
  int64_t secondFrom_ = 0;  // arrival the second under way began with
  double secondLeast_ = 0;  // its least delay
  int secondCount_ = 0;
  bool haveSecond_ = false;  // a second of the backlog is complete
  double lastLeast_ = 0;     // its least delay
};

}  // namespace rtsp
