#include "notify/mail_dlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <thread>

#include "app/res_string.h"
#include "foundation/time_utils.h"
#include "tests/support/process.h"
#include "tests/support/window_driver.h"

namespace {

using testutil::MessageBoxAnswerer;

MailSettings Saved() {
  MailSettings s;
  s.enabled = true;
  s.smtpHost = "smtp.example.org";
  s.smtpPort = 465;
  s.user = "cam@example.org";
  s.password = "old-secret";
  s.to = "owner@example.org";
  s.imageWidth = 640;
  s.imageHeight = 360;
  return s;
}

template <typename W>
W* Control(QWidget* dlg, int id) {
  W* w = dlg->findChild<W*>(QString::number(id));
  EXPECT_NE(w, nullptr) << id;
  return w;
}

class MailDlgTest : public ::testing::Test {
 protected:
  void SetUp() override { testutil::QtApp(); }
};

TEST_F(MailDlgTest, ShowsTheRecordWithoutThePassword) {
  CMailDlg dlg(Saved(), nullptr);
  dlg.show();
  EXPECT_TRUE(Control<QCheckBox>(&dlg, 1300)->isChecked());
  EXPECT_EQ(Control<QLineEdit>(&dlg, 1301)->text(), "smtp.example.org");
  QLineEdit* password = Control<QLineEdit>(&dlg, 1305);
  EXPECT_TRUE(password->text().isEmpty());
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(password->maxLength(), 256);
  EXPECT_EQ(Control<QLabel>(&dlg, 1306)->text(), LoadResString(20105));
  QComboBox* size = Control<QComboBox>(&dlg, 1318);
  ASSERT_EQ(size->count(), 4);
  EXPECT_EQ(size->currentText(), "640x360");
  EXPECT_EQ(size->itemText(2), LoadResString(20100));
}

TEST_F(MailDlgTest, SecurityChoiceSwapsTheUsualPorts) {
  CMailDlg dlg(Saved(), nullptr);
  dlg.show();
  QComboBox* security = Control<QComboBox>(&dlg, 1303);
  QLineEdit* port = Control<QLineEdit>(&dlg, 1302);
  security->setCurrentIndex(1);
  emit security->activated(1);
  EXPECT_EQ(port->text(), "587");
  port->setText("2525");
  security->setCurrentIndex(0);
  emit security->activated(0);
  EXPECT_EQ(port->text(), "2525");
}

TEST_F(MailDlgTest, OkKeepsTheSavedPasswordOrTakesATypedOne) {
  {
    CMailDlg dlg(Saved(), nullptr);
    dlg.show();
    Control<QLineEdit>(&dlg, 1315)->setText("10");
    Control<QPushButton>(&dlg, 1)->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.settings.password, "old-secret");
    EXPECT_EQ(dlg.settings.intervalMin, 10);
    EXPECT_EQ(dlg.settings.imageWidth, 640) << "the custom size stays";
  }
  {
    CMailDlg dlg(Saved(), nullptr);
    dlg.show();
    Control<QLineEdit>(&dlg, 1305)->setText("new-secret");
    Control<QPushButton>(&dlg, 1)->click();
    EXPECT_EQ(dlg.settings.password, "new-secret");
  }
}

TEST_F(MailDlgTest, RefusalWarnsFocusesAndStaysOpen) {
  CMailDlg dlg(Saved(), nullptr);
  dlg.show();
  dlg.activateWindow();
  Control<QLineEdit>(&dlg, 1304)->setText("other@example.org");
  MessageBoxAnswerer boxes;
  Control<QPushButton>(&dlg, 1)->click();
  ASSERT_EQ(boxes.texts().size(), 1u);
  EXPECT_EQ(boxes.last(), LoadResString(20107));
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(dlg.focusWidget(), Control<QLineEdit>(&dlg, 1305));
  EXPECT_EQ(dlg.settings, Saved());
}

