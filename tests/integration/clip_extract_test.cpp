// Clip extraction against ffmpeg/ffprobe: recordings of several cameras
// (H.264 with AAC, H.265 without audio, one with a gap) written by the segment
// writer from real encoded streams, split on the clock, cut for one time
// range, and every clip checked for a key-frame start, clean decoding, the
// range it covers and its audio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "storage/clip_extractor.h"
#include "storage/clip_naming.h"
#include "tests/support/process.h"
#include "tests/support/recording_maker.h"
#include "tests/support/test_media.h"
#include "tests/support/ts_check.h"
#include "tests/support/utc_clock.h"

namespace {

using testutil::Bytes;

constexpr int64_t kSecond = 1000000;
constexpr int64_t kFrameUs = 40000;  // 25 fps, a key frame every second

int64_t At(int h, int mi, int s, int64_t us = 0) {
  return testutil::UtcUs(2026, 10, 2, h, mi, s, us);
}

struct Camera {
  std::string name;    // shown to the user; the clip is named after it
  std::string folder;  // where its recordings go
  testutil::TestCodec codec;
  bool audio;
  int segmentSeconds;
  bool splitOnClock;
  std::vector<std::pair<int64_t, int64_t>> recorded;  // [start, start + seconds)
};

// PTS (90 kHz), sizes and key flags of the video packets, from ffprobe.
struct VideoPackets {
  std::vector<int64_t> pts;
  std::vector<size_t> size;
  std::vector<bool> key;
};

VideoPackets ProbeVideo(const std::string& path) {
  VideoPackets v;
  auto r = testutil::RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "packet=pts,size,flags", "-of", "csv=p=0", path});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    v.pts.push_back(std::stoll(line.substr(0, comma)));
    v.size.push_back(std::stoul(line.substr(comma + 1)));
    v.key.push_back(line.find('K', comma) != std::string::npos);
  }
  return v;
}

class ClipExtractTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testutil::UseUtcLocalTime();
    if (!testutil::HaveProgram("ffmpeg") || !testutil::HaveProgram("ffprobe")) return;
    std::string error;
    for (auto codec : {testutil::TestCodec::H264, testutil::TestCodec::H265}) {
      testutil::EncodeSpec spec;
      spec.codec = codec;
      spec.fps = 25;
      spec.gop = 25;
      spec.seconds = 4;
      Bytes stream;
      ASSERT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
      frames_[int(codec)] = testutil::FramesOf(codec, stream);
    }
    testutil::TempDir tmp;
    ASSERT_TRUE(testutil::MakeAdtsAac(48000, 1, 4.0, tmp.File("tone.aac"), error)) << error;
    const std::string aac = testutil::ReadFile(tmp.File("tone.aac"));
    audio_ = testutil::SplitAdtsFrames(Bytes(aac.begin(), aac.end()));
  }
  void SetUp() override {
    if (!testutil::HaveProgram("ffmpeg") || !testutil::HaveProgram("ffprobe")) {
      GTEST_SKIP() << "ffmpeg/ffprobe not installed (scripts/install-deps.sh installs them)";
    }
    ASSERT_FALSE(frames_[0].empty());
    ASSERT_FALSE(audio_.empty());
  }
  std::wstring Pattern(const Camera& c) const {
    return Utf8ToWide(dir_.path()) + L"/" + Utf8ToWide(c.folder) + L"/%Y%m%d/" + Utf8ToWide(c.folder) +
           L"_%H%M%S.ts";
  }
  void Record(const Camera& c, std::vector<std::wstring>& files) {
    for (const auto& [start, seconds] : c.recorded) {
      testutil::RecordingPlan plan;
      plan.pattern = Pattern(c);
      plan.segmentSeconds = c.segmentSeconds;
      plan.splitOnClock = c.splitOnClock;
      plan.videoStreamType = c.codec == testutil::TestCodec::H264 ? 27 : 36;
      plan.video = frames_[int(c.codec)];
      plan.startUs = start;
      plan.frameUs = kFrameUs;
      plan.frames = seconds * 25;
      if (c.audio) plan.audio = audio_;
      std::string error;
      ASSERT_TRUE(testutil::WriteRecordings(plan, &files, error)) << error;
    }
  }
  static std::wstring Utf8ToWide(const std::string& s) { return rtsp::Utf8ToWide(s); }

  static std::vector<testutil::MediaFrame> frames_[2];
  static std::vector<Bytes> audio_;
  testutil::TempDir dir_;
};

