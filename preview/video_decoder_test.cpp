#include "preview/video_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/message_texts.h"
#include "tests/support/picture_check.h"
#include "tests/support/process.h"
#include "tests/support/test_media.h"

namespace {

using rtsp::DecodedImage;
using rtsp::VideoDecoder;
using testutil::Bytes;
using testutil::TestCodec;

struct Picture {
  int width = 0;
  int height = 0;
  int64_t timeUs = 0;
  Bytes pixels;
};

struct Unit {
  Bytes data;
  bool key = false;
};

std::vector<Unit> Units(TestCodec codec, const Bytes& stream) {
  std::vector<Unit> units;
  for (const auto& u : testutil::SplitAccessUnits(codec, stream)) {
    units.push_back({testutil::JoinAnnexB(u.nals), u.keyFrame});
  }
  return units;
}

int CodecNumber(TestCodec codec) { return codec == TestCodec::H265 ? 2 : 1; }
const char* CodecName(TestCodec codec) { return codec == TestCodec::H265 ? "H.265" : "H.264"; }

// Collects what the decoder delivers, copying the pixels (valid only during
// the callback).
struct Collector {
  std::vector<Picture> pictures;
  rtsp::ImageCallback callback() {
    return [this](const DecodedImage& image) {
      const size_t size = static_cast<size_t>(image.width) * image.height * 4;
      pictures.push_back({image.width, image.height, image.timeUs,
                          Bytes(image.pixels, image.pixels + size)});
    };
  }
};

Bytes Stream(const testutil::EncodeSpec& spec) {
  Bytes stream;
  std::string error;
  EXPECT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
  return stream;
}

std::string WriteStream(const testutil::TempDir& dir, const Bytes& stream, TestCodec codec) {
  const std::string path = dir.File(codec == TestCodec::H265 ? "stream.hevc" : "stream.h264");
  testutil::WriteFile(path, std::string(stream.begin(), stream.end()));
  return path;
}

TEST(OutputSizeTest, BoxRules) {
  struct Case {
    const char* name;
    int apW, apH, num, den, boxW, boxH, wantW, wantH;
  } cases[] = {
      {"no box keeps the aperture", 1920, 1080, 1, 1, 0, 0, 1920, 1080},
      {"16:9 into a square box", 1920, 1080, 1, 1, 640, 640, 640, 360},
      {"small picture scaled up to touch the box", 640, 360, 1, 1, 1280, 720, 1280, 720},
      {"4:3 into a 16:9 box is height-bound", 640, 480, 1, 1, 640, 360, 480, 360},
      {"one-row box: even, at least 2", 1920, 1080, 1, 1, 641, 1, 2, 2},
      {"only one box value: ignored", 1920, 1080, 1, 1, 640, 0, 1920, 1080},
      {"negative box: ignored", 1920, 1080, 1, 1, -640, -360, 1920, 1080},
      {"anamorphic 1440x1080 shown 16:9", 1440, 1080, 4, 3, 1280, 720, 1280, 720},
      {"pixel aspect ignored without a box", 1440, 1080, 4, 3, 0, 0, 1440, 1080},
      {"zero pixel aspect taken as square", 1920, 1080, 0, 1, 640, 640, 640, 360},
      {"odd aperture made even", 1921, 1081, 1, 1, 0, 0, 1920, 1080},
      {"no aperture yet", 0, 0, 1, 1, 640, 360, 0, 0},
  };
  for (const Case& c : cases) {
    const rtsp::OutputSize s = rtsp::ComputeOutputSize(c.apW, c.apH, c.num, c.den, c.boxW, c.boxH);
    EXPECT_EQ(s.width, c.wantW) << c.name;
    EXPECT_EQ(s.height, c.wantH) << c.name;
  }
}

// Colour bars through each codec with the matrix and range signalled (or
// not) as cameras do: every bar comes back as the colour it was, and as
// ffmpeg itself shows it. Limited range read as full washes the picture out
// (black 16, white 235); BT.601 read for BT.709 turns red orange-brown.
struct ColourCase {
  const char* name;
  int width, height;
  const char* matrix;
  bool tag;
  bool fullRange;
};

class ColourTest : public ::testing::TestWithParam<std::tuple<TestCodec, ColourCase>> {};

TEST_P(ColourTest, BarsKeepTheirColours) {
  const auto [codec, row] = GetParam();
  SCOPED_TRACE(std::string(CodecName(codec)) + " " + row.name);
  testutil::TempDir dir;
  const std::string bars = dir.File("bars.ppm");
  ASSERT_TRUE(testutil::WriteBarsPicture(bars, row.width, row.height));
  testutil::EncodeSpec spec;
  spec.codec = codec;
  spec.width = row.width;
  spec.height = row.height;
  spec.seconds = 0.12;
  spec.gop = 3;
  spec.picture = bars;
  spec.matrix = row.matrix;
  spec.tagMatrix = row.tag;
  spec.fullRange = row.fullRange;
  const Bytes stream = Stream(spec);
  ASSERT_FALSE(stream.empty());

  VideoDecoder decoder;
  std::string error;
  ASSERT_TRUE(decoder.Open(CodecNumber(codec), false, error)) << error;
  Collector got;
  int64_t t = 0;
  for (const Unit& u : Units(codec, stream)) {
    ASSERT_TRUE(decoder.Decode(u.data.data(), u.data.size(), t += 40000, got.callback(), error))
        << error;
  }
  ASSERT_TRUE(decoder.Drain(got.callback(), error)) << error;
  ASSERT_EQ(got.pictures.size(), 3u);
  const Picture& p = got.pictures.front();
  ASSERT_EQ(p.width, row.width);
  ASSERT_EQ(p.height, row.height);

  for (size_t bar = 0; bar < testutil::BarColours().size(); ++bar) {
    const testutil::Rgb want = testutil::BarColours()[bar];
    const testutil::Rgb have = testutil::BarColour(p.pixels.data(), p.width, p.height, bar);
    EXPECT_NEAR(have.r, want.r, 5) << "bar " << bar;
    EXPECT_NEAR(have.g, want.g, 5) << "bar " << bar;
    EXPECT_NEAR(have.b, want.b, 5) << "bar " << bar;
  }

  // ffmpeg follows the stream's tags; an untagged stream is told the truth.
  std::string filter;
  if (!row.tag) {
    filter = std::string("scale=in_color_matrix=") + row.matrix +
             ":in_range=" + (row.fullRange ? "full" : "limited");
  }
  std::vector<Bytes> reference;
  ASSERT_TRUE(testutil::FfmpegPictures(WriteStream(dir, stream, codec), filter, row.width,
                                       row.height, reference, error))
      << error;
  ASSERT_EQ(reference.size(), got.pictures.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    EXPECT_LT(testutil::MeanDifference(got.pictures[i].pixels.data(), reference[i].data(),
                                       static_cast<size_t>(row.width) * row.height),
              1.0)
        << "picture " << i;
  }
}

const ColourCase kColourCases[] = {
    {"HD limited range, BT.709 signalled", 1920, 1080, "bt709", true, false},
    {"HD full range, BT.709 signalled", 1920, 1080, "bt709", true, true},
    {"HD limited range, nothing signalled", 1920, 1080, "bt709", false, false},
    {"HD full range, matrix not signalled", 1920, 1080, "bt709", false, true},
    {"SD limited range, nothing signalled", 640, 480, "bt601", false, false},
};

INSTANTIATE_TEST_SUITE_P(Streams, ColourTest,
                         ::testing::Combine(::testing::Values(TestCodec::H264, TestCodec::H265),
                                            ::testing::ValuesIn(kColourCases)));

class DecodeTest : public ::testing::TestWithParam<TestCodec> {};

// A moving 1080p picture: every access unit gives its picture within the
// same call (no frame-thread delay), with its time, cropped to 1080 rows,
// equal to ffmpeg's decode of the same stream.
TEST_P(DecodeTest, EveryUnitGivesItsPictureAtOnceAsFfmpegDecodesIt) {
  const TestCodec codec = GetParam();
  testutil::EncodeSpec spec;
  spec.codec = codec;
  spec.width = 1920;
  spec.height = 1080;
  spec.seconds = 0.4;
  spec.gop = 5;
  spec.matrix = "bt709";
  spec.tagMatrix = true;
  const Bytes stream = Stream(spec);
  const std::vector<Unit> units = Units(codec, stream);
  ASSERT_EQ(units.size(), 10u);

  VideoDecoder decoder;
  std::string error;
  ASSERT_TRUE(decoder.Open(CodecNumber(codec), false, error)) << error;
  EXPECT_TRUE(decoder.IsOpen());
  EXPECT_FALSE(decoder.IsHardware());
  Collector got;
  for (size_t i = 0; i < units.size(); ++i) {
    const int64_t time = 1700000000000000 + static_cast<int64_t>(i) * 40000;
    ASSERT_TRUE(decoder.Decode(units[i].data.data(), units[i].data.size(), time, got.callback(),
                               error))
        << error;
    ASSERT_EQ(got.pictures.size(), i + 1) << "unit " << i << " held back";
    EXPECT_EQ(got.pictures.back().timeUs, time);
  }
  EXPECT_EQ(decoder.PictureWidth(), 1920);
  EXPECT_EQ(decoder.PictureHeight(), 1080);
  EXPECT_EQ(got.pictures.back().width, 1920);
  EXPECT_EQ(got.pictures.back().height, 1080);

  testutil::TempDir dir;
  std::vector<Bytes> reference;
  ASSERT_TRUE(testutil::FfmpegPictures(WriteStream(dir, stream, codec), "", 1920, 1080,
                                       reference, error))
      << error;
  ASSERT_EQ(reference.size(), got.pictures.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    EXPECT_LT(testutil::MeanDifference(got.pictures[i].pixels.data(), reference[i].data(),
                                       1920 * 1080),
              1.0)
        << "picture " << i;
  }
}

// With a box the pictures come at the box's shape, as ffmpeg scales them.
TEST_P(DecodeTest, BoxScalesLikeFfmpeg) {
  const TestCodec codec = GetParam();
  testutil::EncodeSpec spec;
  spec.codec = codec;
  spec.width = 1920;
  spec.height = 1080;
  spec.seconds = 0.2;
  spec.gop = 5;
  spec.matrix = "bt709";
  spec.tagMatrix = true;
  const Bytes stream = Stream(spec);

  VideoDecoder decoder;
  decoder.SetMaxOutputSize(640, 640);  // set before Open: kept
  std::string error;
  ASSERT_TRUE(decoder.Open(CodecNumber(codec), false, error)) << error;
  Collector got;
  for (const Unit& u : Units(codec, stream)) {
    ASSERT_TRUE(decoder.Decode(u.data.data(), u.data.size(), 0, got.callback(), error)) << error;
  }
  ASSERT_EQ(got.pictures.size(), 5u);
  EXPECT_EQ(got.pictures[0].width, 640);
  EXPECT_EQ(got.pictures[0].height, 360);

  testutil::TempDir dir;
  std::vector<Bytes> reference;
  ASSERT_TRUE(testutil::FfmpegPictures(WriteStream(dir, stream, codec), "scale=640:360", 640,
                                       360, reference, error))
      << error;
  ASSERT_EQ(reference.size(), 5u);
  EXPECT_LT(testutil::MeanDifference(got.pictures[0].pixels.data(), reference[0].data(),
                                     640 * 360),
            2.0);

  // A new box applies from the next picture on, without reopening.
  decoder.SetMaxOutputSize(1280, 720);
  const std::vector<Unit> units = Units(codec, stream);
  ASSERT_TRUE(decoder.Drain(got.callback(), error)) << error;
  got.pictures.clear();
  ASSERT_TRUE(decoder.Decode(units[0].data.data(), units[0].data.size(), 0, got.callback(), error));
  ASSERT_EQ(got.pictures.size(), 1u);
  EXPECT_EQ(got.pictures[0].width, 1280);
  EXPECT_EQ(got.pictures[0].height, 720);
}

// Units the decoder cannot use are no failure: nothing is shown until the
// next key frame, and the pictures from there on are whole.
TEST_P(DecodeTest, RejectedUnitsWaitForTheNextKeyFrame) {
  const TestCodec codec = GetParam();
  testutil::EncodeSpec spec;
  spec.codec = codec;
  spec.width = 640;
  spec.height = 360;
  spec.seconds = 1.2;
  spec.gop = 10;
  const Bytes stream = Stream(spec);
  const std::vector<Unit> units = Units(codec, stream);
  ASSERT_EQ(units.size(), 30u);
  ASSERT_TRUE(units[10].key && units[20].key);

  testutil::TempDir dir;
  std::vector<Bytes> reference;
  std::string error;
  ASSERT_TRUE(
      testutil::FfmpegPictures(WriteStream(dir, stream, codec), "", 640, 360, reference, error))
      << error;
  ASSERT_EQ(reference.size(), 30u);

  VideoDecoder decoder;
  ASSERT_TRUE(decoder.Open(CodecNumber(codec), false, error)) << error;
  std::vector<int64_t> shown;
  Collector got;
  auto feed = [&](const Bytes& data, int64_t index) {
    const size_t before = got.pictures.size();
    EXPECT_TRUE(decoder.Decode(data.data(), data.size(), index, got.callback(), error))
        << "unit " << index << ": " << error;
    for (size_t i = before; i < got.pictures.size(); ++i) shown.push_back(got.pictures[i].timeUs);
  };

  // Joined mid-GOP: pictures before any parameter set.
  for (int64_t i = 5; i < 10; ++i) feed(units[i].data, i);
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(decoder.WaitingForKeyFrame());
  // A key frame, then a slice cut short and one of garbage behind a valid
  // NAL header, as a lossy network leaves them.
  for (int64_t i = 10; i < 13; ++i) feed(units[i].data, i);
  Bytes cut(units[13].data.begin(), units[13].data.begin() + units[13].data.size() / 3);
  feed(cut, 13);
  Bytes garbage = units[14].data;
  for (size_t i = garbage.size() / 2; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131);
  feed(garbage, 14);
  for (int64_t i = 15; i < 30; ++i) feed(units[i].data, i);

  // Whatever was shown is whole: it equals ffmpeg's clean decode.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), 10);
  for (const Picture& p : got.pictures) {
    EXPECT_LT(testutil::MeanDifference(p.pixels.data(), reference[static_cast<size_t>(p.timeUs)].data(),
                                       640 * 360),
              1.0)
        << "picture of unit " << p.timeUs;
  }
  // The whole next GOP is there.
  for (int64_t i = 20; i < 30; ++i) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), i), shown.end()) << "unit " << i;
  }
}

