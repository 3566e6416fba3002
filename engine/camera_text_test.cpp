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

TEST(CameraTextTest, ForLogIsCutAtACharacter) {
  EXPECT_EQ(CameraTextForLog("Not\r\nFound"), "NotFound");
  EXPECT_EQ(CameraTextForLog(std::string(5, 'a'), 5), "aaaaa");
  EXPECT_EQ(CameraTextForLog(std::string(6, 'a'), 5), "aaaaa...");
  // Control characters do not count; a cut never splits a character.
  EXPECT_EQ(CameraTextForLog("ab\r\ncde", 5), "abcde");
  EXPECT_EQ(CameraTextForLog("abcd\xc3\xa9", 5), "abcd...");
  EXPECT_EQ(CameraTextForLog("abc\xc3\xa9x", 5), "abc\xc3\xa9...");
  EXPECT_EQ(CameraTextForLog("ab\xe2\x82\xac\xe2\x82\xac", 6), "ab\xe2\x82\xac...");
  const std::string huge(10000000, 'x');
  EXPECT_EQ(CameraTextForLog(huge).size(), kMaxLoggedCameraText + 3);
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
