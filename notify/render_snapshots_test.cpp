#include "notify/render_snapshots.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/message_texts.h"
#include "tests/support/picture_check.h"
#include "tests/support/process.h"
#include "tests/support/test_media.h"

namespace {

using rtsp::FrameClip;
using rtsp::SnapshotImage;
using testutil::Bytes;
using testutil::TestCodec;

constexpr int64_t kSecond = 1000000;
constexpr int64_t kStart = 1700000000 * kSecond;
constexpr int64_t kFrame = 40000;  // 25 fps

int64_t TimeOf(int64_t index) { return kStart + index * kFrame; }

// 3 s of 25 fps, a key frame every second, as a frame history holds it.
struct Clip {
  FrameClip clip;
  Bytes stream;
};

Clip MakeClip(TestCodec codec, int width = 640, int height = 360) {
  testutil::EncodeSpec spec;
  spec.codec = codec;
  spec.width = width;
  spec.height = height;
  spec.seconds = 3;
  spec.gop = 25;
  Clip c;
  std::string error;
  EXPECT_TRUE(testutil::LoadTestStream(spec, c.stream, error)) << error;
  c.clip.codec = codec == TestCodec::H265 ? 2 : 1;
  int64_t i = 0;
  for (const auto& unit : testutil::SplitAccessUnits(codec, c.stream)) {
    c.clip.frames.push_back({testutil::JoinAnnexB(unit.nals), TimeOf(i++), unit.keyFrame, false});
  }
  EXPECT_EQ(c.clip.frames.size(), 75u);
  return c;
}

class RenderTest : public ::testing::TestWithParam<TestCodec> {};

// Each requested time gets the first picture at or after it, once; the
// JPEG shows the same picture as ffmpeg's decode of that frame.
TEST_P(RenderTest, FirstPictureAtOrAfterEachTimeAsFfmpegShowsIt) {
  const TestCodec codec = GetParam();
  const Clip c = MakeClip(codec);
  std::vector<SnapshotImage> images;
  std::string error;
  // Unsorted, a duplicate, two times one picture answers, one after the clip.
  const std::vector<int64_t> times = {TimeOf(50), TimeOf(25), TimeOf(25),
                                      TimeOf(60) + 5000, TimeOf(60) + 1000, TimeOf(200)};
  ASSERT_TRUE(rtsp::RenderSnapshots(c.clip, times, 0, 0, 90, false, images, error)) << error;
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].requestedTimeUs, TimeOf(25));
  EXPECT_EQ(images[0].frameTimeUs, TimeOf(25));
  EXPECT_EQ(images[1].requestedTimeUs, TimeOf(50));
  EXPECT_EQ(images[1].frameTimeUs, TimeOf(50));
  EXPECT_EQ(images[2].requestedTimeUs, TimeOf(60) + 1000);
  EXPECT_EQ(images[2].frameTimeUs, TimeOf(61));

  testutil::TempDir dir;
  const std::string path = dir.File(codec == TestCodec::H265 ? "clip.hevc" : "clip.h264");
  testutil::WriteFile(path, std::string(c.stream.begin(), c.stream.end()));
  std::vector<Bytes> reference;
  ASSERT_TRUE(testutil::FfmpegPictures(path, "", 640, 360, reference, error)) << error;
  ASSERT_EQ(reference.size(), 75u);
  for (const SnapshotImage& image : images) {
    int w = 0, h = 0;
    Bytes pixels;
    ASSERT_TRUE(testutil::DecodeJpeg(image.jpeg, w, h, pixels));
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 360);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 360);
    const size_t index = static_cast<size_t>((image.frameTimeUs - kStart) / kFrame);
    const double own = testutil::MeanDifference(pixels.data(), reference[index].data(), 640 * 360);
    EXPECT_LT(own, 4.0) << "picture " << index;
    // Where the test picture changes from one frame to the next (its
    // seconds counter), the picture is its own frame, not a neighbour.
    int told = 0;
    for (size_t other : {index - 1, index + 1}) {
      double own = 0, neighbour = 0;
      size_t count = 0;
      for (size_t p = 0; p < pixels.size(); p += 4) {
        int change = 0, toOwn = 0, toOther = 0;
        for (size_t k = 0; k < 3; ++k) {
          change += std::abs(reference[index][p + k] - reference[other][p + k]);
          toOwn += std::abs(pixels[p + k] - reference[index][p + k]);
          toOther += std::abs(pixels[p + k] - reference[other][p + k]);
        }
        if (change < 60) continue;
        own += toOwn;
        neighbour += toOther;
        ++count;
      }
      if (count < 100) continue;  // the same picture
      ++told;
      EXPECT_LT(own, neighbour / 3) << "picture " << index << " against " << other;
    }
    if (index % 25 == 0) {
      EXPECT_GT(told, 0) << "picture " << index;
    }
  }
}

