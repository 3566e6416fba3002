// The times video pictures are written with, in 90 kHz ticks since 1970 UTC
// (the transport stream's own clock, so a camera's step is kept to the tick).
//
// The model: written time = camera time x rate + offset.
//
// The network, the encoder and a busy machine only ever delay a picture, so
// the least-delayed arrivals show where the camera's clock lies against
// ours: the lower envelope of (arrival - camera time x rate) gives both.
// - The rate (our ticks per camera tick) is 1 until the envelope shows a
//   trend that holds across the whole span seen (EnvelopeTrend: a step of
//   the delay, a stall, a backlog or a route change moves one part of it
//   only and never changes the rate; pictures a sender held back are left
//   out, SenderBacklog). A new rate is brought in by at most kRampPerSecond
//   of itself a second of camera time: 10 % in 4 s.
// - The offset starts on the envelope of the first 1.5 s of arrivals (the
//   first picture at its arrival where the camera's time ran a minute
//   ahead of them there, ClockSteps: no envelope to start on) and follows the least
//   delay of the last kWindowTicks of arrivals by at most 0.1 % of the
//   written step a picture, fractions carried, so every step lies within
//   0.1 % of the camera's step x rate at every frame rate (a file's and
//   from file to file). Pictures a stall or a backlog held back
//   are written at their capture, however late they came.
// - A step of the camera's clock of 0.3 s or more, forward or back, is a
//   jump (ClockSteps): the written step across it is the usual step, and a
//   new run of the envelope begins with it, from which the pictures after
//   it go on. The rate stays: the camera's crystal did not change.
// - A clock that does not run - kBreaksForArrival jumps within
//   kBreakSpanTicks: time standing still, running backwards, jumping again
//   and again - is placed by arrival: at its arrival, but no step below half
//   the arrivals' interval (pictures counted over the time they took, which
//   a busy machine's bursts of reads do not shorten) nor above twice it.
// Written times always rise, and never by less than half the usual step
// (a shorter step is the camera's clock stepping back, whatever the
// arrivals could tell), so files never overlap and pictures are never
// packed; but where our own wall clock steps back by more than
// kWallStepBackTicks, the times follow it rather than lie for hours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "engine/clock_steps.h"
#include "engine/envelope_trend.h"
#include "engine/sender_backlog.h"
#include "engine/ticks_90k.h"

namespace rtsp {

class VideoTimeline {
 public:
  static constexpr int64_t kWindowTicks = 60 * kTicksPerSecond;
  static constexpr double kRampPerSecond = 0.025;
  static constexpr size_t kBreaksForArrival = 3;
  static constexpr int64_t kBreakSpanTicks = 10 * kTicksPerSecond;
  static constexpr int64_t kWallStepBackTicks = 3 * kTicksPerSecond;

  void Reset() { *this = VideoTimeline(); }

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
  using Seen = ClockSteps::Seen;
  // The least-delayed picture of one second of arrivals.
  struct Block {
    int64_t start;  // arrival ticks
    double x;       // camera ticks since the run began
    int64_t a;      // arrival ticks
  };

  // The envelope of one run of the camera's clock.
  void StartRun(int64_t origin);
  void AddToRun(const Seen& seen);
  void RebuildWindow();
  double Delay(const Block& b) const;
  // Where the envelope puts this camera time: the window's least delay
  // plus the camera time x the rate.
  double Target(int64_t camera);

  int64_t ArrivalInterval() const;
  double ByClock(int64_t camera, int64_t step, int64_t usual);
  int64_t ByArrival(int64_t arrival) const;
  void Teach(const Seen& seen, int64_t camera);

  // Observing, in arrival order.
  std::deque<Seen> pending_;  // observed, not yet placed
  bool haveRun_ = false;
  int64_t origin_ = 0;  // camera time the run began at
  std::deque<Block> blocks_;  // the window's seconds, oldest first
  std::deque<size_t> least_;  // completed blocks (indexes from base_) of rising delays
  size_t base_ = 0;           // index of blocks_.front()
  uint64_t windowVersion_ = 0;
  int64_t latestArrival_ = 0;
  std::array<int64_t, 33> arrivals_{};
  uint64_t observed_ = 0;
  bool noStart_ = false;  // the clock jumped before the first picture was placed

  // Placing, in the same order.
  EnvelopeTrend trend_;
  SenderBacklog backlog_;
  ClockSteps steps_;
  bool started_ = false;
  bool byArrival_ = false;
  double applied_ = 1.0;     // the rate applied, ramped towards the trend's
  int64_t written_ = 0;      // the last written time
  double fraction_ = 0;      // and what it carries below a tick
  int64_t lastCamera_ = 0;   // decoding time of the last picture
  int64_t lastArrival_ = 0;  // arrival of the last picture placed
  std::array<int64_t, kBreaksForArrival> breaks_{};  // arrivals of the last jumps
  size_t breakCount_ = 0;
  // The trend's camera axis: the camera's time moved at each jump so that
  // it runs on by the usual step across it.
  int64_t trendShift_ = 0;
};

}  // namespace rtsp
