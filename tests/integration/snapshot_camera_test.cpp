// Event pictures from a live camera: gst-rtsp-server streams a red test
// picture, the recorder's hub feeds a frame history, and the clip taken from
// it is decoded and rendered. Pictures equal ffmpeg's decode of the same
// units; red stays red.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/media_sink_hub.h"
#include "engine/recorder.h"
#include "notify/frame_history.h"
#include "notify/render_snapshots.h"
#include "preview/video_decoder.h"
#include "tests/support/gst_camera.h"
#include "tests/support/picture_check.h"
#include "tests/support/process.h"
#include "tests/support/session_runner.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testutil::Bytes;

struct Row {
  const char* name;
  const char* codec;  // rtsp_camera.py --codec
  int width, height;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class SnapshotCameraTest : public ::testing::TestWithParam<Row> {};

// Red, away from the time overlay in the top left corner.
void ExpectRed(const uint8_t* pixels, int width, int height, const std::string& what) {
  const testutil::Rgb c = testutil::MeanColour(pixels, width, width / 4, height / 2, width / 2,
                                               height / 3);
  EXPECT_NEAR(c.r, 255, 8) << what;
  EXPECT_NEAR(c.g, 0, 8) << what;
  EXPECT_NEAR(c.b, 0, 8) << what;
}

TEST_P(SnapshotCameraTest, PicturesFromTheHubMatchFfmpeg) {
  const Row& row = GetParam();
  const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
  testutil::GstCamera camera("rtsp_camera.py", {"--codec", row.codec, "--size", size, "--pattern",
                                                "red", "--gop", "25", "--transport", "tcp"});
  ASSERT_TRUE(camera.Start()) << camera.Log();

  rtsp::CameraConfig config;
  config.url = camera.Url();
  config.useTcp = true;
  config.timeoutSec = 5;
  config.retryDelaySec = 1;
  testutil::LogLines logs;
  rtsp::Recorder recorder(config, logs.Callback());
  auto history = std::make_shared<rtsp::FrameHistory>(10);
  recorder.Hub()->AddSink(history);
  recorder.Start(false);

  // Wait for 3 s of video after the first key frame, and for the pictures
  // compared below: a live encoder on a busy machine may send fewer than
  // its rate (the first group of pictures and the start of the next).
  const int compared = 30;
  rtsp::FrameClip clip;
  const auto deadline = steady_clock::now() + milliseconds(30000);
  while (steady_clock::now() < deadline) {
    if (history->GetClip(0, 0, clip) && history->LastTime() - clip.frames.front().timeUs >= 3000000 &&
        clip.frames.size() >= static_cast<size_t>(compared)) {
      break;
    }
    std::this_thread::sleep_for(milliseconds(100));
  }
  recorder.Stop();
  recorder.Hub()->RemoveSink(history);
  const int64_t last = history->LastTime();
  ASSERT_TRUE(history->GetClip(0, last, clip)) << logs.All() << camera.Log();
  ASSERT_GE(last - clip.frames.front().timeUs, 3000000) << logs.All() << camera.Log();
  ASSERT_GE(clip.frames.size(), static_cast<size_t>(compared)) << logs.All() << camera.Log();
  EXPECT_EQ(clip.codec, std::string(row.codec) == "h265" ? 2 : 1);
  ASSERT_TRUE(clip.frames.front().keyframe);
  for (const auto& f : clip.frames) ASSERT_FALSE(f.damaged) << "TCP on loopback loses nothing";

  // Our decode of every unit beside ffmpeg's decode of the same bytes.
  rtsp::VideoDecoder decoder;
  std::string error;
  ASSERT_TRUE(decoder.Open(clip.codec, false, error)) << error;
  std::vector<Bytes> ours;
  const rtsp::ImageCallback keep = [&](const rtsp::DecodedImage& image) {
    ASSERT_EQ(image.width, row.width);
    ASSERT_EQ(image.height, row.height);
    ours.emplace_back(image.pixels, image.pixels + static_cast<size_t>(image.width) * image.height * 4);
  };
  Bytes stream;
  for (const auto& f : clip.frames) {
    stream.insert(stream.end(), f.bytes.begin(), f.bytes.end());
    ASSERT_TRUE(decoder.Decode(f.bytes.data(), f.bytes.size(), f.timeUs, keep, error)) << error;
  }
  ASSERT_TRUE(decoder.Drain(keep, error)) << error;
  testutil::TempDir dir;
  const std::string path = dir.File(std::string(row.codec) == "h265" ? "clip.hevc" : "clip.h264");
  testutil::WriteFile(path, std::string(stream.begin(), stream.end()));
  std::vector<Bytes> reference;
  ASSERT_TRUE(testutil::FfmpegPictures(path, "", row.width, row.height, reference, error, compared))
      << error;
  ASSERT_EQ(ours.size(), clip.frames.size());
  ASSERT_EQ(reference.size(), static_cast<size_t>(compared));
  for (size_t i = 0; i < reference.size(); ++i) {
    EXPECT_LT(testutil::MeanDifference(ours[i].data(), reference[i].data(),
                                       static_cast<size_t>(row.width) * row.height),
              1.0)
        << "picture " << i;
  }
  ExpectRed(ours.back().data(), row.width, row.height, "decoded picture");

  // Two event pictures a second apart, at the mail's size.
  const int64_t first = clip.frames.front().timeUs + 500000;
  std::vector<rtsp::SnapshotImage> images;
  ASSERT_TRUE(rtsp::RenderSnapshots(clip, {first, first + 1000000}, 640, 360, 85, true, images,
                                    error))
      << error;
  ASSERT_EQ(images.size(), 2u);
  for (const auto& image : images) {
    EXPECT_GE(image.frameTimeUs, image.requestedTimeUs);
    EXPECT_LT(image.frameTimeUs, image.requestedTimeUs + 200000);
    int w = 0, h = 0;
    Bytes pixels;
    ASSERT_TRUE(testutil::DecodeJpeg(image.jpeg, w, h, pixels));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    ExpectRed(pixels.data(), w, h, "event picture");
  }
}

const Row kRows[] = {
    {"H264_720p", "h264", 1280, 720},
    {"H265_360p", "h265", 640, 360},
};

INSTANTIATE_TEST_SUITE_P(Cameras, SnapshotCameraTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
