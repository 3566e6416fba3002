// The times video pictures are written with, in 90 kHz ticks since 1970 UTC
// (the transport stream's own clock, so a camera's step is kept to the tick).
//
// The model: written time = camera time x rate + offset.
//
// The network, the encoder and a busy machine only ever delay a picture, so
// the least-delayed arrivals show where the camera's clock lies against
// ours: the lower envelope of (arrival - camera time x rate) gives both.
// - The rate is our ticks per camera tick: 1 until the envelope shows a
//   trend that holds across the whole span seen (EnvelopeTrend). A change of
//   it is brought in at kRampPerSecond, over a few seconds. Pictures a
//   sender held back are left out of the trend: after a gap in arrivals of
//   more than kGapTicks beyond the camera's step, the pictures that catch up
//   with it (the camera's time running ahead of their arrivals, by more than
//   kCatchUpShare over each second) came late by the sender, and a drain
//   tells nothing of the clock's rate.
// - The offset starts on the envelope of the first 1.5 s of arrivals and
//   follows the least delay of the last kWindowTicks of arrivals by at most
//   0.1 % of the written step a picture, fractions carried, so every step
//   lies within 0.1 % of the camera's step x rate (1 to 120 fps alike), in a
//   file and from file to file. Pictures a stall or a backlog held back are
//   written at their capture, however late they came.
// - A step of the camera's clock of kJumpTicks or more, forward or back, is a
//   jump: its step leaves both the camera's usual step and what its arrival
//   allows by that much (a change of delay keeps the camera's step; lost
//   pictures move camera time and arrival together, and a step of whole
//   usual steps, up to kLongestLossTicks, is lost pictures whatever their
//   arrival: a backlog brings the arrivals of the rest closer). The camera time seen
//   in decoding order going back at all (a correction), or standing still,
//   is a jump too. The written step across a jump is the usual step, and a
//   new run of the envelope begins, from which the pictures after it go on.
// - A clock that does not run (kBreaksForArrival jumps within
//   kBreakSpanTicks: time standing still, running backwards, jumping again
//   and again) is placed by arrival: at its arrival, but no step shorter than
//   half the arrivals' interval (pictures counted over the time they took)
//   nor longer than twice it.
// Written times always rise, so files never overlap, but where our own wall
// clock steps back by more than kWallStepBackTicks: the times then follow it
// rather than lie for hours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "engine/envelope_trend.h"
#include "engine/ticks_90k.h"

namespace rtsp {

class VideoTimeline {
 public:
  // The offset follows the least delay of this much of the latest arrivals.
  static constexpr int64_t kWindowTicks = 60 * kTicksPerSecond;
  // A new rate is brought in by at most this share of itself a second of
  // camera time: 10 % in 4 s.
  static constexpr double kRampPerSecond = 0.025;
  static constexpr int64_t kJumpTicks = kTicksPerSecond * 3 / 10;
  // The pictures on each side of a step whose least delay tells a jump.
  static constexpr size_t kAround = 8;
  static constexpr int64_t kAroundTicks = 4 * kTicksPerSecond;
  static constexpr int64_t kMostLost = 8;
  static constexpr double kJumpFitTicks = 0.15 * kTicksPerSecond;
  static constexpr double kSureJumpTicks = 1.5 * kTicksPerSecond;
  // A usual step this long (4 fps or less) is counted across a jump.
  static constexpr double kLongStepTicks = kTicksPerSecond / 4;
  static constexpr int kBreaksForArrival = 3;
  static constexpr int64_t kBreakSpanTicks = 10 * kTicksPerSecond;
  static constexpr int64_t kWallStepBackTicks = 3 * kTicksPerSecond;
  // A busy machine reads its sockets up to 0.3 s apart: a longer pause is
  // the sender's.
  static constexpr int64_t kGapTicks = kTicksPerSecond * 3 / 10;
  static constexpr double kCatchUpShare = 0.02;

  void Reset();

  // Each picture as it is queued, in arrival order: its presentation time
  // as the camera counts it (unwrapped) and its first packet's arrival.
  void Observe(int64_t cameraTicks, int64_t arrivalTicks);

  // The same pictures as they leave the queue, in the same order: the
  // written decoding time of this one, from its decoding time as the camera
  // counts it.
  int64_t Place(int64_t cameraDecodeTicks);

  // The written time of an instant of the camera's clock near the pictures
  // placed last, while they are placed by it (false before the first, and
  // while placed by arrival). Audio placed on the video's clock uses it.
  bool WrittenAt(int64_t cameraTicks, int64_t& writtenTicks) const;

  // For tests: the rate applied to the last picture.
  double rate() const { return applied_; }

 private:
  struct Pending {
    int64_t camera;
    int64_t arrival;
  };
  // The least-delayed picture of one second of arrivals.
  struct Block {
    int64_t start;  // arrival ticks
    double x;       // camera ticks since the run began
    int64_t a;      // arrival ticks
  };

  void StartRun(int64_t origin, int64_t arrival);
  // Whether this picture came late by its sender (a backlog's).
  bool SentLate(int64_t camera, int64_t arrival);
  void AddToRun(int64_t camera, int64_t arrival);
  void RebuildWindow();
  double Delay(const Block& b) const;
  // Where the envelope puts this camera time: its delay's least of the
  // window plus the camera time x the rate.
  double Target(int64_t camera);
  int64_t UsualStep() const;
  int64_t ArrivalInterval() const;
  int64_t ByArrival(int64_t arrival) const;

  // Observing, in arrival order.
  std::deque<Pending> pending_;  // observed, not yet placed
  bool haveRun_ = false;
  int64_t origin_ = 0;  // camera time the run began at
  int64_t maxCamera_ = 0;
  int64_t lastSeen_ = 0;
  double behind_ = 0;
  int64_t catchFrom_ = 0;     // arrival the second under way began with
  double catchLeast_ = 0;     // its least delay
  int catchCount_ = 0;
  bool caughtBefore_ = false;  // a second of the backlog is complete
  double lastLeast_ = 0;       // its least delay
  EnvelopeTrend trend_;
  std::deque<Block> blocks_;  // the window's seconds, oldest first
  std::deque<size_t> least_;  // blocks_ indexes (from base_) with rising delays
  size_t base_ = 0;           // index of blocks_.front()
  uint64_t windowVersion_ = 0;
  int64_t latestArrival_ = 0;
  std::array<int64_t, 33> arrivals_{};
  uint64_t observed_ = 0;

  // Placing, in the same order.
  bool started_ = false;
  bool byArrival_ = false;
  double applied_ = 1.0;      // the rate applied, ramped towards the trend's
  int64_t written_ = 0;       // the last written time
  double fraction_ = 0;       // and what it carries below a tick
  int64_t lastCamera_ = 0;    // decoding time of the last picture
  int64_t lastArrival_ = 0;   // arrival of the last picture placed
  std::array<int64_t, 9> steps_{};  // the last camera steps that were no jump
  size_t stepCount_ = 0;
  std::array<int64_t, kBreaksForArrival> breaks_{};  // arrivals of the last jumps
  size_t breakCount_ = 0;
  // The trend's camera axis: the camera's time, moved at each jump so that
  // it runs on by the usual step across it.
  int64_t trendShift_ = 0;
  // The last pictures placed: their camera times (as observed) and arrivals.
  std::array<int64_t, kAround> around_{};
  std::array<int64_t, kAround> aroundArrival_{};
  size_t aroundCount_ = 0;
  // The sender's backlog (in placing order): how far behind it still is,
  // and where the last second of catching up began.
  bool seenAny_ = false;
};

}  // namespace rtsp
