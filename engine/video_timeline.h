// The capture times video frames are written with. The camera's RTP clock,
// mapped onto ours when the frame leaves the 1.5 s write queue (so the
// clock's corrections of that time apply), is used while it behaves. It is
// bounded by the frame's arrival, and replaced by arrival-based times
// (smoothed, at the frames' usual spacing) where it stalls, steps back, runs
// ahead, packs frames together or keeps a pace other than the arrivals' (a
// clock some percent fast or slow), so every file plays at the pace its
// frames came and is named near the time they came.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/clock_pace.h"

namespace rtsp {

class VideoTimeline {
 public:
  // Farthest a written time may lie from the frame's arrival.
  static constexpr int64_t kMaxOffsetUs = 3000000;

  void Reset();

  // Each frame as it is queued, in arrival order: its RTP time in µs as the
  // camera counts it (unwrapped, not mapped) and its arrival. Seen 1.5 s
  // before the frame is placed, so a clock's pace is known by then.
  void Observe(int64_t cameraUs, int64_t arrivalUs) { pace_.Observe(cameraUs, arrivalUs); }

  // The time to write one frame with, in unix µs, later than the one before
  // (except after a step of our own wall clock, which the writer joins on).
  //   mappedUs: the camera's RTP time mapped by the clock as it is now;
  //   queuedUs: the same mapping when the frame was queued, before any
  //             re-anchoring since (a camera's jump re-anchors the clock, and
  //             frames queued before it keep the time they had);
  //   arrivalUs: when the frame's first packet came.
  int64_t Place(int64_t mappedUs, int64_t queuedUs, int64_t arrivalUs);

  // Frames placed by their arrival since Reset (the camera's clock was not usable).
  uint64_t arrivalPlaced() const { return arrivalPlaced_; }

 private:
  bool started_ = false;
  int64_t lastUs_ = 0;
  int64_t lastArrivalUs_ = 0;
  // The frames' usual spacing: the mean of the last 32 arrival spacings.
  int64_t UsualIntervalUs() const;
  std::array<int64_t, 32> spacings_{};
  size_t spacingCount_ = 0;
  size_t nextSpacing_ = 0;
  uint64_t arrivalPlaced_ = 0;
  ClockPace pace_;
  // How far behind their arrivals the frames were placed, smoothed.
  void NoteLag(int64_t lagUs);
  int64_t lagUs_ = 0;
  // Placing by arrival, and how far from the arrivals (the lag when that
  // began, given up slowly).
  bool byArrival_ = false;
  int64_t heldUs_ = 0;
};

}  // namespace rtsp
