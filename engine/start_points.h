// Where a recording can start. Key frames (H.264 IDR, H.265 IRAP) always
// can; a camera that uses intra refresh instead sends no key frame after its
// first (or none at all) and marks recovery points, which then serve. A
// camera that sends neither is noticed, so a session that can record nothing
// does not look healthy.
#pragma once

#include <cstdint>

namespace rtsp {

class StartPoints {
 public:
  // Recovery points count only when no key frame came for this long, so a
  // stream with key frames keeps starting files at them.
  static constexpr int64_t kKeyFrameMemoryUs = 10000000;
  // Video without any point to start at for this long is worth a warning.
  static constexpr int64_t kMissingAfterUs = 5000000;

  void Reset() { *this = StartPoints(); }

  // One access unit in arrival order: true when a file may start at it.
  bool Classify(bool keyFrame, bool recoveryPoint, int64_t arrivalUs);

  // Video has come for kMissingAfterUs since Reset without a point to start
  // at; false again once one came.
  bool missing() const { return missing_; }

 private:
  bool anyFrame_ = false;
  int64_t firstArrivalUs_ = 0;
  bool anyStart_ = false;
  bool anyKeyFrame_ = false;
  int64_t lastKeyFrameUs_ = 0;
  bool missing_ = false;
};

}  // namespace rtsp
