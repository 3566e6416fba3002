#include "engine/camera_text.h"

#include <gtest/gtest.h>

namespace rtsp {
namespace {

TEST(CameraTextTest, StripControlChars) {
  EXPECT_EQ(StripControlChars("Not Found"), "Not Found");
  EXPECT_EQ(StripControlChars("OK\r\nSession: x"), "OKSession: x");
  EXPECT_EQ(StripControlChars("a\tb\x1b[31mc\x7f"), "ab[31mc");
  EXPECT_EQ(StripControlChars("caf\xc3\xa9"), "caf\xc3\xa9");  // UTF-8 untouched
}

TEST(CameraTextTest, UrlWithoutAccount) {
  EXPECT_EQ(UrlWithoutAccount("rtsp://admin:secret@10.0.0.5:554/live/track1"),
            "rtsp://10.0.0.5:554/live/track1");
  EXPECT_EQ(UrlWithoutAccount("rtsp://a@b:p@ss@cam/x"), "rtsp://cam/x");
  EXPECT_EQ(UrlWithoutAccount("rtsp://cam/live?user=a@b"), "rtsp://cam/live?user=a@b");
  EXPECT_EQ(UrlWithoutAccount("rtsp://cam"), "rtsp://cam");
  EXPECT_EQ(UrlWithoutAccount("trackID=1"), "trackID=1");
}

}  // namespace
}  // namespace rtsp
