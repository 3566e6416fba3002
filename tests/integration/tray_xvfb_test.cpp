// The main window on a real X display (Xvfb): without a tray host closing
// the window ends the program (its only way out); with a tray
// host (trayer) the icon appears, closing only hides the window, the hint is
// shown once and remembered, and the tray menu's items act.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <filesystem>

#include "app/tollvane_dlg.h"
#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/user_env.h"
#include "tests/support/window_test.h"
#include "tests/support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using window_test::PumpUntil;

class TrayUnderXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display = new testutil::XvfbDisplay;
    ASSERT_TRUE(display->Start()) << display->Log();
    setenv("DISPLAY", display->name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The XEmbed tray of the display, not a desktop's D-Bus tray elsewhere.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    window_test::ProgramApp();
  }

  static void TearDownTestSuite() {
    delete trayHost;
    trayHost = nullptr;
    delete display;
    display = nullptr;
  }

  void SetUp() override {
    if (!display || display->name().empty()) GTEST_SKIP() << "no display";
    folder = dir.path() + "/";
  }

  std::unique_ptr<CTollvaneDlg> Open() {
    auto dlg = std::make_unique<CTollvaneDlg>();
    dlg->SetSettingsFolderForTesting(rtsp::Utf8ToWide(folder));
    dlg->OnInitDialog();
    dlg->show();
    EXPECT_TRUE(PumpUntil("the main window to show", [&] { return dlg->isVisible(); }, 5000));
    return dlg;
  }

  static testutil::XvfbDisplay* display;
  static testutil::Peer* trayHost;
  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  std::string folder;
};

testutil::XvfbDisplay* TrayUnderXvfb::display = nullptr;
testutil::Peer* TrayUnderXvfb::trayHost = nullptr;

// Runs before the tray host is started (tests run in this order). Without a
// tray the window's close is the way out: nothing records, so it asks nothing.
TEST_F(TrayUnderXvfb, WithoutATrayHostClosingEndsTheRun) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  auto dlg = Open();
  EXPECT_FALSE(dlg->TrayAdded());
  dlg->close();
  EXPECT_TRUE(PumpUntil("the main window to end", [&] { return dlg->IsEnded(); }, 3000));
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_FALSE(dlg->Settings().trayHintShown);
}

TEST_F(TrayUnderXvfb, IconAppearsClosingHidesAndTheMenuActs) {
  trayHost = new testutil::Peer;
  ASSERT_TRUE(trayHost->Start({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                               "request", "--height", "24"},
                              dir.File("trayer.log")));
  ASSERT_TRUE(PumpUntil("a tray host", [] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
      << trayHost->Log();

  auto dlg = Open();
  ASSERT_TRUE(dlg->TrayAdded());
  auto* icon = dlg->findChild<QSystemTrayIcon*>("trayIcon");
  ASSERT_NE(icon, nullptr);
  // Embedded by the host: it has a place on the screen.
  EXPECT_TRUE(PumpUntil("the tray icon to be placed", [&] { return !icon->geometry().isEmpty(); }, 5000));
  EXPECT_EQ(icon->toolTip(), "Tollvane - Idle");

  // The first close hides the window, shows the hint and remembers it.
  dlg->close();
  window_test::RunEventsFor(200);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_FALSE(dlg->IsEnded());
  EXPECT_TRUE(dlg->Settings().trayHintShown);
  AppSettings saved;
  std::wstring keptAs;
  std::string error;
  ASSERT_EQ(saved.Load(rtsp::Utf8ToWide(folder + "Tollvane.ini"), keptAs, error),
            SettingsLoadResult::Loaded);
  EXPECT_TRUE(saved.trayHintShown);

  QMenu* menu = dlg->TrayMenu();
  ASSERT_NE(menu, nullptr);
  auto item = [&](const char* id) { return menu->findChild<QAction*>(id); };
  ASSERT_TRUE(item("9") && item("10") && item("11") && item("12"));
  EXPECT_EQ(item("9")->text(), "Show");
  EXPECT_EQ(menu->defaultAction(), item("9"));
  EXPECT_EQ(item("12")->text(), "Exit");

  // Real clicks on the icon, as the user makes them (XTest through xdotool):
  // the left button shows the hidden window, the right one opens the menu.
  const QPoint centre = icon->geometry().center();
  auto click = [&](const char* button) {
    const testutil::CommandResult r = testutil::RunCommand(
        {"xdotool", "mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", button}, 10);
    EXPECT_EQ(r.exitCode, 0) << r.output;
  };
  ASSERT_FALSE(dlg->isVisible());
  click("1");
  EXPECT_TRUE(PumpUntil("a left click on the icon to show the window", [&] { return dlg->isVisible(); }, 5000));
  dlg->close();
  EXPECT_TRUE(PumpUntil("the window to hide", [&] { return !dlg->isVisible(); }, 3000));
  click("3");
  EXPECT_TRUE(PumpUntil("a right click on the icon to open the menu", [&] { return menu->isVisible(); }, 5000));
  menu->hide();

  item("9")->trigger();
  EXPECT_TRUE(dlg->isVisible());

  // "Record all" reaches the one camera, which still has no URL of its own.
  item("10")->trigger();
  dlg->FlushLogPane();
  EXPECT_TRUE(dlg->findChild<QPlainTextEdit*>("1001")->toPlainText().contains(
      "WARN [CAMERA1] The URL is not set."));

  // Nothing records: Exit asks nothing and ends the program's run.
  item("12")->trigger();
  EXPECT_TRUE(dlg->IsEnded());
  EXPECT_FALSE(dlg->TrayAdded());
  EXPECT_FALSE(icon->isVisible());

  dlg.reset();
  delete trayHost;
  trayHost = nullptr;
}

}  // namespace
