#include "notify/jpeg_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/message_texts.h"
#include "tests/support/picture_check.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bars of the picture checks as 32-bit pixels, with the unused byte set
// to noise (it must not matter).
Bytes BarsPixels(int width, int height) {
  const auto& bars = testutil::BarColours();
  Bytes pixels(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const testutil::Rgb& c = bars[static_cast<size_t>(x) * bars.size() / width];
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(c.b);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.r);
      p[3] = static_cast<uint8_t>(x * 7 + y * 13);
    }
  }
  return pixels;
}

TEST(EncodeJpegTest, HdPictureDecodesBackToItsColours) {
  const int width = 1920, height = 1080;
  const Bytes pixels = BarsPixels(width, height);
  Bytes jpeg;
  std::string error;
  ASSERT_TRUE(rtsp::EncodeJpeg(pixels.data(), width, height, 90, jpeg, error)) << error;
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);

  int w = 0, h = 0;
  Bytes back;
  ASSERT_TRUE(testutil::DecodeJpeg(jpeg, w, h, back));
  ASSERT_EQ(w, width);
  ASSERT_EQ(h, height);
  EXPECT_LT(testutil::MeanDifference(back.data(), pixels.data(), static_cast<size_t>(w) * h), 2.0);
  for (size_t bar = 0; bar < testutil::BarColours().size(); ++bar) {
    const testutil::Rgb want = testutil::BarColours()[bar];
    const testutil::Rgb have = testutil::BarColour(back.data(), w, h, bar);
    EXPECT_NEAR(have.r, want.r, 3) << "bar " << bar;
    EXPECT_NEAR(have.g, want.g, 3) << "bar " << bar;
    EXPECT_NEAR(have.b, want.b, 3) << "bar " << bar;
  }
}

TEST(EncodeJpegTest, QualityIsClampedAndMatters) {
  const int width = 64, height = 48;
  Bytes pixels = BarsPixels(width, height);
  for (size_t i = 0; i < pixels.size(); i += 4) pixels[i + 1] = static_cast<uint8_t>(i * 31);
  auto encode = [&](int quality) {
    Bytes jpeg;
    std::string error;
    EXPECT_TRUE(rtsp::EncodeJpeg(pixels.data(), width, height, quality, jpeg, error)) << error;
    return jpeg;
  };
  EXPECT_EQ(encode(0), encode(1));
  EXPECT_EQ(encode(-5), encode(1));
  EXPECT_EQ(encode(150), encode(100));
  EXPECT_LT(encode(1).size(), encode(100).size());
}

TEST(EncodeJpegTest, OddSizesAndBadInput) {
  for (const auto [width, height] : {std::pair{1, 1}, {3, 5}, {17, 2}}) {
    const Bytes pixels = BarsPixels(width, height);
    Bytes jpeg;
    std::string error;
    ASSERT_TRUE(rtsp::EncodeJpeg(pixels.data(), width, height, 75, jpeg, error)) << error;
    int w = 0, h = 0;
    Bytes back;
    ASSERT_TRUE(testutil::DecodeJpeg(jpeg, w, h, back));
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
  }
  const Bytes pixels(64, 0);
  struct Case {
    const uint8_t* pixels;
    int width, height;
  } bad[] = {{nullptr, 4, 4}, {pixels.data(), 0, 4}, {pixels.data(), 4, -1}, {pixels.data(), 1 << 30, 1}};
  for (const Case& c : bad) {
    Bytes jpeg = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(rtsp::EncodeJpeg(c.pixels, c.width, c.height, 75, jpeg, error));
    EXPECT_EQ(error, rtsp::LoadStringUtf8(61172));
    EXPECT_TRUE(jpeg.empty());
  }
}

}  // namespace
