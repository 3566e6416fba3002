// The settings and video menus of the main window: each command's dialog
// opens, and what it confirms (or, for clips, whatever it ends with) is in the
// settings file at once.
#include "app/tollvane_dlg.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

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

TEST_F(SettingsMenuTest, ClipChoiceIsSavedHoweverTheDialogEnds) {
  const std::string clips = dir.File("clips");
  PickWhenShown(13, [clips](QWidget* modal) {
    auto* clip = qobject_cast<CClipDlg*>(modal);
    ASSERT_NE(clip, nullptr);
    // An extraction that finds nothing still remembers the folder.
    clip->findChild<QLineEdit*>("1503")->setText(QString::fromStdString(clips));
    clip->findChild<QPushButton*>("1")->click();
    testutil::WaitUntil([clip] { return !clip->busy(); }, 10000);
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
