#include "engine/decode_times.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rtsp {
namespace {

constexpr int64_t kFrameUs = 40000;

struct OrderCase {
  std::string name;
  // Presentation order of the pictures in decoding order, in frames, per GOP.
  std::vector<int64_t> gop;
  bool reordered;
};

// Presentation times of gops GOPs in decoding order, from startUs.
std::vector<int64_t> Stream(const std::vector<int64_t>& gop, int gops, int64_t startUs) {
  std::vector<int64_t> times;
  for (int g = 0; g < gops; ++g) {
    for (const int64_t frame : gop) {
      times.push_back(startUs + (g * static_cast<int64_t>(gop.size()) + frame) * kFrameUs);
    }
  }
  return times;
}

// Decoding times as the session gets them: each picture observed when it is
// queued, its decoding time asked 1.5 s (37 pictures) later.
std::vector<int64_t> Decode(DecodeTimes& times, const std::vector<int64_t>& presentation) {
  std::vector<int64_t> decode;
  size_t observed = 0;
  for (size_t i = 0; i < presentation.size(); ++i) {
    for (; observed < presentation.size() && observed <= i + 37; ++observed) {
      times.Observe(presentation[observed]);
    }
    decode.push_back(times.Next(presentation[i]));
  }
  return decode;
}

TEST(DecodeTimesTest, DecodingTimesRiseEvenlyAndNeverFollowTheirPicture) {
  const OrderCase cases[] = {
      {"no_b_frames", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, false},
      {"two_b_frames", {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 11, 10}, true},
      {"b_pyramid", {0, 4, 2, 1, 3, 8, 6, 5, 7, 11, 10, 9}, true},
      {"one_b_frame_open_gop", {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10}, true},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeTimes times;
    const std::vector<int64_t> presentation = Stream(c.gop, 20, 1000000);
    const std::vector<int64_t> decode = Decode(times, presentation);
    EXPECT_EQ(times.reordering(), c.reordered);
    for (size_t i = 0; i < decode.size(); ++i) {
      if (!c.reordered) {
        ASSERT_EQ(decode[i], presentation[i]) << i;  // written exactly as before
        continue;
      }
      ASSERT_LE(decode[i], presentation[i]) << i;
      // The camera's own spacing, so the timeline keeps it exactly.
      if (i > 0) ASSERT_EQ(decode[i] - decode[i - 1], kFrameUs) << i;
    }
  }
}

// A jump of the camera's clock is no reordering: the pictures after it are
// sorted among themselves, and those before it keep their order.
TEST(DecodeTimesTest, AJumpBackStartsAFreshRun) {
  const std::vector<int64_t> gop = {0, 3, 1, 2};
  std::vector<int64_t> presentation = Stream(gop, 10, 7200000000LL);
  const std::vector<int64_t> after = Stream(gop, 10, 1000000);
  presentation.insert(presentation.end(), after.begin(), after.end());
  DecodeTimes times;
  const std::vector<int64_t> decode = Decode(times, presentation);
  EXPECT_EQ(times.shiftUs(), 2 * kFrameUs);
  for (size_t i = 0; i < decode.size(); ++i) {
    ASSERT_LE(decode[i], presentation[i]) << i;
    if (i > 0 && i != 40) ASSERT_EQ(decode[i] - decode[i - 1], kFrameUs) << i;
  }
}

}  // namespace
}  // namespace rtsp