// A drain gives back what the decoder holds; the decoder takes the next
// stream from its key frame without reopening.
TEST_P(DecodeTest, UsableAfterDrain) {
  const TestCodec codec = GetParam();
  testutil::EncodeSpec spec;
  spec.codec = codec;
  spec.seconds = 0.8;
  spec.gop = 10;
  const std::vector<Unit> units = Units(codec, Stream(spec));
  ASSERT_EQ(units.size(), 20u);

  VideoDecoder decoder;
  std::string error;
  ASSERT_TRUE(decoder.Open(CodecNumber(codec), false, error)) << error;
  Collector got;
  for (size_t i = 0; i < 7; ++i) {
    ASSERT_TRUE(decoder.Decode(units[i].data.data(), units[i].data.size(), i, got.callback(), error));
  }
  ASSERT_TRUE(decoder.Drain(got.callback(), error)) << error;
  EXPECT_EQ(got.pictures.size(), 7u);
  ASSERT_TRUE(decoder.Drain(got.callback(), error)) << error;  // twice: nothing more
  EXPECT_EQ(got.pictures.size(), 7u);
  // Mid-GOP units after the drain have lost their references: skipped.
  ASSERT_TRUE(decoder.Decode(units[7].data.data(), units[7].data.size(), 7, got.callback(), error));
  EXPECT_EQ(got.pictures.size(), 7u);
  for (size_t i = 10; i < 20; ++i) {
    ASSERT_TRUE(decoder.Decode(units[i].data.data(), units[i].data.size(), i, got.callback(), error))
        << error;
  }
  ASSERT_EQ(got.pictures.size(), 17u);
  EXPECT_EQ(got.pictures[7].timeUs, 10);
}

