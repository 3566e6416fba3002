#include "onvif/onvif_events.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/user_env.h"

namespace rtsp {
namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TOLLVANE_SOURCE_DIR) + "/tests/fixtures/onvif/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<OnvifEvent> Events(const std::string& xml, int64_t defaultTime = 42) {
  XmlNode root;
  std::string error;
  EXPECT_TRUE(ParseXml(xml, root, error)) << error;
  std::vector<OnvifEvent> out;
  ParseNotifications(root, defaultTime, out);
  return out;
}

std::string Message(const std::string& topic, const std::string& items, const std::string& utc = "") {
  return "<r><NotificationMessage><Topic>" + topic + "</Topic><Message><Message UtcTime=\"" + utc +
         "\"><Data>" + items + "</Data></Message></Message></NotificationMessage></r>";
}

// The initial states of one camera and one changed value of another.
TEST(OnvifEvents, RecordedNotifications) {
  const std::vector<OnvifEvent> pelco = Events(Fixture("PullMessages/pelco-1.xml"));
  ASSERT_EQ(pelco.size(), 10u);
  EXPECT_EQ(pelco[0].topic, "tns1:Monitoring/ProcessorUsage");  // pretty-printer's whitespace gone
  EXPECT_EQ(pelco[0].propertyOperation, "Initialized");
  EXPECT_EQ(pelco[0].utcTimeUs, 1519756076070891);  // 2018-02-27T18:27:56.070891Z
  ASSERT_EQ(pelco[0].items.size(), 1u);
  EXPECT_EQ(pelco[0].items[0], (std::pair<std::string, std::string>("Value", "0.44")));
  EXPECT_EQ(pelco[0].kind, EventKind::Other);
  EXPECT_TRUE(pelco[1].items.empty());  // only an ElementItem
  const OnvifEvent& motion = pelco[5];
  EXPECT_EQ(motion.shortTopic, "CellMotionDetector/Motion");
  EXPECT_EQ(motion.kind, EventKind::Motion);
  EXPECT_TRUE(motion.state);  // "True"
  EXPECT_EQ(motion.stateItem, "Value");
  EXPECT_FALSE(pelco[6].state);
  EXPECT_EQ(pelco[6].stateItem, "IsRecording");

  const std::vector<OnvifEvent> trendnet = Events(Fixture("PullMessages/trendnet-1.xml"));
  ASSERT_EQ(trendnet.size(), 1u);
  EXPECT_EQ(trendnet[0].shortTopic, "Monitoring/ProcessorUsage");
  EXPECT_EQ(trendnet[0].propertyOperation, "Changed");
  EXPECT_EQ(trendnet[0].stateItem, "");
  EXPECT_TRUE(Events(Fixture("PullMessages/hikvision-1.xml")).empty());
  EXPECT_TRUE(Events(Fixture("PullMessages/axis-1.xml")).empty());  // a fault reads as no messages
}

TEST(OnvifEvents, StateItemPriorities) {
  struct Case {
    const char* items;
    bool state;
    const char* stateItem;
  } cases[] = {
      {"<SimpleItem Name=\"State\" Value=\"0\"/><SimpleItem Name=\"IsMotion\" Value=\"true\"/>", true, "IsMotion"},
      {"<SimpleItem Name=\"Active\" Value=\"1\"/><SimpleItem Name=\"State\" Value=\"false\"/>", false, "State"},
      {"<SimpleItem Name=\"Alarm\" Value=\" TRUE \"/>", true, "Alarm"},
      {"<SimpleItem Name=\"isInside\" Value=\"0\"/><SimpleItem Name=\"IsMotion\" Value=\"1\"/>", false, "isInside"},
      {"<SimpleItem Name=\"Level\" Value=\"75\"/><ElementItem Name=\"IsX\" Value=\"1\"/>", true, ""},
  };
  for (const Case& c : cases) {
    const std::vector<OnvifEvent> events = Events(Message("tns1:VideoSource/MotionAlarm", c.items));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].state, c.state) << c.items;
    EXPECT_EQ(events[0].stateItem, c.stateItem) << c.items;
  }
}

TEST(OnvifEvents, MessageShapesAndDefaults) {
  // An unwrapped message counts only when it carries a time.
  std::vector<OnvifEvent> events = Events(
      "<r><NotificationMessage><Topic>t</Topic><Message UtcTime=\"2024-03-01T10:20:30Z\" PropertyOperation=\"Changed\">"
      "<Source><SimpleItem Name=\"Rule\" Value=\"a\"/><SimpleItem Name=\"Rule\" Value=\"b\"/></Source></Message>"
      "</NotificationMessage><NotificationMessage><Message><Data><SimpleItem Name=\"IsMotion\" Value=\"false\"/>"
      "</Data></Message></NotificationMessage></r>");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].utcTimeUs, 1709288430000000);
  EXPECT_EQ(events[0].rule, "b");
  EXPECT_EQ(events[1].utcTimeUs, 42);
  EXPECT_TRUE(events[1].items.empty());
  EXPECT_TRUE(events[1].state);
  // An unreadable time keeps the default.
  events = Events(Message("t", "", "2024-03-01T10:20:xxZ"));
  EXPECT_EQ(events[0].utcTimeUs, 42);
}

