// The mail dialog's test send against real peers: a gst-rtsp-server camera
// gives the picture (through its recorder's hub), aiosmtpd receives the mail;
// a wrong password, port or security choice shows its hint in both languages.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/res_string.h"
#include "engine/media_sink_hub.h"
#include "engine/recorder.h"
#include "notify/mail_dlg.h"
#include "notify/mail_error_hint.h"
#include "notify/smtp_session.h"
#include "notify/test_snapshot.h"
#include "tests/support/gst_camera.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/picture_check.h"
#include "tests/support/session_runner.h"
#include "tests/support/smtp_peer.h"
#include "tests/support/window_driver.h"

namespace {

using testutil::MailPki;
using testutil::ScriptPeer;

constexpr char kUser[] = "camera-user@example.com";
constexpr char kPassword[] = "s3cret-P@ss";

MailSettings Settings(uint16_t port, bool startTls) {
  MailSettings s;
  s.enabled = true;
  s.smtpHost = "localhost";
  s.smtpPort = port;
  s.startTls = startTls;
  s.user = kUser;
  s.password = kPassword;
  s.to = "owner@example.com";
  s.imageWidth = 1280;
  s.imageHeight = 720;
  return s;
}

class MailDlgSmtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::QtApp();
    if (!testutil::HaveProgram("openssl")) GTEST_SKIP() << "openssl is needed";
    ASSERT_TRUE(MailPki::Get().ok) << MailPki::Get().error;
  }
  // Presses Send test and waits for the result; returns the status line.
  static QString SendTest(CMailDlg& dlg, testutil::MessageBoxAnswerer& boxes) {
    dlg.findChild<QPushButton*>("1319")->click();
    EXPECT_TRUE(testutil::PumpUntil("the test mail to be sent", [&] { return !dlg.TestRunning(); }, 60000));
    testutil::RunEventsFor(100);
    return dlg.findChild<QLabel*>("1320")->text();
  }
};

TEST_F(MailDlgSmtpTest, TestMailArrivesWithTheCameraPicture) {
  testutil::GstCamera camera("rtsp_camera.py", {"--size", "640x360", "--gop", "25", "--transport", "tcp"});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  rtsp::CameraConfig config;
  config.name = L"Front";
  config.url = camera.Url();
  config.useTcp = true;
  testutil::LogLines logs;
  // The provider holds the camera's hub, never its recorder.
  std::shared_ptr<rtsp::MediaSinkHub> hub;
  auto recorder = std::make_unique<rtsp::Recorder>(config, logs.Callback());
  hub = recorder->Hub();
  recorder->Start(false);

  ScriptPeer server;
  ASSERT_TRUE(testutil::StartSmtpServer(server, "tls", {"--auth", "plain", "--user", kUser, "--password", kPassword}));
  rtsp::SnapshotProvider provider = [hub](int32_t w, int32_t h, rtsp::MailAttachment& picture, std::string& message,
                                          const std::atomic<bool>& cancel) {
    return rtsp::CaptureTestSnapshot(hub, "Front", w, h, picture, message, cancel);
  };
  CMailDlg dlg(Settings(server.port(), false), provider);
  dlg.show();
  testutil::MessageBoxAnswerer boxes;
  const QString status = SendTest(dlg, boxes);
  EXPECT_EQ(status, FormatResString(20121, LoadResStringUtf8(20122).c_str())) << qPrintable(boxes.last());
  EXPECT_TRUE(boxes.texts().empty());
  EXPECT_TRUE(dlg.findChild<QPushButton*>("1319")->isEnabled());

  ASSERT_TRUE(server.WaitForLog("MESSAGE ", 5000));
  testutil::ParsedMail mail;
  std::string error;
  ASSERT_TRUE(testutil::ParseMail(server.dir().File("1.eml"), mail, error)) << error;
  EXPECT_EQ(mail.subject, LoadResStringUtf8(20114));
  EXPECT_NE(mail.body.find(FormatResStringUtf8(20008, "Front", 1280, 720)), std::string::npos) << mail.body;
  ASSERT_EQ(mail.attachments.size(), 1u);
  EXPECT_EQ(mail.attachments[0].name, "Front_test.jpg");
  EXPECT_EQ(mail.attachments[0].type, "image/jpeg");
  int width = 0, height = 0;
  testutil::Bytes pixels;
  ASSERT_TRUE(testutil::DecodeJpeg(mail.attachments[0].data, width, height, pixels));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);

  // The camera is removed while the dialog is open: the hub the provider
  // holds outlives its recorder, the wait ends without a picture, and the
  // mail goes without one and says why.
  recorder.reset();
  boxes.clear();
  EXPECT_EQ(SendTest(dlg, boxes), FormatResString(20121, ""));
  ASSERT_TRUE(server.WaitForLog("MESSAGE " + server.dir().File("2.eml"), 5000));
  ASSERT_TRUE(testutil::ParseMail(server.dir().File("2.eml"), mail, error)) << error;
  EXPECT_TRUE(mail.attachments.empty());
  EXPECT_NE(mail.body.find(FormatResStringUtf8(20006, "Front")), std::string::npos) << mail.body;
}

