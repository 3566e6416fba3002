#include "engine/start_points.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rtsp {
namespace {

// A stream as a string, one letter per frame 40 ms apart: K key frame,
// R recovery point, p other picture. Returns the frames that may start a
// file, as the same letters in upper case and '.' for the others.
std::string Starts(const std::string& frames, StartPoints& points, int64_t frameUs = 40000) {
  std::string out;
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool start =
        points.Classify(frames[i] == 'K', frames[i] == 'R', static_cast<int64_t>(i) * frameUs);
    out += start ? frames[i] : '.';
  }
  return out;
}

TEST(StartPointsTest, KeyFramesAlwaysRecoveryPointsOnlyWithoutThem) {
  StartPoints points;
  // Key frames every second and recovery points between them: only key frames.
  const std::string keyed = "KppppRppppppppppppppppppppKppppR";
  std::string onlyKeys = keyed;
  for (char& c : onlyKeys) c = c == 'K' ? 'K' : '.';
  EXPECT_EQ(Starts(keyed, points), onlyKeys);
  // Intra refresh from the start: every recovery point.
  points.Reset();
  EXPECT_EQ(Starts("pppRpppppRppppp", points), "...R.....R.....");
  // One key frame, then intra refresh: recovery points serve once the key
  // frame is 10 s old (250 frames at 25 fps).
  points.Reset();
  const std::string stream = "K" + std::string(240, 'p') + "R" + std::string(20, 'p') + "R";
  const std::string got = Starts(stream, points);
  EXPECT_EQ(got[0], 'K');
  EXPECT_EQ(got[241], '.');  // 9.64 s after the key frame
  EXPECT_EQ(got[262], 'R');  // 10.48 s after it
}

TEST(StartPointsTest, MissingAfterFiveSecondsWithoutAnyStart) {
  StartPoints points;
  for (int i = 0; i < 125; ++i) points.Classify(false, false, i * 40000);  // to 4.96 s
  EXPECT_FALSE(points.missing());
  points.Classify(false, false, 125 * 40000);  // 5.0 s
  EXPECT_TRUE(points.missing());
  points.Classify(false, true, 126 * 40000);  // a recovery point ends it
  EXPECT_FALSE(points.missing());
  // Once a file could start, a long gap between start points is no warning
  // (cameras with long key frame intervals).
  for (int i = 127; i < 1000; ++i) points.Classify(false, false, i * 40000);
  EXPECT_FALSE(points.missing());
}

}  // namespace
}  // namespace rtsp
