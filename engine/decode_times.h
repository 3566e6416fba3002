// Decoding times for a camera whose pictures come out of order. RTP carries
// each picture's presentation time only (RFC 6184 5.1, RFC 7798 4.1); with
// B-frames these go back and forth in the order the pictures are sent and
// decoded (0, 3, 1, 2, 6, 4, 5, ... frames). The decoding times are the
// presentation times in sorted order, moved back by the farthest step back
// seen, so they rise and each lies at or before its picture's presentation
// time. The frames wait 1.5 s in the write queue, so the pictures sent after
// one are known when it is written. A stream whose times never step back
// gets its presentation times as decoding times, unchanged.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

namespace rtsp {

class DecodeTimes {
 public:
  // A step back longer than this is the camera's clock jumping (or garbage),
  // not pictures reordered: the times after it are sorted on their own.
  static constexpr int64_t kLongestReorderUs = 1000000;

  void Reset() { *this = DecodeTimes(); }

  // Each picture as it is queued, in decoding order: its presentation time
  // in µs as the camera counts it.
  void Observe(int64_t presentationUs);
  // The same pictures as they are written, in the same order: the decoding
  // time of this one.
  int64_t Next(int64_t presentationUs);

  // Pictures were seen out of order: decoding times lie before presentation times.
  bool reordering() const { return shiftUs_ > 0; }
  int64_t shiftUs() const { return shiftUs_; }

 private:
  // Presentation times queued and not yet used as a decoding time, in
  // sorted order within each run of the clock (a jump starts the next run).
  std::multiset<std::pair<uint64_t, int64_t>> pending_;
  uint64_t run_ = 0;
  bool started_ = false;
  int64_t highestUs_ = 0;  // latest presentation time of the current run
  int64_t shiftUs_ = 0;    // the farthest step back seen
};

}  // namespace rtsp