std::vector<testutil::MediaFrame> ClipExtractTest::frames_[2];
std::vector<Bytes> ClipExtractTest::audio_;

TEST_F(ClipExtractTest, ClipsOfSeveralCamerasDecodeAndCoverTheRange) {
  const std::vector<Camera> cameras = {
      // Split on the clock every minute: files at 10:59:30, 11:00:00 and 11:01:00.
      {"Front/Door:1", "front", testutil::TestCodec::H264, true, 60, true, {{At(10, 59, 30), 100}}},
      // Split every 30 s from its own start: 10:59:40, 11:00:10, 11:00:40.
      {"Yard", "yard", testutil::TestCodec::H265, false, 30, false, {{At(10, 59, 40), 80}}},
      // A gap of ten seconds in the middle of the range.
      {"Gate", "gate", testutil::TestCodec::H264, true, 3600, false, {{At(10, 59, 30), 25}, {At(11, 0, 5), 40}}},
  };
  std::vector<std::wstring> files;
  for (const Camera& c : cameras) Record(c, files);
  // The clock-aligned split happened where it should.
  EXPECT_NE(std::find(files.begin(), files.end(),
                      Utf8ToWide(dir_.path()) + L"/front/20261002/front_110000.ts"),
            files.end())
      << "files: " << files.size();

  const int64_t from = At(10, 59, 50, 500000);
  const int64_t to = At(11, 0, 20);
  const std::wstring range = rtsp::ClipRangeText(from, to);
  EXPECT_EQ(range, L"20261002_105950-110020");
  const std::wstring folder = Utf8ToWide(dir_.File("clips"));
  for (const Camera& c : cameras) {
    SCOPED_TRACE(c.name);
    std::vector<rtsp::RecordingSpan> spans;
    std::string error;
    ASSERT_TRUE(rtsp::FindRecordingsForRange(Pattern(c), from, to, spans, error)) << error;
    const std::wstring out = rtsp::ClipOutputPath(folder, Utf8ToWide(c.name), range);
    rtsp::ClipResult result;
    ASSERT_TRUE(rtsp::ExtractClip(spans, from, to, out, nullptr, result, error)) << error;
    const std::string path = rtsp::WideToUtf8(out);
    EXPECT_NE(path.find("/clips/" + rtsp::WideToUtf8(rtsp::ClipSafeName(Utf8ToWide(c.name))) + "_20261002_105950-110020.ts"),
              std::string::npos);

    // Decodes without a complaint, counters and time stamps in order, the
    // right codecs, and audio where the camera had it.
    testutil::TsExpectation expect;
    expect.videoCodec = c.codec == testutil::TestCodec::H264 ? "h264" : "hevc";
    expect.audioCodec = c.audio ? "aac" : "";
    EXPECT_TRUE(testutil::TsFileMatches(path, expect));

    // Starts with the key frame at or before "from", within one key-frame
    // interval (1 s), and runs to the last picture at or before "to".
    const VideoPackets video = ProbeVideo(path);
    ASSERT_FALSE(video.pts.empty());
    EXPECT_TRUE(video.key[0]);
    EXPECT_EQ(video.pts[0], 126000);
    EXPECT_LE(result.firstVideoUs, from);
    EXPECT_GT(result.firstVideoUs, from - kSecond);
    EXPECT_LE(result.lastVideoUs, to);
    EXPECT_GT(result.lastVideoUs, to - kFrameUs);
    const int64_t coveredUs = result.lastVideoUs - result.firstVideoUs;
    EXPECT_NEAR(double(video.pts.back() - video.pts.front()) * 100 / 9, double(coveredUs), 50000.0);
    int64_t largestStep = 0;
    for (size_t i = 1; i < video.pts.size(); ++i) largestStep = std::max(largestStep, video.pts[i] - video.pts[i - 1]);
    if (c.name == "Gate") {
      // 10:59:54.96 to 11:00:05: the gap stays in the clip.
      EXPECT_EQ(result.filesUsed, 2);
      EXPECT_EQ(largestStep, 3600 + 10 * 90000);
    } else {
      EXPECT_EQ(result.filesUsed, 2);  // across one split
      EXPECT_LE(largestStep, 3600);
      EXPECT_EQ(video.pts.size(), size_t((to - result.firstVideoUs) / kFrameUs + 1));
    }

    if (c.audio) {
      testutil::TsCheckResult check = testutil::CheckTs(path);
      const testutil::TsStreamSummary* a = check.Stream("audio");
      ASSERT_NE(a, nullptr);
      ASSERT_FALSE(a->pts.empty());
      // The sound starts and ends with the pictures (AAC frames gathered in
      // PES packets of up to 200 ms).
      EXPECT_NEAR(double(a->pts.front()), double(video.pts.front()), 0.25 * 90000);
      EXPECT_NEAR(double(a->pts.back()), double(video.pts.back()), 0.25 * 90000);
    }
  }
}

