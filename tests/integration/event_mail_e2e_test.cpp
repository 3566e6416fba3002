// From a camera event to a mail in the mailbox, against real peers: a
// gst-rtsp-server camera whose pictures show when they were taken, the
// recorder recording it, the loopback ONVIF camera replaying real cameras'
// notification messages on a script (its clock 10 minutes fast), the mail
// queue and aiosmtpd. The pictures of each mail are read back to check that
// they show the event's moment and its spacing.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/media_sink_hub.h"
#include "engine/recorder.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "notify/event_mail_text.h"
#include "notify/event_notifier.h"
#include "tests/support/gst_camera.h"
#include "tests/support/onvif_test_server.h"
#include "tests/support/process.h"
#include "tests/support/session_runner.h"
#include "tests/support/smtp_peer.h"
#include "tests/support/utc_clock.h"

namespace {

using std::chrono::milliseconds;

constexpr int64_t kCameraClockOffsetSec = 600;

// The camera's clock now in xsd:dateTime with microseconds.
std::string CameraUtc() {
  const int64_t us = rtsp::NowUs() + kCameraClockOffsetSec * 1000000;
  const time_t seconds = static_cast<time_t>(us / 1000000);
  tm fields{};
  gmtime_r(&seconds, &fields);
  char text[48];
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &fields);
  char fraction[16];
  snprintf(fraction, sizeof(fraction), ".%06dZ", static_cast<int>(us % 1000000));
  return std::string(text) + fraction;
}

// The notification messages of a recorded camera reply, as sent.
std::vector<std::string> RecordedNotifications(const testutil::OnvifTestServer& server, const std::string& file) {
  const std::string reply = server.Fixture("PullMessages", file);
  std::vector<std::string> out;
  const std::regex message("<wsnt:NotificationMessage>[\\s\\S]*?</wsnt:NotificationMessage>");
  for (auto it = std::sregex_iterator(reply.begin(), reply.end(), message); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

// A recorded message replayed now: the camera's time put in, a Data value
// changed when asked.
std::string Replay(std::string xml, const std::string& from = "", const std::string& to = "") {
  xml = std::regex_replace(xml, std::regex("UtcTime=\"[^\"]*\""), "UtcTime=\"" + CameraUtc() + "\"");
  if (!from.empty()) xml = std::regex_replace(xml, std::regex(from), to);
  return xml;
}

const std::string* Find(const std::vector<std::string>& messages, const std::string& topic) {
  for (const std::string& m : messages) {
    if (m.find(topic) != std::string::npos) return &m;
  }
  return nullptr;
}

// The clock the camera drew into a picture: 32 blocks across the top band,
// the bits of its wall clock in milliseconds modulo 2^32.
bool ReadDrawnClock(const std::vector<uint8_t>& jpeg, uint32_t& ms, std::string& error) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  bool ok = tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) == 0;
  std::vector<uint8_t> gray(static_cast<size_t>(width) * height);
  ok = ok && tjDecompress2(handle, jpeg.data(), jpeg.size(), gray.data(), width, 0, height, TJPF_GRAY, 0) == 0;
  if (!ok) error = tjGetErrorStr2(handle);
  tjDestroy(handle);
  if (!ok) return false;
  const int y = height * 32 / 360;
  ms = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const int x = (2 * bit + 1) * width / 64;
    const uint8_t value = gray[static_cast<size_t>(y) * width + x];
    if (value > 60 && value < 190) {
      error = "block " + std::to_string(bit) + " is neither black nor white: " + std::to_string(value);
      return false;
    }
    ms = (ms << 1) | (value >= 128 ? 1u : 0u);
  }
  return true;
}

class EventMailEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::UseUtcLocalTime();
    if (!testutil::HaveProgram("openssl")) GTEST_SKIP() << "openssl is needed";
    ASSERT_TRUE(testutil::MailPki::Get().ok) << testutil::MailPki::Get().error;
  }
};

