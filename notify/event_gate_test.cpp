#include "notify/event_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notify/active_topics.h"

namespace rtsp {
namespace {

constexpr int64_t kSec = 1000000;
constexpr int64_t kBase = 1700000000 * kSec;  // arrival times are kBase + offsets

OnvifEvent MakeEvent(const std::string& topic, EventKind kind, bool state, int64_t utcTimeUs = 0) {
  OnvifEvent event;
  event.topic = topic;
  event.shortTopic = topic.substr(topic.find(':') == std::string::npos ? 0 : topic.find(':') + 1);
  event.kind = kind;
  event.state = state;
  event.utcTimeUs = utcTimeUs;
  return event;
}

TEST(EventTime, CorrectedByClockOffsetAndKeptNearArrival) {
  const int64_t arrival = kBase;
  struct Case {
    const char* what;
    int64_t utcTimeUs;
    int64_t offsetUs;
    int64_t expected;
  } cases[] = {
      {"no camera time", 0, 0, arrival},
      {"negative camera time", -5, 0, arrival},
      {"in step, 2 s ago", arrival - 2 * kSec, 0, arrival - 2 * kSec + 500000},
      {"10 min fast, offset known", arrival + 600 * kSec - 2 * kSec, 600 * kSec, arrival - 2 * kSec + 500000},
      {"10 min fast, offset unknown", arrival + 600 * kSec, 0, arrival},
      {"10 min slow, offset unknown", arrival - 600 * kSec, 0, arrival - 5 * kSec},
      {"stamped at arrival", arrival, 0, arrival},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CorrectedEventTimeUs(MakeEvent("t", EventKind::Motion, true, c.utcTimeUs), arrival, c.offsetUs),
              c.expected)
        << c.what;
  }
}

TEST(EventTime, InitialEvents) {
  const int64_t subscribed = kBase;
  struct Case {
    const char* what;
    int64_t arrival;
    int64_t utcTimeUs;
    int64_t offsetUs;
    bool initial;
  } cases[] = {
      {"first 3 s after subscribing", subscribed + 2900000, 0, 0, true},
      {"after 3 s, no camera time", subscribed + 3 * kSec, 0, 0, false},
      {"camera time 2 s before subscribing", subscribed + 10 * kSec, subscribed - 2 * kSec, 0, true},
      {"camera time 0.5 s before subscribing", subscribed + 10 * kSec, subscribed - 500000, 0, false},
      {"camera 10 min fast, offset known", subscribed + 10 * kSec, subscribed + 600 * kSec + 5 * kSec, 600 * kSec, false},
      {"camera 10 min fast, event before subscribing", subscribed + 10 * kSec, subscribed + 600 * kSec - 5 * kSec, 600 * kSec, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsInitialEvent(MakeEvent("t", EventKind::Motion, true, c.utcTimeUs), c.arrival, subscribed, c.offsetUs),
              c.initial)
        << c.what;
  }
}

TEST(EventName, ShortTopicTopicKindAndRuleWithoutControlCharacters) {
  OnvifEvent a = MakeEvent("tns1:RuleEngine/CellMotionDetector/Motion", EventKind::Motion, true);
  a.shortTopic = "CellMotionDetector/Motion";
  a.rule = "MyMotionDetectorRule";
  EXPECT_EQ(EventDisplayName(a), "CellMotionDetector/Motion (MyMotionDetectorRule)");
  OnvifEvent b = a;
  b.shortTopic.clear();
  b.rule.clear();
  EXPECT_EQ(EventDisplayName(b), "tns1:RuleEngine/CellMotionDetector/Motion");
  OnvifEvent c;
  c.kind = EventKind::Tampering;
  EXPECT_EQ(EventDisplayName(c), EventKindKey(EventKind::Tampering));
  OnvifEvent d = a;
  d.shortTopic = "Motion\r\n2026-01-01 ERROR forged";
  d.rule = "r\x1b[31m";
  EXPECT_EQ(EventDisplayName(d), "Motion2026-01-01 ERROR forged (r[31m)");
}

// One camera event fed to the gate, with what should come of it.
struct Step {
  int64_t atSec;  // arrival, seconds after kBase
  const char* topic;
  EventKind kind;
  bool state;
  bool expectMail;
  bool initial = false;
  bool busy = false;
};

struct GateRun {
  EventGate gate;
  NotifierStatus status;
  std::vector<GateLogLine> log;
  std::vector<PendingNotification> mails;
};

void Play(GateRun& run, const NotifySettings& settings, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    PendingNotification out;
    const bool mail = run.gate.OnEvent(MakeEvent(s.topic, s.kind, s.state), kBase + s.atSec * kSec, 0,
                                       s.initial, s.busy, settings, run.status, run.log, out);
    EXPECT_EQ(mail, s.expectMail) << "step " << i << " at " << s.atSec << " s";
    if (mail) run.mails.push_back(out);
  }
}