// A camera at 5 pictures a second with sound, its recording split in two:
// the clip across the join keeps the camera's picture step there, and its
// sound goes only forward (a join placed by a fixed 33 ms put the second
// file's pictures 167 ms early and its sound before sound already written).
TEST_F(ClipExtractTest, AJoinAtALowFrameRateKeepsThePictureStepAndTheSoundInOrder) {
  constexpr int kFps = 5;
  constexpr int64_t kStepTicks = 90000 / kFps;
  testutil::EncodeSpec spec;
  spec.fps = kFps;
  spec.gop = kFps;
  spec.seconds = 4;
  Bytes stream;
  std::string error;
  ASSERT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
  const Camera c{"Lobby", "lobby", testutil::TestCodec::H264, true, 20, false, {}};
  testutil::RecordingPlan plan;
  plan.pattern = Pattern(c);
  plan.segmentSeconds = c.segmentSeconds;
  plan.video = testutil::FramesOf(testutil::TestCodec::H264, stream);
  plan.startUs = At(9, 0, 0);
  plan.frameUs = kSecond / kFps;
  plan.frames = 40 * kFps;
  plan.audio = audio_;
  std::vector<std::wstring> files;
  ASSERT_TRUE(testutil::WriteRecordings(plan, &files, error)) << error;
  ASSERT_EQ(files.size(), 2u);  // 09:00:00 and 09:00:20

  const int64_t from = At(9, 0, 10);
  const int64_t to = At(9, 0, 30);
  std::vector<rtsp::RecordingSpan> spans;
  ASSERT_TRUE(rtsp::FindRecordingsForRange(Pattern(c), from, to, spans, error)) << error;
  const std::string path = dir_.File("lobby_clip.ts");
  rtsp::ClipResult result;
  ASSERT_TRUE(rtsp::ExtractClip(spans, from, to, Utf8ToWide(path), nullptr, result, error)) << error;
  EXPECT_EQ(result.filesUsed, 2);

  const testutil::TsCheckResult check = testutil::CheckTs(path);
  testutil::TsExpectation expect;
  expect.videoCodec = "h264";
  expect.audioCodec = "aac";
  expect.videoFrames = 20 * kFps + 1;  // 10 s to 30 s, both ends included
  EXPECT_TRUE(testutil::TsFileMatches(check, path, expect));
  const testutil::TsStreamSummary* video = check.Stream("video");
  const testutil::TsStreamSummary* audio = check.Stream("audio");
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  ASSERT_EQ(video->pts.size(), size_t(20 * kFps + 1));
  for (size_t i = 1; i < video->pts.size(); ++i) {
    EXPECT_EQ(video->pts[i] - video->pts[i - 1], kStepTicks) << "picture " << i;
  }
  ASSERT_GT(audio->pts.size(), 900u);  // 20 s of 21.3 ms frames
  for (size_t i = 1; i < audio->pts.size(); ++i) {
    EXPECT_GT(audio->pts[i], audio->pts[i - 1]) << "sound frame " << i;
  }
  // The sound runs on with the pictures to the end.
  EXPECT_NEAR(double(audio->pts.back()), double(video->pts.back()), 0.25 * 90000);
}