TEST_F(EventMailEndToEnd, EventsBecomeMailsWithThePicturesOfTheirMoment) {
  testutil::GstCamera camera("clock_camera.py", {});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  testutil::ScriptPeer smtp;
  ASSERT_TRUE(testutil::StartSmtpServer(smtp, "starttls", {"--auth", "plain", "--user", "u", "--password", "pw"}));
  testutil::OnvifTestServer onvif({.maker = "pelco", .clockOffsetSec = kCameraClockOffsetSec});
  const std::vector<std::string> recorded = RecordedNotifications(onvif, "pelco-1.xml");
  const std::string* motion = Find(recorded, "CellMotionDetector/Motion");
  ASSERT_NE(motion, nullptr);
  ASSERT_NE(Find(recorded, "Monitoring/ProcessorUsage"), nullptr);

  testutil::TempDir dir;
  testutil::LogLines recorderLog, notifierLog, mailLog;
  rtsp::CameraConfig config;
  config.name = L"Yard 50%s";
  config.url = camera.Url("admin:pass%20word%26%3C1%3E");  // the ONVIF account
  config.useTcp = true;
  config.timeoutSec = 3;
  config.onvifPort = onvif.port();
  config.output = rtsp::Utf8ToWide(dir.path()) + L"/cam_%Y%m%d_%H%M%S.ts";
  rtsp::Recorder recorder(config, recorderLog.Callback());

  rtsp::SmtpSettings smtpSettings;
  smtpSettings.host = "localhost";
  smtpSettings.port = smtp.port();
  smtpSettings.security = 1;
  smtpSettings.user = "u";
  smtpSettings.password = "pw";
  smtpSettings.timeoutSec = 10;
  auto sender = std::make_shared<rtsp::MailSender>(mailLog.Callback());
  sender->SetSettings(smtpSettings);

  rtsp::NotifySettings settings;
  settings.kindsMask = 63 & ~(1u << static_cast<int>(rtsp::EventKind::Other));
  settings.intervalSec = 12;
  settings.imageCount = 3;
  settings.imageSpacingMs = 1000;
  settings.maxWaitMs = 3000;
  settings.width = 640;
  settings.height = 360;
  settings.jpegQuality = 90;
  settings.fromAddress = "recorder@example.com";
  settings.recipients = {"guard@example.com"};
  rtsp::EventNotifier notifier(config, settings, sender, notifierLog.Callback());
  recorder.Hub()->AddSink(notifier.GetFrameHistory());
  recorder.Start(true);

  // Motion already on when we subscribe: it started before us, no mail.
  onvif.QueueNotificationXml(Replay(*motion));
  notifier.Start();
  ASSERT_TRUE(notifierLog.WaitFor("ONVIF events subscribed (camera clock +", 10000)) << notifierLog.All();
  ASSERT_TRUE(notifierLog.WaitFor("already in progress", 5000)) << notifierLog.All();
  std::this_thread::sleep_for(milliseconds(3500));

  // The camera's whole recorded batch again, motion ended; processor usage is
  // a kind turned off. Then motion starts: the first mail.
  for (const std::string& m : recorded) onvif.QueueNotificationXml(Replay(m, "Value=\"True\"", "Value=\"False\""));
  ASSERT_TRUE(notifierLog.WaitFor("Event ended: CellMotionDetector/Motion", 5000)) << notifierLog.All();
  onvif.QueueNotificationXml(Replay(*motion));
  ASSERT_TRUE(notifierLog.WaitFor("CellMotionDetector/Motion -> preparing a mail", 5000)) << notifierLog.All();
  const rtsp::NotifierStatus first = notifier.GetStatus();
  EXPECT_NEAR(static_cast<double>(first.lastEventTimeUs), static_cast<double>(rtsp::NowUs()), 2.5e6)
      << "the camera's 10 minutes were not taken off";
  ASSERT_TRUE(mailLog.WaitFor("Mail sent", 15000)) << mailLog.All() << notifierLog.All();

  // Within the interval: a person, counted and named in the next mail.
  onvif.QueueNotification("tns1:RuleEngine/PeopleDetector/People", {{"IsPeople", "true"}}, CameraUtc());
  ASSERT_TRUE(notifierLog.WaitFor("(not notified: within 12 s of the previous mail)", 5000)) << notifierLog.All();
  const int64_t untilIntervalMs = (first.lastEventTimeUs + 12500000 - rtsp::NowUs()) / 1000 + 500;
  std::this_thread::sleep_for(milliseconds(std::max<int64_t>(untilIntervalMs, 0)));
  onvif.QueueNotificationXml(Replay(*motion, "Value=\"True\"", "Value=\"False\""));
  onvif.QueueNotificationXml(Replay(*motion));
  ASSERT_TRUE(notifierLog.WaitFor("-> preparing a mail", 8000, 2)) << notifierLog.All();
  const rtsp::NotifierStatus second = notifier.GetStatus();
  ASSERT_TRUE(mailLog.WaitFor("Mail sent", 15000, 2)) << mailLog.All() << notifierLog.All();

  // A third mail is being prepared when we stop: nothing goes out, promptly.
  notifier.RequestStop();  // a fresh notifier would be made for a new run
  notifier.Stop();
  rtsp::EventNotifier late(config, settings, sender, notifierLog.Callback());
  recorder.Hub()->AddSink(late.GetFrameHistory());
  late.Start();
  ASSERT_TRUE(notifierLog.WaitFor("ONVIF events subscribed", 10000, 2)) << notifierLog.All();
  std::this_thread::sleep_for(milliseconds(3500));
  onvif.QueueNotificationXml(Replay(*motion, "Value=\"True\"", "Value=\"False\""));
  onvif.QueueNotificationXml(Replay(*motion));
  ASSERT_TRUE(notifierLog.WaitFor("-> preparing a mail", 8000, 3)) << notifierLog.All();
  const auto stopAt = std::chrono::steady_clock::now();
  late.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, milliseconds(2500));
  recorder.Hub()->RemoveSink(late.GetFrameHistory());
  recorder.Hub()->RemoveSink(notifier.GetFrameHistory());
  std::this_thread::sleep_for(milliseconds(1500));
  recorder.Stop();
  sender->Stop();

  EXPECT_EQ(mailLog.Count("Mail sent"), 2) << mailLog.All();
  EXPECT_EQ(notifierLog.Count("already in progress"), 1);
  EXPECT_EQ(notifierLog.Count("ProcessorUsage (not notified: this kind is turned off)"), 1) << notifierLog.All();
  EXPECT_EQ(mailLog.Count("pw"), 0);
  EXPECT_TRUE(onvif.Problems().empty()) << onvif.Problems()[0];

  struct Expected {
    int64_t eventTimeUs;
    std::string suppressedLine;
  } expected[] = {
      {first.lastEventTimeUs, ""},
      {second.lastEventTimeUs,
       "\nSince the last notification there were 1 more detections (Person). No mail was sent for them because "
       "of the notification interval setting.\n"},
  };
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE("mail " + std::to_string(n + 1));
    testutil::ParsedMail mail;
    std::string error;
    ASSERT_TRUE(testutil::ParseMail(smtp.dir().File(std::to_string(n + 1) + ".eml"), mail, error)) << error;
    EXPECT_EQ(mail.defects, 0);
    std::erase(mail.body, '\r');  // CR LF on the wire
    const int64_t eventUs = expected[n].eventTimeUs;
    EXPECT_EQ(mail.subject, "[Tollvane] Yard 50%s Motion " + rtsp::FormatTime(eventUs, L"%m/%d %H:%M:%S"));
    EXPECT_NE(mail.body.find("Yard 50%s: Motion detected.\n\nCamera: Yard 50%s (127.0.0.1)\nEvent: Motion\n"
                             "Details: CellMotionDetector/Motion\nTime: " +
                             rtsp::FormatTime(eventUs, L"%Y/%m/%d %H:%M:%S") + "\nImages: 3 ("),
              std::string::npos)
        << mail.body;
    if (expected[n].suppressedLine.empty()) {
      EXPECT_EQ(mail.body.find("Since the last notification"), std::string::npos) << mail.body;
    } else {
      EXPECT_NE(mail.body.find(expected[n].suppressedLine), std::string::npos) << mail.body;
    }
    ASSERT_EQ(mail.attachments.size(), 3u) << mail.body;
    int32_t firstLate = 0;
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("picture " + std::to_string(i + 1));
      const auto& a = mail.attachments[i];
      EXPECT_EQ(a.type, "image/jpeg");
      EXPECT_TRUE(std::regex_match(a.name, std::regex("Yard 50%s_\\d{8}_\\d{6}_" + std::to_string(i + 1) + "\\.jpg")))
          << a.name;
      uint32_t drawn = 0;
      ASSERT_TRUE(ReadDrawnClock(a.data, drawn, error)) << error;
      const uint32_t requested = static_cast<uint32_t>((eventUs / 1000 + static_cast<int64_t>(i) * 1000) & 0xFFFFFFFF);
      const int32_t late = static_cast<int32_t>(drawn - requested);
      std::printf("mail %d picture %zu: drawn %+d ms from the requested time\n", n + 1, i + 1, late);
      // The recorder stamps a picture when it arrives, so the camera drew it
      // earlier by the way through encoder and network (on a busy machine a
      // few hundred ms); a picture of the wrong second is 1000 ms off.
      EXPECT_GE(late, -700) << "picture from before the requested time";
      EXPECT_LE(late, 400) << "picture too long after the requested time";
      if (i == 0) firstLate = late;
      // The spacing holds between the pictures of one mail.
      EXPECT_NEAR(late, firstLate, 150) << "pictures not 1 s apart";
    }
  }
}

}  // namespace
