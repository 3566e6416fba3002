// Whether a camera's clock keeps pace with the frames' arrival. A clock that
// runs some percent fast or slow stays within the mapping's bounds for a while
// (its anchor follows early arrivals and creeps after late ones), but frames
// written by it drift against the time they came: a file then lasts longer or
// shorter than its frames. Network delay only ever makes a frame later, so the
// least-delayed frame shows the clock's offset from arrival: the lower edge
// of the delays. An even clock keeps that edge flat whatever the network or
// the encoder does; a clock of another pace tilts it. The median slope of the
// edge, taken each half second over the last 10 s, is its pace. An encoder
// that falls behind (paused, starved of CPU) delays every frame for seconds
// and then sends its backlog in a burst: once such a burst (five frames in a
// row closer than their camera step) or a pause was seen, the edge is taken over the
// last 8 s, so a backlog that grows for a few seconds does not look like a
// slow clock. A burst only ever shows lateness, never the clock's pace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rtsp {

class ClockPace {
 public:
  // A drift beyond this part of the elapsed time...
  static constexpr double kRateTolerance = 0.01;
  // ...that also adds up to a frame (at 25 fps) over the window is off pace.
  static constexpr int64_t kDriftToleranceUs = 40000;
  // A frame this far below the latest least-delayed offset is a jump back
  // of the camera's clock (or garbage): the pace starts over.
  static constexpr int64_t kJumpBackUs = 3000000;

  void Reset() { *this = ClockPace(); }

  // One frame in arrival order: its RTP time in µs as the camera counts it
  // (unwrapped, never re-anchored) and when it came.
  void Observe(int64_t cameraUs, int64_t arrivalUs);

  // The clock's pace disagrees with the arrivals. False while too little is
  // known, and after a jump until enough is known again.
  bool offPace() const { return offPace_; }

  // Enough was seen for a verdict: a clock some percent off shows from here
  // on (one just off the bounds takes longer, as its drift adds up). A
  // session waits for it before its first picture is placed.
  bool judged() const { return judged_; }

  // A backlog is still to come (the latest frame came more than 150 ms
  // later than the least-delayed ones), or is being sent far faster than
  // the camera makes pictures and its frames still come earlier than any
  // before (until a quarter second after the last such frame): the
  // least-delayed offset may still move, so a session's first picture
  // waits on (within its longest hold).
  bool catchingUp() const;

  // The offset (camera time - arrival) of the least-delayed frame of the
  // window, that is since the clock last jumped: a frame never comes before
  // the camera made it, so this is how early the camera's time can be
  // written. False before the first frame.
  bool LeastDelayedOffset(int64_t& offsetUs) const;

 private:
  struct Top {
    int64_t arrivalUs;
    int64_t offsetUs;  // camera time - arrival of the least-delayed frame
  };
  void Restart(int64_t offsetUs, int64_t arrivalUs);
  void NoteBurst(int64_t cameraUs, int64_t arrivalUs);
  // The least-delayed frame of the edge's span, up to the one at hand.
  Top Edge(const Top& latest) const;
  void Estimate();

  bool started_ = false;
  int64_t bucketStartUs_ = 0;
  int64_t lastArrivalUs_ = 0;
  int64_t lastCameraUs_ = 0;
  int64_t lastOffsetUs_ = 0;
  Top current_{};
  std::array<Top, 20> tops_{};  // the edge at each completed half second, oldest first
  size_t topCount_ = 0;
  std::array<Top, 20> halves_{};  // the completed half seconds' own least-delayed frames
  size_t halfCount_ = 0;
  int burstRun_ = 0;              // frames in a row that came well within their step
  int catchUpRun_ = 0;            // frames in a row that came within half their step
  bool backlogSeen_ = false;
  bool catchUpSeen_ = false;
  int64_t lastCatchUpUs_ = 0;
  int64_t lastBurstUs_ = 0;
  bool offPace_ = false;
  bool judged_ = false;  // once, never undone by a jump
};

}  // namespace rtsp
