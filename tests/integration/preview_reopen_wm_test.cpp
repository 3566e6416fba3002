// The program's start-up on a desktop with a window manager (Xvfb, openbox,
// trayer for the tray), run in this process as a user starts it: the preview
// windows left open at the last exit are made before the main window is
// shown, and the window manager stacks the main window on top of whatever is
// there when it maps it. The previews must still end above the main window,
// read from the stacking order the window manager publishes on the root
// window. Each language's run leaves a screenshot of the whole screen, and
// one with the tray menu open beside the main window's buttons.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/tollvane_dlg.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "preview/preview_video_wnd.h"
#include "preview/preview_wnd.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"
#include "tests/support/user_env.h"
#include "tests/support/window_test.h"
#include "tests/support/desktop_suite.h"

namespace {

namespace fs = std::filesystem;
using window_test::PumpUntil;

// The client windows of the display, bottom to top, as the window manager
// stacks them (empty when it publishes no list).
std::vector<unsigned long> StackingOrder() {
  const testutil::CommandResult r =
      testutil::RunCommand({"xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING"}, 10);
  std::vector<unsigned long> out;
  if (r.exitCode != 0) return out;
  const size_t hash = r.output.find('#');
  if (hash == std::string::npos) return out;
  std::string list = r.output.substr(hash + 1);
  std::replace(list.begin(), list.end(), ',', ' ');
  std::istringstream words(list);
  std::string word;
  while (words >> word) out.push_back(std::stoul(word, nullptr, 16));
  return out;
}

// The window the window manager has made active; 0 when none.
unsigned long ActiveWindow() {
  const testutil::CommandResult r = testutil::RunCommand({"xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"}, 10);
  const size_t hash = r.output.find('#');
  if (r.exitCode != 0 || hash == std::string::npos) return 0;
  try {
    return std::stoul(r.output.substr(hash + 1), nullptr, 16);
  } catch (...) {
    return 0;
  }
}

// Position in the stacking order, -1 when not listed.
int Level(const std::vector<unsigned long>& stack, const QWidget* window) {
  const auto it = std::find(stack.begin(), stack.end(), static_cast<unsigned long>(window->winId()));
  return it == stack.end() ? -1 : static_cast<int>(it - stack.begin());
}

std::vector<CPreviewWnd*> Previews() {
  std::vector<CPreviewWnd*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* p = qobject_cast<CPreviewWnd*>(w); p && p->isVisible()) out.push_back(p);
  }
  return out;
}

void SaveScreen(const QString& name, const char* language) {
  QDir().mkpath(QStringLiteral("screenshots"));
  const QString path = QStringLiteral("screenshots/%1.%2.png").arg(name, QLatin1String(language));
  EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path)) << qPrintable(path);
}

class StartUpWithWindowManager : public testutil::DesktopSuite<false> {
 protected:
  void SetUp() override {
    DesktopSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(camera.Start()) << camera.Log();
  }

  rtsp::CameraConfig Camera(const std::string& name) const {
    rtsp::CameraConfig c = MakeDefaultCamera(1);
    c.name = rtsp::Utf8ToWide(name);
    c.url = camera.Url();
    c.useTcp = true;
    c.output = rtsp::Utf8ToWide(dir.path()) + L"/videos/" + c.name + L"_%Y%m%d_%H%M%S.ts";
    c.recordAudio = false;
    c.notifyEvents = false;
    c.onvifPort = 1;  // nothing listens: the windows' PTZ gives up at once
    return c;
  }

  static PreviewWindowState SavedWindow(const wchar_t* camera, int left, int top) {
    return {.camera = camera, .left = left, .top = top, .width = 560, .height = 360};
  }