// A damaged unit in the middle: nothing is decoded until the next key
// frame, so the time just after the damage is answered from there.
TEST_P(RenderTest, DamagedUnitSkipsToTheNextKeyFrame) {
  Clip c = MakeClip(GetParam());
  c.clip.frames[30].damaged = true;
  std::vector<SnapshotImage> images;
  std::string error;
  ASSERT_TRUE(rtsp::RenderSnapshots(c.clip, {TimeOf(20), TimeOf(31)}, 0, 0, 75, true, images,
                                    error))
      << error;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].frameTimeUs, TimeOf(20));
  EXPECT_EQ(images[1].frameTimeUs, TimeOf(50));
}

// A unit the decoder refuses (not marked damaged) is no failure: the
// pictures come from the next key frame on.
TEST_P(RenderTest, RefusedUnitIsNoFailure) {
  Clip c = MakeClip(GetParam());
  Bytes& unit = c.clip.frames[30].bytes;
  for (size_t i = unit.size() / 2; i < unit.size(); ++i) unit[i] = static_cast<uint8_t>(i * 131);
  unit.resize(unit.size() * 3 / 4);
  std::vector<SnapshotImage> images;
  std::string error;
  ASSERT_TRUE(rtsp::RenderSnapshots(c.clip, {TimeOf(29), TimeOf(40)}, 0, 0, 75, false, images,
                                    error))
      << error;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].frameTimeUs, TimeOf(29));
  EXPECT_GE(images[1].frameTimeUs, TimeOf(40));
}

INSTANTIATE_TEST_SUITE_P(Codecs, RenderTest, ::testing::Values(TestCodec::H264, TestCodec::H265),
                         [](const auto& info) {
                           return std::string(info.param == TestCodec::H265 ? "H265" : "H264");
                         });

TEST(RenderSnapshotsTest, BoxKeepsTheDisplayShape) {
  const Clip c = MakeClip(TestCodec::H264, 320, 240);  // 4:3
  std::vector<SnapshotImage> images;
  std::string error;
  ASSERT_TRUE(rtsp::RenderSnapshots(c.clip, {TimeOf(0)}, 640, 360, 80, false, images, error))
      << error;
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].width, 480);
  EXPECT_EQ(images[0].height, 360);
  int w = 0, h = 0;
  Bytes pixels;
  ASSERT_TRUE(testutil::DecodeJpeg(images[0].jpeg, w, h, pixels));
  EXPECT_EQ(w, 480);
  EXPECT_EQ(h, 360);
}

TEST(RenderSnapshotsTest, NothingToRender) {
  const Clip c = MakeClip(TestCodec::H264);
  std::vector<SnapshotImage> images(2);
  std::string error;
  EXPECT_TRUE(rtsp::RenderSnapshots(c.clip, {}, 0, 0, 80, false, images, error));
  EXPECT_TRUE(images.empty());

  struct Case {
    const char* name;
    FrameClip clip;
    std::vector<int64_t> times;
    unsigned message;
  } cases[] = {
      {"empty clip", FrameClip{1, {}}, {TimeOf(0)}, 61169},
      {"unknown codec", FrameClip{0, c.clip.frames}, {TimeOf(0)}, 61170},
      {"every frame before the first time", c.clip, {TimeOf(100)}, 61171},
  };
  for (const Case& k : cases) {
    images.resize(1);
    error.clear();
    EXPECT_FALSE(rtsp::RenderSnapshots(k.clip, k.times, 0, 0, 80, false, images, error)) << k.name;
    EXPECT_EQ(error, rtsp::LoadStringUtf8(k.message)) << k.name;
    EXPECT_TRUE(images.empty()) << k.name;
  }
}

}  // namespace
