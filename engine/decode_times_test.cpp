#include "engine/decode_times.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace rtsp {
namespace {

constexpr int64_t kFrameTicks = 3600;
constexpr int64_t kStartTicks = 90000;

struct Picture {
  int64_t t;
  bool keyFrame;
};
using Pictures = std::vector<Picture>;

// Presentation order of the pictures in decoding order, in frames, per GOP.
const std::vector<int64_t> kPlain = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::vector<int64_t> kTwoBFrames = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 11, 10};
const std::vector<int64_t> kBPyramid = {0, 4, 2, 1, 3, 8, 6, 5, 7, 11, 10, 9};
const std::vector<int64_t> kOneBFrame = {0, 2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 11};
const std::vector<int64_t> kOneBFrameOpenGop = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10};

// gops GOPs of a pattern in decoding order, each opening with a key frame,
// going on from the pictures already in the stream.
Pictures& Append(Pictures& stream, const std::vector<int64_t>& gop, int gops) {
  const int64_t first = static_cast<int64_t>(stream.size());
  for (int g = 0; g < gops; ++g) {
    for (size_t i = 0; i < gop.size(); ++i) {
      const int64_t frame = first + g * static_cast<int64_t>(gop.size()) + gop[i];
      stream.push_back({kStartTicks + frame * kFrameTicks, i == 0});
    }
  }
  return stream;
}

Pictures Stream(const std::vector<int64_t>& gop, int gops) {
  Pictures stream;
  return Append(stream, gop, gops);
}

// The camera's clock steps back by backTicks from picture `from` on.
Pictures StepBack(Pictures stream, size_t from, int64_t backTicks) {
  for (size_t i = from; i < stream.size(); ++i) stream[i].t -= backTicks;
  return stream;
}

// Decoding times as the session gets them: each picture observed when it is
// queued, its decoding time asked `ahead` pictures later (1.5 s: 37 at
// 25 fps, 7 at 5 fps).
std::vector<int64_t> Decode(DecodeTimes& times, const Pictures& stream, size_t ahead) {
  std::vector<int64_t> decode;
  size_t observed = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    for (; observed < stream.size() && observed <= i + ahead; ++observed) {
      times.Observe(stream[observed].t, stream[observed].keyFrame);
    }
    decode.push_back(times.Next(stream[i].t));
  }
  return decode;
}

struct OrderCase {
  std::string name;
  Pictures stream;
  // From this picture on every decoding time is its presentation time;
  // before it, they rise by the camera's step (except where the clock
  // stepped) and never follow their picture.
  size_t exactFrom;
  std::set<size_t> clockSteps;
  int64_t shiftTicks;  // at the end
};

// The first picture whose decoding time breaks the case's rule.
::testing::AssertionResult Keeps(const OrderCase& c, const std::vector<int64_t>& decode) {
  for (size_t i = 0; i < decode.size(); ++i) {
    const int64_t presentation = c.stream[i].t;
    const int64_t step = i > 0 ? decode[i] - decode[i - 1] : kFrameTicks;
    const bool ok = i >= c.exactFrom ? decode[i] == presentation
                                     : decode[i] <= presentation &&
                                           (step == kFrameTicks || c.clockSteps.count(i) != 0);
    if (!ok) {
      return ::testing::AssertionFailure() << "picture " << i << ": presentation " << presentation
                                           << ", decoding " << decode[i] << ", step " << step;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(DecodeTimesTest, ReorderedOnlyWhereLaterPicturesFillTheHoles) {
  // A camera without B-frames whose clock skips four pictures (75, 80) and
  // then steps back into the hole once (78, 79, 80, 81, ...): the hole is
  // filled, but by a clock that runs on, not by a pattern.
  Pictures skipped = Stream(kPlain, 10);
  skipped.erase(skipped.begin() + 76, skipped.begin() + 80);
  skipped = StepBack(skipped, 77, 3 * kFrameTicks);
  // The camera's clock jumps back by two hours: the pictures after it are
  // sorted among themselves, and those before it keep their order.
  Pictures jumps = Stream(kTwoBFrames, 10);
  for (Picture& p : jumps) p.t += 648000000LL;
  Append(jumps, kTwoBFrames, 10);
  for (size_t i = 120; i < jumps.size(); ++i) jumps[i].t -= 120 * kFrameTicks;
  // Stops sending B-frames after ten GOPs.
  Pictures stops = Stream(kTwoBFrames, 10);
  Append(stops, kPlain, 10);

  const OrderCase cases[] = {
      {"no_b_frames", Stream(kPlain, 20), 0, {}, 0},
      {"two_b_frames", Stream(kTwoBFrames, 20), SIZE_MAX, {}, 2 * kFrameTicks},
      {"b_pyramid", Stream(kBPyramid, 20), SIZE_MAX, {}, 3 * kFrameTicks},
      {"one_b_frame", Stream(kOneBFrame, 20), SIZE_MAX, {}, kFrameTicks},
      {"one_b_frame_open_gop", Stream(kOneBFrameOpenGop, 20), SIZE_MAX, {}, kFrameTicks},
      // A clock that steps back once, by part of a frame step or by whole
      // ones, and runs on evenly.
      {"steps_back_60_ms", StepBack(Stream(kPlain, 20), 75, 5400), 0, {}, 0},
      {"steps_back_500_ms", StepBack(Stream(kPlain, 20), 75, 45000), 0, {}, 0},
      {"steps_back_480_ms", StepBack(Stream(kPlain, 20), 75, 43200), 0, {}, 0},
      {"steps_back_three_times",
       StepBack(StepBack(StepBack(Stream(kPlain, 20), 75, 5400), 90, 5400), 105, 5400), 0, {},
       0},
      {"steps_back_into_a_hole_once", skipped, 0, {}, 0},
      {"b_frames_and_a_clock_jump_back", jumps, SIZE_MAX, {120}, 2 * kFrameTicks},
      // Picture 76 is the first after a P picture's two B-frames.
      {"b_frames_and_a_clock_step_back", StepBack(Stream(kTwoBFrames, 20), 76, 45000), SIZE_MAX,
       {76}, 2 * kFrameTicks},
      {"stops_reordering", stops, 120, {}, 0},
  };
  for (const size_t ahead : {size_t{37}, size_t{7}}) {
    for (const OrderCase& c : cases) {
      SCOPED_TRACE(c.name + ", " + std::to_string(ahead) + " ahead");
      DecodeTimes times;
      const std::vector<int64_t> decode = Decode(times, c.stream, ahead);
      EXPECT_EQ(times.shiftTicks(), c.shiftTicks);
      EXPECT_EQ(times.reordering(), c.shiftTicks > 0);
      EXPECT_TRUE(Keeps(c, decode));
    }
  }
}

}  // namespace
}  // namespace rtsp