TEST(EventGate, RepeatsRefreshAGapOrAnEndMakesANewDetection) {
  NotifySettings settings;
  settings.intervalSec = 0;
  GateRun run;
  Play(run, settings,
       {
           {0, "tns1:VideoSource/MotionAlarm", EventKind::Motion, true, true},
           {1, "tns1:VideoSource/MotionAlarm", EventKind::Motion, true, false},
           {2, "tns1:VideoSource/MotionAlarm", EventKind::Motion, true, false},
           {3, "tns1:VideoSource/MotionAlarm", EventKind::Motion, true, false},
           {7, "tns1:VideoSource/MotionAlarm", EventKind::Motion, true, true},  // 4 s gap
           {8, "tns1:VideoSource/MotionAlarm", EventKind::Motion, false, false},
           {9, "tns1:VideoSource/MotionAlarm", EventKind::Motion, true, true},  // after an end
           {9, "tns1:RuleEngine/PeopleDetector/People", EventKind::Person, true, true},  // other topic
       });
  EXPECT_EQ(run.status.detections, 4u);
  EXPECT_EQ(run.status.mailsStarted, 4u);
  EXPECT_EQ(run.status.suppressed, 0u);
  EXPECT_EQ(run.status.lastEventKind, static_cast<int32_t>(EventKind::Person));
  EXPECT_EQ(run.status.lastEventName, "RuleEngine/PeopleDetector/People");
  EXPECT_EQ(run.status.lastEventTimeUs, kBase + 9 * kSec);
  ASSERT_EQ(run.mails.size(), 4u);
  EXPECT_EQ(run.mails[0].eventTimeUs, kBase);
  EXPECT_EQ(run.mails[0].event.topic, "tns1:VideoSource/MotionAlarm");
  // The end was logged once, at DEBUG.
  int ended = 0;
  for (const GateLogLine& line : run.log) ended += line.text.rfind("Event ended: ", 0) == 0;
  EXPECT_EQ(ended, 1);
}

TEST(EventGate, InitialEventsOnlyMarkTheirTopic) {
  NotifySettings settings;
  settings.intervalSec = 0;
  GateRun run;
  Play(run, settings,
       {
           {0, "tns1:VideoSource/MotionAlarm", EventKind::Motion, true, false, /*initial=*/true},
           {1, "tns1:VideoSource/MotionAlarm", EventKind::Motion, true, false, /*initial=*/true},
           {2, "tns1:VideoSource/MotionAlarm", EventKind::Motion, true, false},  // refresh of the initial one
           {4, "tns1:VideoSource/MotionAlarm", EventKind::Motion, false, false},
           {5, "tns1:VideoSource/MotionAlarm", EventKind::Motion, true, true},
       });
  EXPECT_EQ(run.status.detections, 1u);
  int already = 0;
  for (const GateLogLine& line : run.log) already += line.text.find("already in progress") != std::string::npos;
  EXPECT_EQ(already, 1);
}

TEST(EventGate, IntervalSuppressesAndTheNextMailCarriesCountAndKinds) {
  NotifySettings settings;
  settings.intervalSec = 300;
  GateRun run;
  Play(run, settings,
       {
           {0, "a", EventKind::Motion, true, true},
           {100, "b", EventKind::Person, true, false},
           {150, "a", EventKind::Motion, true, false},  // "a" is still on, but 150 s later: new detection
           {299, "c", EventKind::Tampering, true, false},
           {300, "d", EventKind::Intrusion, true, true},
           {301, "e", EventKind::Motion, true, false},
       });
  ASSERT_EQ(run.mails.size(), 2u);
  EXPECT_EQ(run.mails[0].suppressedCount, 0u);
  EXPECT_EQ(run.mails[1].suppressedCount, 3u);
  EXPECT_EQ(run.mails[1].suppressedKinds, (1 << 0) | (1 << 2) | (1 << 4));
  EXPECT_EQ(run.status.detections, 6u);
  EXPECT_EQ(run.status.suppressed, 4u);
  EXPECT_EQ(run.status.mailsStarted, 2u);
  EXPECT_EQ(run.gate.lastMailTimeUs(), kBase + 300 * kSec);
}