// A test send whose picture never comes: closing the dialog any way must
// end and join it at once.
TEST_F(MailDlgTest, ClosingStopsAndJoinsARunningTest) {
  const struct {
    const char* how;
    std::function<void(CMailDlg&)> close;
  } ways[] = {
      {"OK", [](CMailDlg& d) { Control<QPushButton>(&d, 1)->click(); }},
      {"Cancel", [](CMailDlg& d) { Control<QPushButton>(&d, 2)->click(); }},
      {"Esc",
       [](CMailDlg& d) {
         QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&d, &esc);
       }},
      {"close button", [](CMailDlg& d) { d.close(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    std::atomic<bool> waiting{false};
    rtsp::SnapshotProvider slow = [&](int32_t, int32_t, rtsp::MailAttachment&, std::string& message,
                                      const std::atomic<bool>& cancel) {
      waiting = true;
      const uint64_t start = rtsp::TickMs();
      while (!cancel.load() && rtsp::TickMs() - start < 30000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      message = "no video";
      return false;
    };
    CMailDlg dlg(Saved(), slow);
    dlg.show();
    Control<QPushButton>(&dlg, 1319)->click();
    EXPECT_FALSE(Control<QPushButton>(&dlg, 1319)->isEnabled());
    EXPECT_EQ(Control<QLabel>(&dlg, 1320)->text(), LoadResString(20113));
    ASSERT_TRUE(testutil::PumpUntil("the test mail's delivery to begin", [&] { return waiting.load(); }, 5000));
    const uint64_t start = rtsp::TickMs();
    way.close(dlg);
    EXPECT_LT(rtsp::TickMs() - start, 1000u);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.TestRunning());
    testutil::RunEventsFor(50);  // the queued end of the test finds the dialog closed
  }
}

// A failed test send with a long reason and a hint under it: the status line
// shows the reason, and every row of the form keeps its full height.
TEST_F(MailDlgTest, FormStaysReadableAfterAFailedTest) {
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    testutil::ScopedUiLanguage ui(language);
    MailSettings s = Saved();
    s.smtpHost = "127.0.0.1";
    s.smtpPort = static_cast<uint16_t>(testutil::FreeTcpPort());  // nobody listens
    rtsp::SnapshotProvider none = [](int32_t, int32_t, rtsp::MailAttachment&, std::string& message,
                                     const std::atomic<bool>&) {
      message = "no video";
      return false;
    };
    CMailDlg dlg(s, none);
    dlg.show();
    testutil::RunEventsFor(50);
    MessageBoxAnswerer answerer;
    Control<QPushButton>(&dlg, 1319)->click();
    ASSERT_TRUE(testutil::PumpUntil("the message box with the result", [&] { return !answerer.texts().empty(); }, 20000));
    ASSERT_TRUE(testutil::PumpUntil("the test button to be enabled again",
                                    [&] { return Control<QPushButton>(&dlg, 1319)->isEnabled(); }, 5000));
    const QString result = answerer.last();
    ASSERT_TRUE(result.contains(QLatin1Char('\n'))) << result.toStdString();
    // The window as the user has it, not resized for the picture.
    window_test::SaveScreenshot(&dlg, QStringLiteral("mail_dlg_failed_test"), language == rtsp::kLangJapanese ? "ja" : "en");
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
      if (!w->isVisible() || !(qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w))) continue;
      const int needed = w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->minimumSizeHint().height();
      const auto* label = qobject_cast<QLabel*>(w);
      EXPECT_GE(w->height(), needed) << language << " " << w->objectName().toStdString() << " "
                                     << (label ? label->text().toStdString() : std::string());
    }
  }
}

TEST_F(MailDlgTest, Screenshots) {
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    testutil::ScopedUiLanguage ui(language);
    MailSettings s = Saved();
    s.passwordError = "cannot decrypt";
    CMailDlg dlg(s, nullptr);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), LoadDlgText(105, 0));
    EXPECT_EQ(Control<QLabel>(&dlg, 1306)->text(), LoadResString(20104));
    EXPECT_TRUE(testutil::SaveScreenshot(&dlg, "mail_dlg"));
  }
}

}  // namespace
