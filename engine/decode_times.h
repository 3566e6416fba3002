// Decoding times for a camera whose pictures come out of order. RTP carries
// each picture's presentation time only (RFC 6184 5.1, RFC 7798 4.1); with
// B-frames these go back and forth in the order the pictures are sent and
// decoded (0, 3, 1, 2, 6, 4, 5, ... frames). The decoding times are then the
// presentation times in sorted order, moved back by the farthest step back
// seen, so they rise and each lies at or before its picture's presentation
// time. The frames wait 1.5 s in the write queue, so the pictures sent after
// one are known when it is written.
//
// A step back is taken for reordering only where the stream shows it: the
// picture lands in a hole the pictures before it left (at least most of a
// frame step from each of them), and such holes come again, within 2 s. A
// clock that steps back (a correction of the camera's clock) puts its next
// picture among those already sent, less than a frame step from one of them:
// that starts a new run of the clock, sorted on its own, and while the
// stream is not reordering, every picture's decoding time is its
// presentation time, unchanged, so the timeline sees the step as it is. A
// stream that stops reordering gets its presentation times again from its
// next key frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <utility>

namespace rtsp {

class DecodeTimes {
 public:
  // A step back longer than this is the camera's clock jumping (or garbage),
  // not pictures reordered: the times after it are sorted on their own.
  static constexpr int64_t kLongestReorderTicks = 90000;
  // Holes filled further apart than this make no pattern.
  static constexpr int64_t kPatternTicks = 180000;

  void Reset() { *this = DecodeTimes(); }

  // Each picture as it is queued, in decoding order: its presentation time
  // in 90 kHz ticks as the camera counts it, and whether a decoder can start at it.
  void Observe(int64_t presentationTicks, bool keyFrame);
  // The same pictures as they are written, in the same order: the decoding
  // time of this one.
  int64_t Next(int64_t presentationTicks);

  // Pictures are taken to be out of order: decoding times lie before
  // presentation times.
  bool reordering() const { return reordering_; }
  int64_t shiftTicks() const { return reordering_ ? shiftTicks_ : 0; }

 private:
  struct Picture {
    int64_t t = 0;
    bool keyFrame = false;
    int64_t stepTicks = 0;  // from the picture sent before it; 0 when none or past a jump
  };

  // Decides whether the oldest picture not yet looked at steps back into a
  // hole, and adds it to its run.
  void ClassifyNext();
  bool FillsAHole(int64_t t) const;
  // The stream's frame step: the smallest step between two pictures in a
  // row, from the pictures looked at before (steps of the clock left out)
  // and the few sent after; 0 when none is known.
  int64_t FrameStepTicks() const;
  void NoteFill(int64_t backTicks, uint64_t index);
  void StartRun(int64_t t);

  // Observed and not yet written, in decoding order; the first `classified_`
  // of them are in pending_.
  std::deque<Picture> window_;
  size_t classified_ = 0;
  uint64_t written_ = 0;  // number of the front of window_ since Reset
  bool observedAny_ = false;
  int64_t lastObservedTicks_ = 0;
  // Presentation times classified and not yet used as a decoding time, in
  // sorted order within each run of the clock (a jump starts the next run).
  std::multiset<std::pair<uint64_t, int64_t>> pending_;
  uint64_t run_ = 0;
  bool started_ = false;
  int64_t highestTicks_ = 0;          // latest presentation time of the current run
  std::multiset<int64_t> recent_;  // the current run's last 2 s, written or not
  // Steps into the latest pictures looked at, but for steps of the clock.
  std::array<int64_t, 32> steps_{};
  size_t nextStep_ = 0;
  // Holes filled: the latest time before the hole (one per episode), the
  // farthest step back since the holes began to come, and the last picture
  // that filled one.
  bool haveEpisode_ = false;
  int64_t episodeTicks_ = 0;
  int64_t candidateShiftTicks_ = 0;
  bool anyFill_ = false;
  uint64_t lastFillIndex_ = 0;
  bool reordering_ = false;
  int64_t shiftTicks_ = 0;  // the farthest step back seen while reordering
};

}  // namespace rtsp
