// The capture times video frames are written with. While the camera's clock
// moves on evenly, a frame's time is its camera time plus one offset, so the
// file keeps the camera's own spacing exactly. The offset starts from the RTP
// clock's mapping and follows the mapping's later corrections (drift, network
// delay, stalls) only when they add up to more than a small band, and then
// whole at a key frame that opens a file, where the time line may jump, so
// no correction shows as a step inside a file; a frame already queued is
// never moved by a correction made after it came. Where the camera's clock
// stalls, steps, jumps, runs ahead, packs frames together or keeps a pace
// other than the arrivals' (a clock some percent fast or slow), or a time
// would lie too far from the arrival, frames are placed by arrival instead
// (smoothed, at their usual spacing), so every file plays at the pace its
// frames came and is named near the time they came. The camera's usual step
// is its own, never the spacing of frames that came in a burst; an offset
// taken from late frames is set right before the first frame is written
// (that waits while a backlog is still being caught up on), or else at the
// next file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/clock_pace.h"

namespace rtsp {

class VideoTimeline {
 public:
  // Farthest a written time may lie from the frame's arrival.
  static constexpr int64_t kMaxOffsetUs = 3000000;
  // Corrections of the mapping up to this much are left alone (network
  // jitter, a change of delay, a stall); beyond it the offset follows at the
  // next file.
  static constexpr int64_t kCorrectionBandUs = 100000;

  void Reset();

  // Each frame as it is queued, in arrival order: its RTP time in µs as the
  // camera counts it (unwrapped, not mapped) and its arrival. Seen at least
  // 1.5 s before the frame is placed, and the first frame waits until
  // paceJudged(), so a clock's pace is known by then.
  void Observe(int64_t cameraUs, int64_t arrivalUs);

  // The time to write one frame with, in unix µs, later than the one before
  // (except after a step of our own wall clock, which the writer joins on,
  // and where a correction opens a file).
  // Frames come in decoding order.
  //   cameraUs: its decoding time in µs as the camera counts it (unwrapped,
  //             never re-anchored);
  //   mappedUs: that time mapped by the RTP clock as it is now (the offset
  //             follows its corrections, slowly);
  //   queuedUs: the same mapped by the clock as it was when the frame was
  //             queued (a camera's jump re-anchors the clock, and a frame
  //             queued before it and placed by arrival keeps that mapping);
  //   arrivalUs: when the frame's first packet came;
  //   opensFile: whether the frame, written at the given time, would open a
  //             file (false for all but key frames; none: it never does).
  // Where the offset moves, the frame must open a file: offsetMoved().
  int64_t Place(int64_t cameraUs, int64_t mappedUs, int64_t queuedUs, int64_t arrivalUs,
                const std::function<bool(int64_t)>& opensFile = {});

  // What to add to a camera time in µs to get the written time, while frames
  // are placed by the camera's clock; false while they are placed by arrival
  // (or before the first frame). Audio placed on the video's clock by sender
  // reports uses it, so it stays with the pictures whatever the offset does
  // (it moves at the frame that opens a file).
  bool CameraOffset(int64_t& offsetUs) const;

  // Enough frames were seen to tell whether the clock keeps pace, and no
  // backlog is being caught up on: the offset the first frame sets holds.
  bool paceJudged() const { return pace_.judged() && !pace_.catchingUp(); }

  // The frame placed last moved the offset: it opens a file.
  bool offsetMoved() const { return offsetMoved_; }

  // Frames placed by their arrival since Reset (the camera's clock was not usable).
  uint64_t arrivalPlaced() const { return arrivalPlaced_; }

 private:
  int64_t PlaceByArrival(int64_t interval, int64_t step, int64_t gap, int64_t mappedUs,
                         int64_t queuedUs, int64_t arrivalUs);
  // The frames' usual spacing: the mean of the last 32 arrival spacings.
  int64_t UsualIntervalUs() const;
  // The camera's own usual step: the median of its last 8 (false before 4
  // are known). Pictures that came in a burst keep it.
  bool UsualCameraStepUs(int64_t& stepUs) const;
  // The earliest offset (written - camera time) at which no frame still
  // queued lies more than kMaxOffsetUs before its arrival.
  int64_t LeastOffsetForQueued() const;
  // The step frames placed by arrival are written at: their pace over the
  // last 128 arrivals as queued, at the period of the common frame rate it
  // is near. A player that counts in frames guesses that rate, and a step
  // any shorter could give two frames one slot.
  int64_t ArrivalStepUs(int64_t interval) const;
  // The latest time the frame at hand can be written at by arrival so that
  // the frames queued after it, one step apart, come no later than their
  // own arrivals: frames that came late and then in a burst are placed
  // behind the late ones' arrivals rather than packed together.
  int64_t LatestForQueued(int64_t arrivalUs, int64_t step) const;
  // How far behind their arrivals the frames were placed, smoothed.
  void NoteLag(int64_t lagUs);

  bool started_ = false;
  int64_t lastUs_ = 0;
  int64_t lastArrivalUs_ = 0;
  int64_t lastCameraUs_ = 0;
  // Written time minus camera time, and how far the mapping lay from it when
  // the offset was last set (a jump or a step of the camera's clock leaves
  // the mapping far off for a while; only its later corrections count).
  int64_t offsetUs_ = 0;
  int64_t mappingBiasUs_ = 0;
  bool offsetMoved_ = false;
  std::array<int64_t, 32> spacings_{};
  size_t spacingCount_ = 0;
  size_t nextSpacing_ = 0;
  // The arrivals of the last frames queued (the 128 before the one at hand
  // at least, and all those not yet placed up to 3 s of 60 fps), by their
  // number since Reset: Observe and Place see the same frames in the same
  // order.
  std::array<int64_t, 256> queuedArrivals_{};
  std::array<int64_t, 256> queuedCameraUs_{};
  std::array<int64_t, 8> cameraSteps_{};
  size_t cameraStepCount_ = 0;
  uint64_t observed_ = 0;
  uint64_t placed_ = 0;
  uint64_t arrivalPlaced_ = 0;
  ClockPace pace_;
  int64_t lagUs_ = 0;
  // Placing by arrival, and how far from the arrivals (the lag when that
  // began, given up slowly).
  bool byArrival_ = false;
  int64_t heldUs_ = 0;
};

}  // namespace rtsp
