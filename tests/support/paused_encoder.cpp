#include "tests/support/paused_encoder.h"

#include <algorithm>

namespace testutil {

std::vector<int64_t> PausedEncoderDelays(int64_t frames, int64_t frameUs, int64_t catchUpUs,
                                         const std::vector<int64_t>& firstFrames) {
  std::vector<int64_t> delays(static_cast<size_t>(frames));
  int64_t lastSent = 0;
  for (int64_t i = 0; i < frames; ++i) {
    const int64_t due = i * frameUs;
    int64_t sent = due;
    for (const int64_t first : firstFrames) {
      const int64_t into = due - first * frameUs;
      if (into >= 0 && into < 6 * 700000 && into % 700000 < 500000) {
        sent = due - into % 700000 + 500000;  // when the encoder runs again
      }
    }
    if (i > 0) sent = std::max(sent, lastSent + catchUpUs);
    lastSent = sent;
    delays[static_cast<size_t>(i)] = sent - due;
  }
  return delays;
}

}  // namespace testutil
