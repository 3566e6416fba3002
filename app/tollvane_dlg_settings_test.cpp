// The settings and video menus of the main window: each command's dialog
// opens, and what it confirms (or, for clips, whatever it ends with) is in the
// settings file at once.
#include "app/tollvane_dlg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>

#include "engine/recorder.h"
#include "foundation/crypto.h"
#include "foundation/ini_file.h"
#include "foundation/text.h"
#include "storage/cleanup_dlg.h"
#include "storage/clip_dlg.h"
#include "tests/support/process.h"
#include "tests/support/user_env.h"
#include "tests/support/window_driver.h"

namespace {

namespace fs = std::filesystem;

// Picks the menu item with that id once the menu pops up, then runs then()
// (on the dialog the item opens, when it is modal).
void PickWhenShown(int id, std::function<void(QWidget* modal)> then = nullptr) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  auto picked = std::make_shared<bool>(false);
  QObject::connect(timer, &QTimer::timeout, [timer, id, then, picked] {
    if (!*picked) {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* action : menu->actions()) {
        if (action->data().toInt() == id) menu->setActiveAction(action);
      }
      *picked = true;
      if (!then) {
        timer->stop();
        timer->deleteLater();
      }
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(menu, &enter);
      return;
    }
    if (QWidget* modal = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      then(modal);
    }
  });
  timer->start();
}

class SettingsMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::QtApp();
    QApplication::setQuitOnLastWindowClosed(false);
    folder = dir.path() + "/settings/";
    fs::create_directories(folder);
    dlg = std::make_unique<CTollvaneDlg>();
    dlg->SetSettingsFolderForTesting(rtsp::Utf8ToWide(folder));
    dlg->OnInitDialog();
  }
  void TearDown() override { dlg->Shutdown(); }
  AppSettings Saved() const {
    AppSettings s;
    std::wstring kept;
    std::string error;
    EXPECT_EQ(s.Load(dlg->IniPath(), kept, error), SettingsLoadResult::Loaded) << error;
    return s;
  }

  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  std::string folder;
  std::unique_ptr<CTollvaneDlg> dlg;
};

TEST_F(SettingsMenuTest, StartOnStartupIsSavedAtOnceAndShownChecked) {
  ASSERT_FALSE(dlg->Settings().autoStart);
  PickWhenShown(8);
  dlg->OnBnClickedSettings();
  EXPECT_TRUE(dlg->Settings().autoStart);
  EXPECT_TRUE(Saved().autoStart);
  // The menu shows the saved state the next time.
  bool checked = false;
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [&checked, timer] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* action : menu->actions()) {
        if (action->data().toInt() == 8) checked = action->isChecked();
      }
      menu->close();
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(10);
  dlg->OnBnClickedSettings();
  EXPECT_TRUE(checked);
  EXPECT_TRUE(Saved().autoStart) << "a dismissed menu changes nothing";
}

// The unticked "Start with the computer" item shows its box on the dark menu.
TEST_F(SettingsMenuTest, UntickedItemShowsItsBoxInBothLanguages) {
  ASSERT_FALSE(dlg->Settings().autoStart);
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    testutil::ScopedUiLanguage ui(language);
    int relief = -1;
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [&relief, language, timer] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      timer->stop();
      timer->deleteLater();
      window_test::SaveScreenshot(menu, QStringLiteral("settings_menu"), language == rtsp::kLangJapanese ? "ja" : "en");
      for (QAction* action : menu->actions()) {
        if (action->data().toInt() != 8) continue;
        // The box column, left of the item's text.
        const QRect item = menu->actionGeometry(action);
        relief = testutil::Relief(menu->grab().toImage().copy(item.left(), item.top(), item.height(), item.height()));
      }
      menu->close();
    });
    timer->start(10);
    dlg->OnBnClickedSettings();
    EXPECT_GE(relief, 50) << language;
  }
}

