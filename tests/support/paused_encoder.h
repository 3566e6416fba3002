// Arrival times of a camera whose encoder stops now and then.
#pragma once

#include <cstdint>
#include <vector>

namespace testutil {

// How late each of frames frames arrives from an encoder paused now and then
// on a perfect clock of frameUs a frame: from each of firstFrames, six times
// 0.5 s stopped and 0.2 s running. The frames of a pause come in a burst when
// it runs again, each catchUpUs after the one before, and frames keep coming
// late until the burst has caught up.
std::vector<int64_t> PausedEncoderDelays(int64_t frames, int64_t frameUs, int64_t catchUpUs,
                                         const std::vector<int64_t>& firstFrames);

}  // namespace testutil