// New parameter sets with another size mid-stream: pictures follow the new
// size without reopening.
TEST_P(DecodeTest, ResolutionChangeMidStream) {
  const TestCodec codec = GetParam();
  testutil::EncodeSpec small;
  small.codec = codec;
  small.seconds = 0.2;
  small.gop = 5;
  testutil::EncodeSpec large = small;
  large.width = 640;
  large.height = 360;
  Bytes stream = Stream(small);
  const Bytes second = Stream(large);
  stream.insert(stream.end(), second.begin(), second.end());

  VideoDecoder decoder;
  std::string error;
  ASSERT_TRUE(decoder.Open(CodecNumber(codec), false, error)) << error;
  Collector got;
  for (const Unit& u : Units(codec, stream)) {
    ASSERT_TRUE(decoder.Decode(u.data.data(), u.data.size(), 0, got.callback(), error)) << error;
  }
  ASSERT_TRUE(decoder.Drain(got.callback(), error)) << error;
  ASSERT_EQ(got.pictures.size(), 10u);
  EXPECT_EQ(got.pictures[4].width, 320);
  EXPECT_EQ(got.pictures[5].width, 640);
  EXPECT_EQ(got.pictures[9].height, 360);
  EXPECT_EQ(decoder.PictureWidth(), 640);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodeTest, ::testing::Values(TestCodec::H264, TestCodec::H265),
                         [](const auto& info) {
                           return std::string(info.param == TestCodec::H265 ? "H265" : "H264");
                         });