// A camera added while the program runs waits for the user to start it, even
// with "Start recording on startup" ticked: that setting acts at start-up.
TEST_F(SettingsMenuTest, AddedCameraIsNotStarted) {
  for (bool autoStart : {false, true}) {
    SCOPED_TRACE(autoStart ? "recording on startup" : "no recording on startup");
    if (dlg->Settings().autoStart != autoStart) {
      PickWhenShown(8);
      dlg->OnBnClickedSettings();
    }
    ASSERT_EQ(dlg->Settings().autoStart, autoStart);
    const size_t before = dlg->Settings().cameras.size();
    testutil::MessageBoxAnswerer boxes({QMessageBox::Yes});
    // OK on the new camera's defaults with a camera address, once its dialog is up.
    QTimer okWhenShown;
    QObject::connect(&okWhenShown, &QTimer::timeout, [&okWhenShown] {
      QWidget* camera = QApplication::activeModalWidget();
      if (!camera || qobject_cast<QMessageBox*>(camera)) return;
      auto* url = camera->findChild<QLineEdit*>(QStringLiteral("1101"));
      auto* ok = camera->findChild<QPushButton*>(QStringLiteral("1"));
      if (url && ok) {
        okWhenShown.stop();
        url->setText(QStringLiteral("rtsp://127.0.0.1:9/stream1"));
        ok->click();
      }
    });
    okWhenShown.start(10);
    ASSERT_TRUE(dlg->AddCamera(dlg.get())) << boxes.last().toStdString();
    ASSERT_EQ(dlg->Settings().cameras.size(), before + 1);
    const int added = static_cast<int>(before);
    testutil::RunEventsFor(200);
    EXPECT_FALSE(dlg->IsRecording(added));
    ASSERT_NE(dlg->RecorderAt(added), nullptr);
    EXPECT_FALSE(dlg->RecorderAt(added)->IsRunning());
  }
}

TEST_F(SettingsMenuTest, ConfirmedCleanupRulesAreSaved) {
  PickWhenShown(6, [](QWidget* modal) {
    auto* cleanup = qobject_cast<CCleanupDlg*>(modal);
    ASSERT_NE(cleanup, nullptr);
    cleanup->findChild<QAbstractButton*>("1202")->click();  // age rule on
    cleanup->findChild<QPushButton*>("1")->click();
  });
  dlg->OnBnClickedSettings();
  EXPECT_TRUE(dlg->Settings().cleanup.deleteOldFiles);
  EXPECT_TRUE(Saved().cleanup.deleteOldFiles);
}

// Confirming the cleanup dialog starts a pass with the new rules at once:
// without it the age rule would next run an hour after the start-up pass.
TEST(CleanupOfTheMainWindow, ConfirmedAgeRuleDeletesOldRecordingsAtOnce) {
  testutil::QtApp();
  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  const std::string folder = dir.path() + "/settings/";
  fs::create_directories(folder);
  AppSettings s;
  rtsp::CameraConfig camera = MakeDefaultCamera(1);
  camera.name = L"Gate";
  camera.output = rtsp::Utf8ToWide(dir.path()) + L"/videos/Gate/Gate_%Y%m%d_%H%M%S.ts";
  s.cameras = {camera};
  std::string error;
  ASSERT_TRUE(s.Save(rtsp::Utf8ToWide(folder + "Tollvane.ini"), error)) << error;

  // Recordings last written 100, 90, 2 and 0 days ago.
  auto recording = [&](const char* stamp, int ageDays) {
    const std::string path = dir.path() + "/videos/Gate/Gate_" + stamp + ".ts";
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(testutil::WriteFile(path, std::string(4096, 'r')));
    timespec t[2];
    t[0].tv_sec = t[1].tv_sec = time(nullptr) - static_cast<time_t>(ageDays) * 86400;
    t[0].tv_nsec = t[1].tv_nsec = 0;
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
    return path;
  };
  const std::vector<std::string> old = {recording("20260101_000000", 100), recording("20260111_000000", 90)};
  const std::vector<std::string> recent = {recording("20260408_000000", 2), recording("20260410_000000", 0)};

  auto dlg = std::make_unique<CTollvaneDlg>();
  dlg->SetSettingsFolderForTesting(rtsp::Utf8ToWide(folder));
  dlg->OnInitDialog();
  // The start-up pass (no rule yet) has measured the camera's disk: the age
  // rule has had its first run and is not due again for an hour.
  ASSERT_TRUE(testutil::PumpUntil("the cleanup's first run to publish the free space",
                                  [&] { return dlg->CleanupFreeGB().size() == 1; }, 30000));
  for (const std::string& path : old) ASSERT_TRUE(fs::exists(path)) << path;

  PickWhenShown(6, [](QWidget* modal) {
    auto* cleanup = qobject_cast<CCleanupDlg*>(modal);
    ASSERT_NE(cleanup, nullptr);
    cleanup->findChild<QAbstractButton*>("1202")->click();  // age rule on
    cleanup->findChild<QLineEdit*>("1203")->setText("30");
    cleanup->findChild<QPushButton*>("1")->click();
  });
  dlg->OnBnClickedSettings();
  ASSERT_TRUE(dlg->Settings().cleanup.deleteOldFiles);
  ASSERT_EQ(dlg->Settings().cleanup.maxAgeDays, 30);
  EXPECT_TRUE(testutil::PumpUntil("the recordings past 30 days to be deleted",
                                  [&] { return !fs::exists(old[0]) && !fs::exists(old[1]); }, 30000));
  for (const std::string& path : recent) EXPECT_TRUE(fs::exists(path)) << path;
  dlg->Shutdown();
}

