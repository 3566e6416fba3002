// The times video pictures are written with, in 90 kHz ticks since 1970 UTC
// (the transport stream's own clock, so a camera's step is kept to the tick).
//
// The model: written time = camera time + offset. The network, the encoder
// and a busy machine only ever delay a picture, so the least-delayed arrivals
// show where the camera's clock lies against ours: the lower envelope of
// (arrival - camera time), taken over the last 60 s. The offset starts on
// that envelope and follows it by at most 0.1 % of the camera's step per
// picture, so every written step lies within 0.1 % of the camera's own, in a
// file and from file to file, and a burst, a backlog or a stall only adds
// delay: such pictures are written at their capture, however late they came.
// The clock's pace is the envelope's slope: the drift between the least
// delays of the two halves of the on-time seconds (a burst, a drain or the
// picture after a gap came late by the sender). A clock more than 0.1 % off
// pace (beyond what the arrivals' jitter can show), or one whose time stands
// still, is placed by arrival instead (one usual spacing on, drawn slowly
// towards the arrivals). The first picture waits while a backlog is still
// arriving, and for the verdict on the pace unless the first second of
// arrivals already rules out a clock some percent off; a smaller misfit
// shows later and is placed by arrival from then. A jump of the camera's
// clock (or of ours) starts a new run of the envelope, and the pictures
// after it go on from its new envelope. Written times always rise, so files
// never overlap, except where our own wall clock steps back by more than
// kWallStepBackTicks: the times then follow it rather than lie for hours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "engine/ticks_90k.h"

namespace rtsp {

class VideoTimeline {
 public:
  // The envelope is the least delay of this window (a stall, a backlog and
  // its drain all fit in it, so none of them lifts the envelope).
  static constexpr int64_t kWindowTicks = 60 * kTicksPerSecond;
  // The clock's pace is judged over the last 20 minutes of one-second
  // blocks, once they span this much (a clock 10 % off shows by then
  // through a wandering delay of 0.3 s).
  static constexpr int64_t kPaceSpanTicks = 9 * kTicksPerSecond;
  // What a busy machine's wandering delay (up to 0.3 s) and the jitter on
  // its least-delayed pictures may leave on the envelope: a drift must show
  // beyond 0.1 % by this much before the clock is taken to be off pace.
  static constexpr int64_t kPaceMarginTicks = kTicksPerSecond * 4 / 10;
  // The first picture waits until the clock's pace can show and the
  // envelope has not dropped by more than 10 ms for 1 s of arrivals: a
  // backlog (a late start) still arriving lowers it with every picture.
  static constexpr int64_t kSettleTicks = kTicksPerSecond;
  static constexpr int64_t kSettleDropTicks = kTicksPerSecond / 100;
  // A step back of our wall clock longer than this is followed (files then
  // share times); a shorter one is gone on from, as the camera's clock says.
  static constexpr int64_t kWallStepBackTicks = 3 * kTicksPerSecond;

  void Reset();

  // Each picture as it is queued, in arrival order: its presentation time
  // as the camera counts it (unwrapped) and its first packet's arrival.
  void Observe(int64_t cameraTicks, int64_t arrivalTicks);

  // The same pictures as they leave the queue, in the same order: the
  // written decoding time of this one, from its decoding time as the camera
  // counts it.
  int64_t Place(int64_t cameraDecodeTicks);

  // The envelope has settled: no backlog is still arriving, so the offset
  // the first picture takes holds, and the clock is known to be placed by
  // its own time or by arrival (the session holds its first picture,
  // within bounds, until it has).
  bool Settled() const;

  // Written time minus camera time while pictures are placed by the camera's
  // clock; false while they are placed by arrival (or before the first).
  // Audio placed on the video's clock by sender reports uses it.
  bool CameraOffset(int64_t& offsetTicks) const;

 private:
  // The lower envelope of one run of the camera's clock: the least delay of
  // each second of arrivals, and whether the clock's pace shows off.
  class Envelope {
   public:
    void Add(int64_t delayTicks, int64_t arrivalTicks);
    // Pictures that came in a burst or after a gap are late by the sender,
    // not by the clock: their seconds do not count for the pace.
    void MarkUnusableFrom(int64_t arrivalTicks);
    // The least delay over the window before the latest arrival, and over
    // the last second or two.
    int64_t Least() const;
    int64_t RecentLeast() const;
    // The blocks span enough for the pace to show.
    bool judged() const { return judged_; }
    bool offPace() const { return offPace_; }
    int64_t latestArrival() const { return latestArrival_; }
    int64_t lastDropArrival() const { return lastDropArrival_; }

   private:
    struct Block {
      int64_t start = 0;      // arrival ticks
      int64_t at = 0;         // arrival of its least-delayed picture
      int64_t least = 0;      // its least delay
      bool usable = true;
    };
    void JudgePace();

    std::deque<Block> blocks_;  // oldest first, the last 20 minutes
    int64_t latestArrival_ = 0;
    bool haveLeast_ = false;
    int64_t least_ = 0;  // the run's least delay so far
    int64_t lastDropArrival_ = 0;
    int64_t dropFrom_ = 0;  // the least delay when it last dropped that far
    bool offPace_ = false;
    bool judged_ = false;
  };

  struct Pending {
    int64_t cameraTicks;
    int64_t arrivalTicks;
    uint64_t run;
  };
  struct Run {
    uint64_t id;
    Envelope envelope;
  };

  void StartRun();
  void AddToRun(Run& run, int64_t cameraTicks, int64_t arrivalTicks, bool usable);
  // The camera's usual step: its time's advance over the last 16 pictures.
  int64_t UsualStep() const;
  int64_t ArrivalInterval() const;
  int64_t ArrivalStep() const;
  bool CatchingUp() const;
  bool EarlyEven() const;
  int64_t PlaceByArrival(int64_t arrivalTicks);

  // Observing, in arrival order.
  std::deque<Pending> pending_;  // observed, not yet placed
  std::deque<Run> runs_;         // the runs pictures still pending belong to, oldest first
  uint64_t nextRun_ = 0;
  bool observedAny_ = false;
  int64_t maxCamera_ = 0;        // the run's latest camera time
  int64_t arrivalAtMax_ = 0;
  int64_t lastArrival_ = 0;
  std::array<int64_t, 17> maxRing_{};  // maxCamera_ at the last pictures
  uint64_t observed_ = 0;
  std::array<int64_t, 33> arrivalRing_{};
  int64_t lastGapArrival_ = 0;  // the last picture that came after a pause
  int closeRun_ = 0;             // spacings in a row well within the camera's step
  int64_t closeRunStart_ = 0;    // arrival of the picture before the first of them
  bool earlyEven_ = false;       // the first arrivals rule out a clock some percent off

  // Placing, in the same order.
  bool started_ = false;
  bool byArrival_ = false;
  uint64_t lastRun_ = 0;
  int64_t offset_ = 0;           // written - camera time
  int64_t lastWritten_ = 0;
  int64_t lastCamera_ = 0;
  int64_t lastStep_ = 0;         // the last positive camera step placed
};

}  // namespace rtsp