TEST_F(MailDlgSmtpTest, CommonFailuresShowTheirHintInBothLanguages) {
  ScriptPeer tls, starttls, wrongHost;
  ASSERT_TRUE(testutil::StartSmtpServer(tls, "tls", {"--auth", "plain", "--user", kUser, "--password", "other"}));
  const auto& bad = MailPki::Get().wrongHost;
  ASSERT_TRUE(testutil::StartSmtpServer(wrongHost, "tls", {"--cert", bad.cert, "--key", bad.key}));
  ASSERT_TRUE(testutil::StartSmtpServer(starttls, "starttls", {"--auth", "plain", "--user", kUser, "--password",
                                                               kPassword}));
  const int closedPort = testutil::FreeTcpPort();
  const struct {
    const char* what;
    uint16_t port;
    bool startTls;
    unsigned hint;
    const char* inError;  // in the whole text of the warning box
  } cases[] = {
      {"wrong password", tls.port(), false, 20101, "-> 535"},
      {"nothing listens on the port", uint16_t(closedPort), false, 20102, ""},
      {"SSL/TLS on a STARTTLS port", starttls.port(), false, 20103, "TLS"},
      // The port and security choice were right; the certificate was not.
      {"a certificate for another host", wrongHost.port(), false, 20240, "hostname mismatch"},
  };
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    testutil::ScopedUiLanguage ui(language);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (language == rtsp::kLangJapanese ? " (ja)" : " (en)"));
      MailSettings s = Settings(c.port, c.startTls);
      s.imageCount = 0;
      CMailDlg dlg(s, nullptr);
      dlg.show();
      testutil::MessageBoxAnswerer boxes;
      const QString status = SendTest(dlg, boxes);
      const QString expected = FormatResString(20123, LoadResStringUtf8(c.hint).c_str());
      EXPECT_EQ(status, expected.left(expected.indexOf('\n'))) << qPrintable(boxes.last());
      ASSERT_EQ(boxes.texts().size(), 1u);
      EXPECT_TRUE(boxes.last().startsWith(expected)) << qPrintable(boxes.last());
      EXPECT_TRUE(boxes.last().contains(c.inError)) << qPrintable(boxes.last());
      EXPECT_FALSE(boxes.last().contains(kPassword));
      if (c.hint == 20101 && language == rtsp::kLangJapanese) testutil::SaveScreenshot(&dlg, "mail_dlg_refused");
    }
  }
}

// A reply that never comes: STARTTLS chosen on a port that expects TLS at once
// (each side waits for the other) and a server that takes the connection but
// never speaks. Both point to the port and security setting.
TEST_F(MailDlgSmtpTest, NoReplyGetsThePortAndSecurityHint) {
  ScriptPeer tls;
  ASSERT_TRUE(testutil::StartSmtpServer(tls, "tls", {"--auth", "plain", "--user", kUser, "--password", kPassword}));
  testutil::LoopbackListener silent("127.0.0.1");  // never accepts, never answers
  const struct {
    const char* what;
    uint16_t port;
  } cases[] = {{"STARTTLS on an SSL/TLS port", tls.port()}, {"a server that never answers", silent.port}};
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    testutil::ScopedUiLanguage ui(language);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (language == rtsp::kLangJapanese ? " (ja)" : " (en)"));
      rtsp::SmtpSettings smtp = Settings(c.port, true).ToSmtpSettings();
      smtp.timeoutSec = 5;
      rtsp::MailMessage mail;
      mail.fromAddress = kUser;
      mail.recipients = {"owner@example.com"};
      std::string error;
      ASSERT_FALSE(rtsp::SendMail(smtp, mail, nullptr, error, nullptr));
      EXPECT_EQ(error, LoadResStringUtf8(61079));
      EXPECT_EQ(rtsp::MailErrorHint(error), LoadResStringUtf8(20103) + "\n\n" + error);
    }
  }
}

}  // namespace