// An intra-refresh camera sends one IDR ever; joined later, the decoder
// starts at a recovery point and shows pictures once they are whole.
TEST(VideoDecoderTest, IntraRefreshJoinedMidStream) {
  testutil::EncodeSpec spec;
  spec.seconds = 2;
  spec.gop = 10;
  spec.intraRefresh = true;
  const Bytes stream = Stream(spec);
  const std::vector<Unit> units = Units(TestCodec::H264, stream);
  ASSERT_EQ(units.size(), 50u);
  testutil::TempDir dir;
  std::vector<Bytes> reference;
  std::string error;
  ASSERT_TRUE(testutil::FfmpegPictures(WriteStream(dir, stream, TestCodec::H264), "", 320, 240,
                                       reference, error))
      << error;
  ASSERT_EQ(reference.size(), 50u);

  VideoDecoder decoder;
  ASSERT_TRUE(decoder.Open(1, false, error)) << error;
  Collector got;
  for (size_t i = 13; i < units.size(); ++i) {
    ASSERT_TRUE(decoder.Decode(units[i].data.data(), units[i].data.size(), i, got.callback(), error))
        << error;
  }
  ASSERT_GE(got.pictures.size(), 20u);
  EXPECT_EQ(got.pictures.back().timeUs, 49);
  for (const Picture& p : got.pictures) {
    EXPECT_LT(testutil::MeanDifference(p.pixels.data(), reference[static_cast<size_t>(p.timeUs)].data(),
                                       320 * 240),
              1.0)
        << "picture of unit " << p.timeUs;
  }
}