  // The program's life with a settings file as the last exit left it (the
  // language, two cameras, their windows over the middle of the screen):
  // once the main window and both previews are up, act runs from the event
  // loop and the run ends. A run act does not get to within 60 s ends anyway.
  void Run(const std::string& base, UiLanguage language, const std::function<void(CTollvaneDlg&)>& act) {
    AppSettings s;
    s.language = language;
    s.autoStart = false;
    s.trayHintShown = true;
    s.cameras = {Camera("Gate"), Camera("Yard")};
    s.previewWindows = {SavedWindow(L"Gate", 200, 150), SavedWindow(L"Yard", 420, 260)};

    QObject guard;  // no timer outlives this run
    bool acted = false;
    std::function<void()> whenUp = [&] {
      CTollvaneDlg* dlg = nullptr;
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<CTollvaneDlg*>(widget)) dlg = found;
      }
      if (!dlg || !dlg->isVisible() || Previews().size() < 2) {
        QTimer::singleShot(20, &guard, whenUp);
        return;
      }
      act(*dlg);
      acted = true;
      QCoreApplication::exit(0);
    };
    QTimer::singleShot(0, &guard, whenUp);
    QTimer::singleShot(60000, &guard, [] { QCoreApplication::exit(0); });
    EXPECT_EQ(RunProgram(base, s), 0);
    EXPECT_TRUE(acted) << "the main window and both previews never came up";
  }

  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  testutil::GstCamera camera{"rtsp_camera.py",
                             {"--size", "320x180", "--gop", "10", "--transport", "tcp", "--no-shared"}};
};


TEST_F(StartUpWithWindowManager, ReopenedPreviewsEndAboveTheMainWindow) {
  for (const testutil::LanguageRun& run : testutil::kBothLanguages) {
    SCOPED_TRACE(run.code);
    Run(dir.File(run.code), run.language, [&](CTollvaneDlg& dlg) {
      const std::vector<CPreviewWnd*> previews = Previews();
      auto describe = [&](const std::vector<unsigned long>& stack) {
        std::ostringstream text;
        text << "stacking (bottom to top):";
        for (unsigned long id : stack) text << " 0x" << std::hex << id;
        text << std::hex << "; main 0x" << dlg.winId();
        for (const CPreviewWnd* p : previews) text << ", " << rtsp::WideToUtf8(p->cameraName()) << " 0x" << p->winId();
        return text.str();
      };
      auto previewsAbove = [&](const std::vector<unsigned long>& stack) {
        const int main = Level(stack, &dlg);
        if (main < 0) return false;
        return std::all_of(previews.begin(), previews.end(),
                           [&](const CPreviewWnd* p) { return Level(stack, p) > main; });
      };
      // Both previews and the main window managed, the previews on top; and
      // still so a moment later (nothing puts the main window back above).
      PumpUntil("the previews above the main window", [&] { return previewsAbove(StackingOrder()); }, 10000);
      window_test::RunEventsFor(500);
      const std::vector<unsigned long> stack = StackingOrder();
      EXPECT_TRUE(previewsAbove(stack)) << describe(stack);
      const unsigned long active = ActiveWindow();
      std::printf("[%s] %s; active 0x%lx\n", run.code, describe(stack).c_str(), active);

      // The screen as the user finds it, with pictures once the camera sends them.
      PumpUntil("pictures in both previews", [&] {
        return std::all_of(previews.begin(), previews.end(),
                           [](CPreviewWnd* p) { return p->videoWindow()->HasPicture(); });
      }, 15000);
      window_test::RunEventsFor(300);
      SaveScreen(QStringLiteral("start_up_reopened_previews"), run.code);

      // The tray menu opened beside the button row: the same command reads
      // the same.
      if (QMenu* menu = dlg.TrayMenu()) {
        dlg.raise();
        dlg.activateWindow();
        window_test::RunEventsFor(300);
        const auto* recordAll = dlg.findChild<QPushButton*>(QStringLiteral("1004"));
        menu->popup(recordAll->mapToGlobal(QPoint(0, recordAll->height() + 4)));
        PumpUntil("the tray menu to open", [&] { return menu->isVisible(); }, 3000);
        window_test::RunEventsFor(300);
        SaveScreen(QStringLiteral("tray_menu_and_buttons"), run.code);
        menu->hide();
      }
    });
  }
}

}  // namespace