TEST(OnvifEvents, Classification) {
  struct Case {
    const char* topic;
    const char* stateItem;
    EventKind kind;
  } cases[] = {
      {"tns1:RuleEngine/FieldDetector/ObjectsInside", "IsInside", EventKind::Intrusion},
      {"tns1:RuleEngine/MyRuleDetector/PeopleDetect", "", EventKind::Person},
      {"tns1:RuleEngine/LineDetector/Crossed", "", EventKind::LineCrossing},
      {"tns1:RuleEngine/TamperDetector/Tamper", "", EventKind::Tampering},
      {"tns1:VideoSource/GlobalSceneChange/ImagingService", "", EventKind::Tampering},
      {"tns1:VideoSource/MotionAlarm", "State", EventKind::Motion},
      {"tns1:RuleEngine/CellMotionDetector/Motion", "IsHuman", EventKind::Person},  // motion is tested last
      {"tns1:Device/Trigger/DigitalInput", "LogicalState", EventKind::Other},
      {"tnsaxis:CameraApplicationPlatform/VMD/Camera1Profile1", "active", EventKind::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyEvent(c.topic, c.stateItem), c.kind) << c.topic;
  EXPECT_EQ(ShortTopic(" tns1:RuleEngine/CellMotionDetector/Motion\n"), "CellMotionDetector/Motion");
  EXPECT_EQ(ShortTopic("tns1:VideoSource/MotionAlarm"), "VideoSource/MotionAlarm");
  EXPECT_EQ(ShortTopic("ruleengine/X"), "X");
  EXPECT_EQ(ShortTopic("Device/a:b"), "Device/a:b");  // a colon after the first '/' is no prefix
}

TEST(OnvifEvents, XsdDateTimes) {
  struct Case {
    const char* text;
    bool ok;
    int64_t us;
  } cases[] = {
      {"2024-03-01T10:20:30.5+09:00", true, 1709256030500000},
      {"2024-03-01T10:20:30", true, 1709288430000000},
      {"2024-03-01t10:20:30z", true, 1709288430000000},
      {" 2024-03-01T10:20:30.0000005Z ", true, 1709288430000000},  // half a microsecond rounds to even
      {"2024-03-01T10:20:30.0000015Z", true, 1709288430000002},
      {"2024-03-01T10:20:30-05", true, 1709306430000000},
      {"2016-12-31T23:59:60Z", true, 1483228800000000},  // leap second accepted
      {"2024-04-31T00:00:00Z", true, 1714521600000000},  // normalised to 1 May
      {"2024-03-01T10:20:30+15:00", false, 0},
      {"2024-03-01T10:20:30+09:60", false, 0},
      {"2024-13-01T00:00:00Z", false, 0},
      {"2024-03-01 10:20:30Z", false, 0},
      {"2024-03-01T10:20:xxZ", false, 0},
      {"2024-03-01T10:20:30Q", false, 0},
      {"2024-03-01T24:00:00Z", false, 0},
      {"2024-03-01T10:20:61Z", false, 0},
      {"2024-03-01T10:20", false, 0},
  };
  for (const Case& c : cases) {
    int64_t us = -1;
    EXPECT_EQ(ParseXsdDateTime(c.text, us), c.ok) << c.text;
    EXPECT_EQ(us, c.ok ? c.us : -1) << c.text;
  }
}

// A process locale with a decimal comma changes nothing.
TEST(OnvifEvents, FractionsIgnoreTheProcessLocale) {
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    if (setlocale(LC_ALL, name)) {
      chosen = name;
      break;
    }
  }
  // None installed: build one for this test (glibc reads LOCPATH at setlocale).
  testutil::TempDir locales;
  if (!chosen && testutil::HaveProgram("localedef") &&
      testutil::RunCommand({"localedef", "-i", "de_DE", "-f", "UTF-8", locales.File("de_DE.UTF-8")}, 60).exitCode == 0) {
    setenv("LOCPATH", locales.path().c_str(), 1);
    if (setlocale(LC_ALL, "de_DE.UTF-8")) chosen = "de_DE.UTF-8 (built)";
  }
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed or can be built";
  ASSERT_STREQ(localeconv()->decimal_point, ",");
  int64_t us = 0;
  const bool ok = ParseXsdDateTime("2024-03-01T10:20:30.25Z", us);
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  EXPECT_TRUE(ok);
  EXPECT_EQ(us, 1709288430250000);
}

}  // namespace
}  // namespace rtsp