// Key frames that carry something a strict H.265 check refuses (here a
// malformed SEI, as real encoders write odd ones) still decode.
TEST(VideoDecoderTest, H265KeyFramesWithAMalformedSeiStillDecode) {
  testutil::EncodeSpec spec;
  spec.codec = TestCodec::H265;
  spec.seconds = 0.6;
  spec.gop = 5;
  const std::vector<Unit> units = Units(TestCodec::H265, Stream(spec));
  ASSERT_EQ(units.size(), 15u);
  VideoDecoder decoder;
  std::string error;
  ASSERT_TRUE(decoder.Open(2, false, error)) << error;
  Collector got;
  for (size_t i = 0; i < units.size(); ++i) {
    Bytes data = units[i].data;
    if (units[i].key) {
      // A prefix SEI whose payload claims 200 bytes and holds 2.
      const Bytes sei = {0, 0, 0, 1, 0x4E, 0x01, 0x05, 0xC8, 0x11, 0x22, 0x80};
      data.insert(data.end(), sei.begin(), sei.end());
    }
    ASSERT_TRUE(decoder.Decode(data.data(), data.size(), i, got.callback(), error)) << error;
  }
  EXPECT_EQ(got.pictures.size(), 15u);
}

TEST(VideoDecoderTest, ClosedDecoder) {
  VideoDecoder decoder;
  std::string error;
  const uint8_t unit[] = {0, 0, 0, 1, 0x65, 0x88};
  int calls = 0;
  const rtsp::ImageCallback count = [&](const DecodedImage&) { ++calls; };
  EXPECT_FALSE(decoder.Decode(unit, sizeof unit, 0, count, error));
  EXPECT_EQ(error, rtsp::LoadStringUtf8(61191));
  error.clear();
  EXPECT_TRUE(decoder.Drain(count, error));
  EXPECT_TRUE(error.empty());
  ASSERT_TRUE(decoder.Open(1, false, error)) << error;
  decoder.Close();
  decoder.Close();
  EXPECT_FALSE(decoder.IsOpen());
  EXPECT_FALSE(decoder.Decode(unit, sizeof unit, 0, count, error));
  EXPECT_EQ(calls, 0);
}

