// The tray while a dialog of the main window is open, on a desktop with a
// window manager and a tray host (Xvfb, openbox, trayer), the program run in
// this process as a user starts it and driven with real clicks (xdotool):
// with the camera list open and a camera recording, a right click on the tray
// icon opens its menu, and its Exit, once the recording question is answered
// Yes, ends the program with the dialog closed and the recording file closed
// and whole. The main window itself still waits for the dialog: its
// "Cameras..." button opens no second one. Each language's run leaves a
// screenshot of the whole screen with the tray menu over the open dialog.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/camera_list_dlg.h"
#include "app/res_string.h"
#include "app/tollvane_dlg.h"
#include "foundation/message_texts.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"
#include "tests/support/ts_check.h"
#include "tests/support/user_env.h"
#include "tests/support/window_test.h"
#include "tests/support/desktop_suite.h"

namespace {

namespace fs = std::filesystem;

// Every step waits at most this long for what it waits for; the whole run
// at most a minute.
constexpr int kStepMs = 10000;
constexpr int kRunMs = 60000;

std::vector<std::string> FilesIn(const std::string& folder, const std::string& extension) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == extension) out.push_back(e.path().string());
  return out;
}

// A real click (XTest through xdotool) at a point of the screen.
void Click(const QPoint& at, int button) {
  const testutil::CommandResult r = testutil::RunCommand(
      {"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", std::to_string(button)}, 10);
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

void ClickWidget(const QWidget* widget) { Click(widget->mapToGlobal(widget->rect().center()), 1); }

template <typename T>
std::vector<T*> VisibleTopLevels() {
  std::vector<T*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* found = qobject_cast<T*>(w); found && found->isVisible()) out.push_back(found);
  }
  return out;
}

// Runs the steps of a test one after another from the event loop, whichever
// loop runs (a dialog's own included), never inside a step: a step begins
// afterMs after the one before it ended, is asked again every 50 ms until it
// answers true, then the next one runs; a step that has not answered true
// within kStepMs fails with its name and ends the run.
class Steps {
 public:
  struct Step {
    const char* waitsFor;
    int afterMs;
    std::function<bool()> run;
  };
  explicit Steps(std::vector<Step> steps) : steps_(std::move(steps)) {}

  void Begin() {
    timer_.start();
    QTimer::singleShot(0, &guard_, [this] { Next(); });
  }
  // The name of the step that ran out of time, empty when every step ran.
  const std::string& failed() const { return failed_; }
  bool done() const { return index_ == steps_.size(); }

 private:
  void Next() {
    if (done()) return;
    const Step& step = steps_[index_];
    if (timer_.elapsed() < step.afterMs) {
      // not yet
    } else if (step.run()) {
      ++index_;
      timer_.restart();
    } else if (timer_.elapsed() > step.afterMs + kStepMs) {
      failed_ = steps_[index_].waitsFor;
      QCoreApplication::exit(0);
      return;
    }
    if (!done()) QTimer::singleShot(50, &guard_, [this] { Next(); });
  }

  std::vector<Step> steps_;
  size_t index_ = 0;
  QElapsedTimer timer_;
  std::string failed_;
  QObject guard_;  // no step outlives the run
};