TEST_F(SettingsMenuTest, ClipChoiceIsSavedHoweverTheDialogEnds) {
  const std::string clips = dir.File("clips");
  PickWhenShown(13, [clips](QWidget* modal) {
    auto* clip = qobject_cast<CClipDlg*>(modal);
    ASSERT_NE(clip, nullptr);
    // An extraction that finds nothing still remembers the folder.
    clip->findChild<QLineEdit*>("1503")->setText(QString::fromStdString(clips));
    clip->findChild<QPushButton*>("1")->click();
    EXPECT_TRUE(testutil::PumpUntil("the extraction to end", [clip] { return !clip->busy(); }, 10000));
    clip->findChild<QPushButton*>("2")->click();
  });
  dlg->OnBnClickedVideo();
  EXPECT_EQ(dlg->Settings().clip.outputDir, rtsp::Utf8ToWide(clips));
  EXPECT_EQ(Saved().clip.outputDir, rtsp::Utf8ToWide(clips));
}

TEST_F(SettingsMenuTest, NoStreamingCameraMeansNoTestPicture) {
  EXPECT_FALSE(dlg->TestSnapshotProvider()) << "the default camera is not connected";
}

}  // namespace

// The mail settings decide which notifiers run: turning mail off in the
// dialog stops every notifier at once; turning it on starts one for each
// recording camera with event mail, and none for the others.
TEST(MailSettingsOfTheMainWindow, StartAndStopTheNotifiersOfRecordingCameras) {
  window_test::ProgramApp();
  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  const std::string folder = dir.path() + "/settings/";
  fs::create_directories(folder);
  // Nothing listens on the cameras' port: they record by going on
  // connecting, which is all a notifier needs to be started.
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(testutil::FreeTcpPort()) + "/live";
  AppSettings s;
  s.autoStart = true;  // record on start-up
  for (int i = 0; i < 3; ++i) {
    rtsp::CameraConfig c = MakeDefaultCamera(i + 1);
    c.name = i == 0 ? L"Gate" : i == 1 ? L"Yard" : L"Hall";
    c.url = url;
    c.output = rtsp::Utf8ToWide(dir.path()) + L"/videos/" + c.name + L"_%Y%m%d_%H%M%S.ts";
    c.retryDelaySec = 1;
    c.notifyEvents = i != 1;  // Yard mails no events
    s.cameras.push_back(c);
  }
  s.cameras[2].url = MakeDefaultCamera(1).url;  // Hall keeps the example account: never records
  s.mail.enabled = true;
  s.mail.smtpHost = "127.0.0.1";
  s.mail.smtpPort = testutil::FreeTcpPort();
  s.mail.from = "recorder@example.com";
  s.mail.to = "guard@example.com";
  std::string error;
  ASSERT_TRUE(s.Save(rtsp::Utf8ToWide(folder + "Tollvane.ini"), error)) << error;

  auto dlg = std::make_unique<CTollvaneDlg>();
  dlg->SetSettingsFolderForTesting(rtsp::Utf8ToWide(folder));
  dlg->OnInitDialog();
  ASSERT_TRUE(dlg->IsRecording(0));
  ASSERT_TRUE(dlg->IsRecording(1));
  ASSERT_FALSE(dlg->IsRecording(2));
  EXPECT_NE(dlg->NotifierAt(0), nullptr);
  EXPECT_EQ(dlg->NotifierAt(1), nullptr);
  EXPECT_EQ(dlg->NotifierAt(2), nullptr);

  // The dialog's "send mail" box is switched and the dialog confirmed.
  auto switchMailAndConfirm = [&] {
    QTimer::singleShot(0, [] {
      testutil::PumpUntil("a modal dialog", [] { return QApplication::activeModalWidget() != nullptr; }, 5000);
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_NE(modal, nullptr);
      modal->findChild<QAbstractButton*>("1300")->click();
      modal->findChild<QPushButton*>("1")->click();
    });
    dlg->EditMail();
  };
  switchMailAndConfirm();
  EXPECT_FALSE(dlg->Settings().mail.enabled);
  EXPECT_EQ(dlg->NotifierAt(0), nullptr) << "mail off stops every notifier";
  EXPECT_TRUE(dlg->IsRecording(0)) << "the recording goes on";

  switchMailAndConfirm();
  EXPECT_TRUE(dlg->Settings().mail.enabled);
  EXPECT_NE(dlg->NotifierAt(0), nullptr) << "mail on starts it again";
  EXPECT_EQ(dlg->NotifierAt(1), nullptr);
  EXPECT_EQ(dlg->NotifierAt(2), nullptr);
  dlg->Shutdown();
}