// Asked for VA-API on a machine without a render device, the decoder runs in
// software and says so.
TEST(VideoDecoderTest, HardwareRequestWithoutDeviceRunsInSoftware) {
  std::error_code ec;
  bool haveRenderNode = false;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (e.path().filename().string().rfind("renderD", 0) == 0) haveRenderNode = true;
  }
  if (haveRenderNode) GTEST_SKIP() << "this machine has a render device";
  testutil::EncodeSpec spec;
  spec.seconds = 0.2;
  spec.gop = 5;
  const std::vector<Unit> units = Units(TestCodec::H264, Stream(spec));
  VideoDecoder decoder;
  std::string error;
  ASSERT_TRUE(decoder.Open(1, true, error)) << error;
  Collector got;
  for (const Unit& u : units) {
    ASSERT_TRUE(decoder.Decode(u.data.data(), u.data.size(), 0, got.callback(), error)) << error;
  }
  EXPECT_EQ(got.pictures.size(), 5u);
  EXPECT_FALSE(decoder.IsHardware());
}

TEST(VideoDecoderTest, KeyPictureDetection) {
  struct Case {
    const char* name;
    int codec;
    Bytes data;
    bool key;
  } cases[] = {
      {"H.264 IDR after SPS and PPS", 1, {0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x65, 3}, true},
      {"H.264 non-IDR slice", 1, {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x41, 3}, false},
      {"H.264 parameter sets only", 1, {0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2}, false},
      {"H.265 IDR_W_RADL after VPS", 2, {0, 0, 0, 1, 0x40, 1, 5, 0, 0, 1, 0x26, 1, 7}, true},
      {"H.265 CRA", 2, {0, 0, 1, 0x2A, 1, 7}, true},
      {"H.265 TRAIL_R", 2, {0, 0, 0, 1, 0x02, 1, 7}, false},
      {"start code cut off at the end", 1, {0, 0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VideoDecoder::HasKeyPicture(c.codec, c.data.data(), c.data.size()), c.key) << c.name;
  }
}

}  // namespace
