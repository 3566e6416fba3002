#include "foundation/settings.h"

#include <gtest/gtest.h>

#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "tests/support/user_env.h"

namespace {

TEST(Settings, DefaultsOfTheRecords) {
  AppSettings settings;
  EXPECT_FALSE(settings.autoStart);
  EXPECT_EQ(settings.language, rtsp::kLangAuto);
  EXPECT_EQ(settings.cleanup.minFreeGB, 20.0);
  EXPECT_EQ(settings.cleanup.maxAgeDays, 60);
  EXPECT_TRUE(settings.cameras.empty());
  EXPECT_EQ(settings.mail.smtpHost, kDefaultSmtpHost);
  EXPECT_EQ(settings.mail.smtpPort, 465);
  EXPECT_EQ(settings.mail.eventsMask, 63u);
  EXPECT_EQ(settings.mail.imageWidth, 1920);

  rtsp::CameraConfig camera;
  EXPECT_EQ(camera.name, L"CAMERA1");
  EXPECT_EQ(camera.timeoutSec, 5);
  EXPECT_EQ(camera.segmentTimeSec, 3600);
  EXPECT_TRUE(camera.segmentAtClockTime);
  EXPECT_TRUE(camera.recordAudio);
  EXPECT_EQ(camera.audioBitrateKbps, 96);
  EXPECT_EQ(camera.onvifPort, 2020);
}

TEST(Settings, DefaultCameraRecordsIntoTheVideosFolder) {
  testutil::ScopedUserEnvironment env;
  rtsp::CameraConfig first = MakeDefaultCamera(1);
  EXPECT_EQ(first.name, L"CAMERA1");
  EXPECT_EQ(first.url, "rtsp://USER:PASSWORD@192.168.1.100/stream1");
  EXPECT_EQ(first.output, rtsp::Utf8ToWide(env.home()) +
                              L"/Videos/Tollvane/CAMERA1/Camera1_%Y%m%d_%H%M_%S.ts");

  rtsp::CameraConfig second = MakeDefaultCamera(2);
  EXPECT_EQ(second.name, L"CAMERA2");
  EXPECT_EQ(second.url, "rtsp://");
  EXPECT_EQ(second.output, rtsp::Utf8ToWide(env.home()) +
                               L"/Videos/Tollvane/CAMERA2/Camera2_%Y%m%d_%H%M_%S.ts");
  EXPECT_EQ(second.timeoutSec, 5);

  // The desktop's own videos folder wins when the user has one.
  ASSERT_TRUE(testutil::WriteFile(env.configHome() + "/user-dirs.dirs",
                                  "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n"));
  EXPECT_EQ(MakeDefaultCamera(3).output,
            rtsp::Utf8ToWide(env.home()) + L"/Filme/Tollvane/CAMERA3/Camera3_%Y%m%d_%H%M_%S.ts");
}

TEST(Settings, EventNames) {
  EXPECT_EQ(FormatEventNames(63), L"people,linecross,motion,intrusion,tamper,other");
  EXPECT_EQ(FormatEventNames(0x44), L"motion");  // bit 6 is no kind
  EXPECT_EQ(FormatEventNames(0), L"");

  EXPECT_EQ(ParseEventNames(L" Motion ,TAMPER, fire"), 0x14u);
  EXPECT_EQ(ParseEventNames(L""), 0u);
  EXPECT_EQ(ParseEventNames(L",,people,"), 0x01u);
  EXPECT_EQ(ParseEventNames(FormatEventNames(63)), 63u);
}

MailSettings ValidMail() {
  MailSettings mail;
  mail.smtpHost = "mail.example.net";
  mail.user = "cam@example.net";
  mail.password = "secret";
  mail.to = "a@example.net";
  return mail;
}

TEST(Settings, MailValidationStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    void (*change)(MailSettings&);
    unsigned messageId;  // 0: valid
    int field;
  };
  const Case cases[] = {
      {"valid", [](MailSettings&) {}, 0, -1},
      {"no host, checked before all else",
       [](MailSettings& m) { m.smtpHost.clear(); m.to.clear(); }, 20059, 0},
      {"port 0", [](MailSettings& m) { m.smtpPort = 0; }, 20059, 0},
      {"port 70000", [](MailSettings& m) { m.smtpPort = 70000; }, 20059, 0},
      {"sender from user not an address", [](MailSettings& m) { m.user = "cam"; }, 20060, 1},
      {"from wins over user", [](MailSettings& m) { m.user = "cam"; m.from = "x@example.net"; }, 0, -1},
      {"no recipient", [](MailSettings& m) { m.to = " ;, "; }, 20061, 2},
      {"user without password", [](MailSettings& m) { m.password.clear(); }, 20063, 3},
      {"stored password unreadable",
       [](MailSettings& m) { m.password.clear(); m.passwordError = "bad key"; }, 20064, 3},
      {"no account at all",
       [](MailSettings& m) { m.user.clear(); m.password.clear(); m.from = "x@example.net"; }, 0, -1},
  };
  for (const Case& c : cases) {
    MailSettings mail = ValidMail();
    c.change(mail);
    std::string message = "untouched";
    int field = -1;
    EXPECT_EQ(mail.Validate(message, &field), c.messageId == 0) << c.name;
    EXPECT_EQ(message, c.messageId ? rtsp::LoadStringUtf8(c.messageId) : "untouched") << c.name;
    EXPECT_EQ(field, c.field) << c.name;
  }

  MailSettings mail = ValidMail();
  mail.to = "a@example.net; not-an-address , c@example.net";
  std::string message;
  EXPECT_FALSE(mail.Validate(message, nullptr));  // the field may be null
  EXPECT_EQ(message, rtsp::FormatStringUtf8(20062, "not-an-address"));
}

TEST(Settings, EngineRecordsFromTheMailSettings) {
  MailSettings mail = ValidMail();
  mail.startTls = true;
  mail.smtpPort = 587;
  rtsp::SmtpSettings smtp = mail.ToSmtpSettings();
  EXPECT_EQ(smtp.host, "mail.example.net");
  EXPECT_EQ(smtp.port, 587);
  EXPECT_EQ(smtp.security, 1);
  EXPECT_EQ(smtp.user, "cam@example.net");
  EXPECT_EQ(smtp.password, "secret");
  EXPECT_EQ(smtp.timeoutSec, 30);
  mail.smtpPort = 65536 + 25;  // only the low 16 bits are taken
  EXPECT_EQ(mail.ToSmtpSettings().port, 25);

  mail.to = "a@example.net b@example.net";
  mail.eventsMask = 0x05;
  mail.intervalMin = 0;
  mail.imageIntervalSec = 2;
  rtsp::NotifySettings notify = mail.ToNotifySettings();
  EXPECT_EQ(notify.fromAddress, "cam@example.net");  // from is empty: the user sends
  EXPECT_EQ(notify.intervalSec, 0);
  EXPECT_EQ(notify.kindsMask, 0x05u);
  EXPECT_EQ(notify.imageSpacingMs, 2000);
  EXPECT_EQ(notify.recipients, (std::vector<std::string>{"a@example.net", "b@example.net"}));
  EXPECT_EQ(notify.jpegQuality, 85);
  EXPECT_EQ(notify.maxWaitMs, 3000);
  EXPECT_EQ(notify.fromName, "Tollvane");
  mail.from = "other@example.net";
  EXPECT_EQ(mail.ToNotifySettings().fromAddress, "other@example.net");
}

}  // namespace
