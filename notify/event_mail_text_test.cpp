#include "notify/event_mail_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/utc_clock.h"

namespace rtsp {
namespace {

using testutil::UtcUs;

class EventMailTextTest : public ::testing::Test {
 protected:
  void SetUp() override { testutil::UseUtcLocalTime(); }

  static PendingNotification Notification() {
    PendingNotification n;
    n.event.topic = "tns1:RuleEngine/CellMotionDetector/Motion";
    n.event.shortTopic = "CellMotionDetector/Motion";
    n.event.rule = "MyMotionDetectorRule";
    n.event.kind = EventKind::Motion;
    n.eventTimeUs = UtcUs(2026, 3, 7, 14, 5, 9, 500000);
    return n;
  }
};

TEST_F(EventMailTextTest, SubjectAndFullBody) {
  PendingNotification n = Notification();
  n.suppressedCount = 4;
  n.suppressedKinds = (1 << 2) | (1 << 0);  // Motion and Person
  EXPECT_EQ(EventMailSubject("Gate", n), "[Tollvane] Gate Motion 03/07 14:05:09");
  const std::vector<int64_t> pictures = {UtcUs(2026, 3, 7, 14, 5, 9, 520000), UtcUs(2026, 3, 7, 14, 5, 10, 560000),
                                         UtcUs(2026, 3, 7, 14, 5, 11, 999999)};
  EXPECT_EQ(EventMailBody("Gate", "192.0.2.7", n, pictures, 3, ""),
            "Gate: Motion detected.\n\n"
            "Camera: Gate (192.0.2.7)\n"
            "Event: Motion\n"
            "Details: CellMotionDetector/Motion / MyMotionDetectorRule\n"
            "Time: 2026/03/07 14:05:09\n"
            "Images: 3 (14:05:09.5, 14:05:10.5, 14:05:11.9)\n"
            "\nSince the last notification there were 4 more detections (Person, Motion)"
            ". No mail was sent for them because of the notification interval setting.\n"
            "\n-- \nTollvane\n");
}

TEST_F(EventMailTextTest, PictureLineVariants) {
  const std::string head =
      "Cam: Motion detected.\n\nCamera: Cam\nEvent: Motion\n"
      "Details: CellMotionDetector/Motion / MyMotionDetectorRule\nTime: 2026/03/07 14:05:09\n";
  const std::string tail = "\n-- \nTollvane\n";
  const int64_t t = UtcUs(2026, 3, 7, 14, 5, 9, 0);
  struct Case {
    const char* what;
    std::vector<int64_t> pictures;
    int32_t imageCount;
    std::string reason;
    std::string expected;
  } cases[] = {
      {"none, reason given", {}, 3, "Not receiving video (the recording is not connected)",
       "Images: none (Not receiving video (the recording is not connected))\n"},
      {"none, no reason", {}, 1, "", "Images: none (no video)\n"},
      {"none asked", {}, 0, "", ""},
      {"fewer, with the reason under the line", {t}, 3, "Times that give the same picture are merged into one image",
       "Images: 1 (14:05:09.0)\n  Times that give the same picture are merged into one image\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EventMailBody("Cam", "", Notification(), c.pictures, c.imageCount, c.reason), head + c.expected + tail)
        << c.what;
  }
}

TEST_F(EventMailTextTest, DetailsFromTopicOrRuleAloneAndWithoutControlCharacters) {
  PendingNotification n = Notification();
  n.event.shortTopic.clear();
  n.event.rule.clear();
  EXPECT_NE(EventMailBody("C", "", n, {}, 0, "").find("Details: tns1:RuleEngine/CellMotionDetector/Motion\n"),
            std::string::npos);
  n.event.topic.clear();
  n.event.rule = "Rule\r\nBcc: x@example.com";
  EXPECT_NE(EventMailBody("C", "", n, {}, 0, "").find("Details: RuleBcc: x@example.com\n"), std::string::npos);
  n.event.rule.clear();
  EXPECT_EQ(EventMailBody("C", "", n, {}, 0, "").find("Details:"), std::string::npos);
}

TEST_F(EventMailTextTest, SuppressedCountWithoutKinds) {
  PendingNotification n = Notification();
  n.suppressedCount = 1;
  const std::string body = EventMailBody("C", "", n, {}, 0, "");
  EXPECT_NE(body.find("there were 1 more detections. No mail was sent"), std::string::npos);
}

TEST_F(EventMailTextTest, CameraNameWithFormatDirectivesIsPlainText) {
  const std::string name = "50%s %n%d";
  PendingNotification n = Notification();
  EXPECT_EQ(EventMailSubject(name, n), "[Tollvane] 50%s %n%d Motion 03/07 14:05:09");
  const std::string body = EventMailBody(name, "cam.example", n, {}, 1, "");
  EXPECT_EQ(body.rfind("50%s %n%d: Motion detected.\n\nCamera: 50%s %n%d (cam.example)\n", 0), 0u);
  EXPECT_EQ(EventAttachmentName(name, UtcUs(2026, 3, 7, 14, 5, 9, 700000), 2), "50%s %n%d_20260307_140509_2.jpg");
}

TEST_F(EventMailTextTest, FormatTimeUsesTheLocalClock) {
  EXPECT_EQ(FormatTime(UtcUs(2026, 12, 31, 23, 59, 58), L"%Y-%m-%d %H:%M:%S"), "2026-12-31 23:59:58");
}

}  // namespace
}  // namespace rtsp
