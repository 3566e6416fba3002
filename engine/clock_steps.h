// How a camera's clock steps from one picture to the next, in decoding
// order: its usual step, and whether a step is a jump of the clock.
//
// A step of the camera's clock of kJumpTicks or more, forward or back, is a
// jump: its step leaves the camera's usual step by that much, and the least
// delay (arrival less camera time x rate) of the pictures after it lies
// about as far the other way from the least of those before it: within a
// quarter of the step, or kJumpFitTicks. The arrivals did not move with the
// camera's time, as they do where the delay changes (the camera's step is
// its usual one) or pictures are lost (camera time and arrivals move
// alike). The least of a few pictures on each side (kAround, of the last
// kAroundTicks) is not fooled by a busy machine's reads. Camera time that
// runs kSureJumpTicks further ahead of the arrival than the step (further
// than any drop of the delay), or does not advance at all (a correction
// back in decoding order, a clock standing still), is a jump whatever the
// delays say. A first step kNoUsualStepTicks ahead of the arrivals is no
// usual step but a jump (a clock that counts an hour a picture): no backlog
// a session lives through (5 s without pictures ends it) nor run of lost
// pictures comes near. Where the arrivals cannot be read - while the sender
// catches up with a backlog, in a burst of them, or with too few pictures
// since the last jump - two to kMostLost whole usual steps are lost
// pictures.
//
// Across a jump the usual step is written; where it is long (kLongStepTicks,
// four pictures a second or fewer) and the arrival came a clear number of
// them later, that many (pictures lost across the jump).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "engine/ticks_90k.h"

namespace rtsp {

class ClockSteps {
 public:
  static constexpr int64_t kJumpTicks = kTicksPerSecond * 3 / 10;
  static constexpr double kJumpFitTicks = 0.15 * kTicksPerSecond;
  static constexpr double kSureJumpTicks = 1.5 * kTicksPerSecond;
  static constexpr double kNoUsualStepTicks = 60.0 * kTicksPerSecond;
  static constexpr size_t kAround = 8;
  static constexpr int64_t kAroundTicks = 4 * kTicksPerSecond;
  static constexpr int64_t kMostLost = 8;
  static constexpr double kLongStepTicks = kTicksPerSecond / 4;

  // A picture as observed: its presentation time on the camera's clock and
  // its arrival, our ticks.
  struct Seen {
    int64_t camera;
    int64_t arrival;
  };

  struct Verdict {
    bool jump = false;
    int64_t usual = 0;   // the camera's usual step
    double across = 1;   // usual steps to write across a jump
  };

  void Reset() { *this = ClockSteps(); }

  // The next picture to place: its decoding time, its step from the last
  // picture placed and how much later it came; `seen` as observed, `ahead`
  // those observed after it; rate of the clock; senderBehind: a backlog is
  // still being caught up with.
  Verdict Judge(int64_t step, int64_t came, const Seen& seen, const std::deque<Seen>& ahead, double rate,
                bool senderBehind) const;
  // The picture placed after a step of the clock that was no jump.
  void Stepped(const Seen& seen, int64_t step);
  // The first picture placed, or one after a jump (or our own clock's step).
  void Restarted(const Seen& seen);

  // The camera's usual step: the middle one of the last steps that were no
  // jump (of the first steps the shortest: a lost picture only makes one
  // longer); 0 before any.
  int64_t UsualStep() const;

 private:
  std::array<int64_t, 9> steps_{};
  size_t stepCount_ = 0;
  // The last pictures placed since the last jump.
  std::array<Seen, kAround> around_{};
  size_t aroundCount_ = 0;
};

}  // namespace rtsp