// A password no key can protect is said once in the log, however many
// saves follow while it stays unsaved, and never stops a save.
TEST(SettingsOfTheMainWindow, APasswordThatCannotBeSavedIsLoggedOnceAndTheRestIsSaved) {
  testutil::QtApp();
  QApplication::setQuitOnLastWindowClosed(false);
  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  const std::string folder = dir.path() + "/settings/";
  fs::create_directories(folder);
  const std::string ini = folder + "Tollvane.ini";
  // A password written into the URL, as an older file holds it.
  ASSERT_TRUE(testutil::WriteFile(ini, rtsp::EncodeIniBytes(L"[General]\r\nCameraCount=1\r\n[Camera1]\r\nName=Gate\r\n"
                                                           L"Url=rtsp://admin:inline-pass@192.0.2.5/live\r\n")));
  ASSERT_TRUE(testutil::WriteFile(user.home() + "/file", "x"));
  rtsp::SetSecretKeyPathForTesting(user.home() + "/file/secret.key");
  std::string reason, ignored;
  ASSERT_FALSE(rtsp::ProtectSecret("x", ignored, reason));

  auto dlg = std::make_unique<CTollvaneDlg>();
  dlg->SetSettingsFolderForTesting(rtsp::Utf8ToWide(folder));
  dlg->OnInitDialog();
  EXPECT_TRUE(dlg->SaveSettings());
  EXPECT_TRUE(dlg->SaveSettings());
  dlg->FlushLogPane();
  const QString pane = dlg->findChild<QPlainTextEdit*>("1001")->toPlainText();
  const QString line = QStringLiteral("WARN [Gate] ") + FormatResString(61301, reason.c_str());
  EXPECT_EQ(pane.count(line), 1) << pane.toStdString();
  EXPECT_FALSE(pane.contains("ERROR")) << pane.toStdString();
  dlg->Shutdown();

  const std::string bytes = testutil::ReadFile(ini);
  std::string clear;
  for (char c : std::string("inline-pass")) clear += std::string{c, '\0'};
  EXPECT_EQ(bytes.find(clear), std::string::npos) << "the password in the clear";
  rtsp::SetSecretKeyPathForTesting(user.keyPath());
}