// Two recordings begun within one second (files named 09:00:00 and
// 09:00:00_1), the second split into files of 2 s, none of them begun on its
// name's second: the clip of 09:00:00.3 to 09:00:03 holds exactly the
// pictures written then, told apart by their sizes: the first recording's
// ten pictures (from 0.1 s, its key frame first) and the second's up to
// 3.0 s (from 0.6 s), which ffmpeg decodes.
TEST_F(ClipExtractTest, FilesNamedWithinOneSecondGiveThePicturesOfTheRange) {
  const Camera c{"Porch", "porch", testutil::TestCodec::H264, true, 2, false,
                 {{At(9, 0, 0, 100000), 0}, {At(9, 0, 0, 600000), 0}}};
  const std::vector<testutil::MediaFrame>& frames = frames_[int(testutil::TestCodec::H264)];
  const int counts[] = {10, 150};
  std::vector<std::wstring> files;
  for (size_t r = 0; r < 2; ++r) {
    testutil::RecordingPlan plan;
    plan.pattern = Pattern(c);
    plan.segmentSeconds = c.segmentSeconds;
    plan.video = frames;
    plan.startUs = c.recorded[r].first;
    plan.frameUs = kFrameUs;
    plan.frames = counts[r];
    plan.audio = audio_;
    std::string error;
    ASSERT_TRUE(testutil::WriteRecordings(plan, &files, error)) << error;
  }
  const std::wstring folder = Utf8ToWide(dir_.path()) + L"/porch/20261002/";
  ASSERT_GE(files.size(), 3u);
  EXPECT_EQ(files[0], folder + L"porch_090000.ts");
  EXPECT_EQ(files[1], folder + L"porch_090000_1.ts");
  EXPECT_EQ(files[2], folder + L"porch_090002.ts");

  const int64_t from = At(9, 0, 0, 300000), to = At(9, 0, 3);
  std::vector<rtsp::RecordingSpan> spans;
  std::string error;
  ASSERT_TRUE(rtsp::FindRecordingsForRange(Pattern(c), from, to, spans, error)) << error;
  const std::string path = dir_.File("porch_clip.ts");
  rtsp::ClipResult result;
  ASSERT_TRUE(rtsp::ExtractClip(spans, from, to, Utf8ToWide(path), nullptr, result, error)) << error;
  EXPECT_EQ(result.filesUsed, 3);
  EXPECT_EQ(result.firstVideoUs, At(9, 0, 0, 100000));
  EXPECT_EQ(result.lastVideoUs, At(9, 0, 3));

  std::vector<size_t> expected;
  for (int i = 0; i < 10; ++i) expected.push_back(frames[size_t(i)].data.size());
  for (int i = 0; i <= 60; ++i) expected.push_back(frames[size_t(i)].data.size());
  const VideoPackets video = ProbeVideo(path);
  EXPECT_EQ(video.size, expected);
  ASSERT_FALSE(video.key.empty());
  EXPECT_TRUE(video.key[0]);
  testutil::TsExpectation expect;
  expect.videoCodec = "h264";
  expect.audioCodec = "aac";
  expect.videoFrames = int64_t(expected.size());
  EXPECT_TRUE(testutil::TsFileMatches(path, expect));
}

TEST_F(ClipExtractTest, StoppingLeavesNoClip) {
  const Camera c{"Cam", "cam", testutil::TestCodec::H264, true, 3600, false, {{At(10, 0, 0), 120}}};
  std::vector<std::wstring> files;
  Record(c, files);
  std::vector<rtsp::RecordingSpan> spans;
  std::string error;
  ASSERT_TRUE(rtsp::FindRecordingsForRange(Pattern(c), At(10, 0, 0), At(10, 2, 0), spans, error)) << error;
  const std::wstring out = Utf8ToWide(dir_.File("clip.ts"));
  rtsp::ClipResult result;
  int calls = 0;
  EXPECT_FALSE(rtsp::ExtractClip(spans, At(10, 0, 0), At(10, 2, 0), out, [&](uint64_t, uint64_t) { return ++calls < 2; },
                                 result, error));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(error, rtsp::FormatStringUtf8(61222));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("clip.ts")));
}

}  // namespace