TEST(EventGate, AMailInPreparationSuppressesWhateverTheInterval) {
  NotifySettings settings;
  settings.intervalSec = -5;  // read as 0
  GateRun run;
  Play(run, settings,
       {
           {0, "a", EventKind::Motion, true, true},
           {10, "b", EventKind::LineCrossing, true, false, false, /*busy=*/true},
           {20, "c", EventKind::Motion, true, true},
       });
  ASSERT_EQ(run.mails.size(), 2u);
  EXPECT_EQ(run.mails[1].suppressedCount, 1u);
  EXPECT_EQ(run.mails[1].suppressedKinds, 1 << 1);
  bool logged = false;
  for (const GateLogLine& line : run.log) logged |= line.text == "Event: b (not notified: the previous mail is being prepared)";
  EXPECT_TRUE(logged);
}

TEST(EventGate, ADisabledKindTouchesNoCounterButItsTopicIsTracked) {
  NotifySettings settings;
  settings.kindsMask = 63 & ~(1u << static_cast<int>(EventKind::Motion));
  GateRun run;
  Play(run, settings, {{0, "tns1:VideoSource/MotionAlarm", EventKind::Motion, true, false}});
  EXPECT_EQ(run.status.detections, 0u);
  EXPECT_EQ(run.status.suppressed, 0u);
  EXPECT_EQ(run.status.lastEventTimeUs, 0);
  EXPECT_EQ(run.status.lastEventKind, static_cast<int32_t>(EventKind::Other));
  EXPECT_TRUE(run.status.lastEventName.empty());
  const ActiveTopic* topic = run.gate.topics().Find("tns1:VideoSource/MotionAlarm");
  ASSERT_NE(topic, nullptr);
  EXPECT_TRUE(topic->active);
  ASSERT_EQ(run.log.size(), 1u);
  EXPECT_EQ(run.log[0].text, "Event: VideoSource/MotionAlarm (not notified: this kind is turned off)");
}

TEST(EventGate, ACameraInventingTopicsCannotGrowTheMap) {
  NotifySettings settings;
  settings.intervalSec = 0;
  GateRun run;
  // One topic stays on throughout; thousands of others come and go.
  Play(run, settings, {{0, "steady", EventKind::Motion, true, true}});
  for (int i = 0; i < 5000; ++i) {
    for (bool state : {true, false}) {
      PendingNotification out;
      run.gate.OnEvent(MakeEvent("t" + std::to_string(i), EventKind::Other, state), kBase + kSec + i, 0, false,
                       true, settings, run.status, run.log, out);
    }
    ASSERT_LE(run.gate.topics().size(), ActiveTopics::kDefaultCapacity);
  }
  // The steady topic is still on: its next "on" within 3 s is a refresh.
  Play(run, settings, {{1, "steady", EventKind::Motion, true, false}});
}

TEST(ActiveTopics, WhenFullInactiveEntriesGoFirstThenTheOldest) {
  ActiveTopics topics(3);
  topics.Get("a") = {true, 10};
  topics.Get("b") = {false, 50};
  topics.Get("c") = {false, 20};
  topics.Get("d") = {true, 5};  // "c": inactive and heard from longest ago
  EXPECT_EQ(topics.size(), 3u);
  EXPECT_EQ(topics.Find("c"), nullptr);
  topics.Get("e") = {true, 60};  // "b": the last inactive one
  EXPECT_EQ(topics.Find("b"), nullptr);
  topics.Get("f");  // all active: "d" is the oldest
  EXPECT_EQ(topics.Find("d"), nullptr);
  EXPECT_NE(topics.Find("a"), nullptr);
  EXPECT_NE(topics.Find("e"), nullptr);
  ASSERT_NE(topics.Find("f"), nullptr);
  EXPECT_FALSE(topics.Find("f")->active);
}

}  // namespace
}  // namespace rtsp