class TrayWhileDialog : public testutil::DesktopSuite<true> {
 protected:
  void SetUp() override {
    DesktopSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(window_test::PumpUntil("a tray host", [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
                                       10000))
        << desktop->Log();
    ASSERT_TRUE(camera.Start()) << camera.Log();
  }

  // The settings of a user whose one camera records from the start.
  AppSettings Settings(const std::string& base, UiLanguage language) {
    fs::create_directories(base + "/videos");
    AppSettings s;
    s.language = language;
    s.autoStart = true;
    s.trayHintShown = true;
    rtsp::CameraConfig front = MakeDefaultCamera(1);
    front.name = L"Front";
    front.url = camera.Url();
    front.useTcp = true;
    front.output = rtsp::Utf8ToWide(base) + L"/videos/Front_%Y%m%d_%H%M%S.ts";
    front.recordAudio = false;
    front.notifyEvents = false;
    s.cameras = {front};
    return s;
  }

  static std::string LogText(const std::string& base) {
    std::string text;
    for (const std::string& file : FilesIn(base + "/settings/logs", ".log")) text += testutil::ReadFile(file);
    return text;
  }

  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  testutil::GstCamera camera{"rtsp_camera.py", {"--size", "320x180", "--gop", "10", "--transport", "tcp"}};
};


TEST_F(TrayWhileDialog, ExitFromTheTrayWhileTheCameraListIsOpenEndsTheProgram) {
  for (const testutil::LanguageRun& run : testutil::kBothLanguages) {
    SCOPED_TRACE(run.code);
    const std::string base = dir.File(run.code);

    CTollvaneDlg* dlg = nullptr;
    QSystemTrayIcon* icon = nullptr;
    QMenu* menu = nullptr;
    size_t listsAfterSecondClick = 0;
    QString question, expectedQuestion;
    bool dialogUnderMenu = false;
    QRect menuPlace;
    Steps steps({
        {"the main window, its tray icon and a recording", 0,
         [&] {
           for (CTollvaneDlg* found : VisibleTopLevels<CTollvaneDlg>()) dlg = found;
           icon = dlg ? dlg->findChild<QSystemTrayIcon*>("trayIcon") : nullptr;
           if (!icon || icon->geometry().isEmpty()) return false;
           for (const std::string& file : FilesIn(base + "/videos", ".ts")) {
             std::error_code ec;
             if (fs::file_size(file, ec) >= 32 * 1024) {
               ClickWidget(dlg->findChild<QPushButton*>("1021"));  // Cameras...
               return true;
             }
           }
           return false;
         }},
        {"the camera list dialog", 0, [&] { return !VisibleTopLevels<CCameraListDlg>().empty(); }},
        // Mapped and placed by the window manager: the main window waits for
        // the dialog, its button opens no second one.
        {"a second click on the main window's button", 300,
         [&] {
           ClickWidget(dlg->findChild<QPushButton*>("1021"));
           return true;
         }},
        {"a right click on the tray icon", 700,
         [&] {
           listsAfterSecondClick = VisibleTopLevels<CCameraListDlg>().size();
           Click(icon->geometry().center(), 3);
           return true;
         }},
        {"the tray menu over the camera list dialog", 0,
         [&] {
           menu = dlg->TrayMenu();
           return menu && menu->isVisible();
         }},
        {"Exit chosen in the tray menu", 300,
         [&] {
           dialogUnderMenu = !VisibleTopLevels<CCameraListDlg>().empty();
           menuPlace = menu->geometry();
           QDir().mkpath(QStringLiteral("screenshots"));
           const QString path = QStringLiteral("screenshots/tray_menu_over_dialog.%1.png").arg(run.code);
           EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path)) << qPrintable(path);
           QAction* exit = menu->findChild<QAction*>("12");
           Click(menu->mapToGlobal(menu->actionGeometry(exit).center()), 1);
           return true;
         }},
        {"the recording question", 0,
         [&] {
           for (QMessageBox* box : VisibleTopLevels<QMessageBox>()) {
             question = box->text();
             expectedQuestion = LoadResString(20040);
             return true;
           }
           return false;
         }},
        {"Yes pressed", 300,
         [&] {
           for (QMessageBox* box : VisibleTopLevels<QMessageBox>()) ClickWidget(box->button(QMessageBox::Yes));
           return true;
         }},
    });
    QObject guard;  // the run's end by time does not outlive it
    QTimer::singleShot(kRunMs, &guard, [] { QCoreApplication::exit(0); });

    steps.Begin();
    EXPECT_EQ(RunProgram(base, Settings(base, run.language)), 0);

    ApplyUiLanguage(rtsp::kLangEnglish);
    EXPECT_EQ(steps.failed(), "") << "the run stopped waiting for it";
    if (!steps.done()) continue;
    EXPECT_EQ(listsAfterSecondClick, 1u) << "camera list dialogs open after the main window's button was clicked again";
    EXPECT_TRUE(dialogUnderMenu) << "the camera list closed before Exit was chosen";
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.contains(menuPlace)) << "the menu lies off the screen";
    EXPECT_EQ(question, expectedQuestion);
    EXPECT_TRUE(VisibleTopLevels<CCameraListDlg>().empty());
    EXPECT_TRUE(VisibleTopLevels<CTollvaneDlg>().empty());

    // The recording closed as an exit closes it: whole, and said so.
    const std::vector<std::string> files = FilesIn(base + "/videos", ".ts");
    ASSERT_FALSE(files.empty());
    const std::string log = LogText(base);
    for (const std::string& file : files) {
      testutil::TsExpectation expected;
      expected.videoCodec = "h264";
      EXPECT_TRUE(testutil::TsFileMatches(testutil::CheckTs(file, true), file, expected)) << file;
      // "Closed <file> (<size>)" in the run's language, up to the size.
      ApplyUiLanguage(run.language);
      const std::string closed = rtsp::FormatStringUtf8(61055, file.c_str(), 0.0);
      ApplyUiLanguage(rtsp::kLangEnglish);
      EXPECT_NE(log.find(closed.substr(0, closed.find(file) + file.size())), std::string::npos) << log;
    }
  }
}

}  // namespace
