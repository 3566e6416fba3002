// The program's whole life run in this process up to a restart after a
// language change: the new process really starts, without arguments, after
// the single instance was let go of; a restart that cannot start is logged
// and shown. The restarted program is this test program again, which only
// reports what it finds at its start (see RestartProbe) while the old run
// waits inside InitInstance. The exits from outside (signals, the session
// manager's quit) end the same life through the window's orderly shutdown.
#include "app/tollvane_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLocalSocket>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "app/tollvane_dlg.h"
#include "foundation/program_paths.h"
#include "foundation/settings_file.h"
#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/qt_modal.h"
#include "tests/support/user_env.h"
#include "tests/support/window_test.h"

namespace {

namespace fs = std::filesystem;

// Set for the restarted program: the folder whose settings/ and run/ the
// restarting program used; its report goes to restarted.txt there.
constexpr char kProbeVariable[] = "TOLLVANE_TEST_RESTART_PROBE";

int ArgumentCount() {
  const std::string cmdline = testutil::ReadFile("/proc/self/cmdline");
  int words = 0;
  for (char c : cmdline) words += c == '\0';
  return words - 1;  // the program's own name
}

// Runs before main when started as the restarted program: reports its
// arguments, whether the old instance's socket still takes connections,
// whether it can become the single instance, and the language in the
// settings file, then ends without running any test.
void RestartProbe(const std::string& folder) {
  static int argc = 1;
  static char arg0[] = "restart_probe";
  static char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  const QString run = QString::fromStdString(folder + "/run");
  std::string report = "arguments: " + std::to_string(ArgumentCount()) + "\n";

  QLocalSocket socket;
  socket.connectToServer(SingleInstance::SocketPath(run));
  report += std::string("old socket answers: ") + (socket.waitForConnected(1000) ? "yes" : "no") + "\n";
  socket.abort();

  SingleInstance instance(run);
  QString error;
  const bool taken = instance.Acquire(error);
  const std::string held = error.isEmpty() ? "held by another process" : "not usable: " + error.toStdString();
  report += "single instance: " + (taken ? std::string("taken") : held) + "\n";
  instance.Release();

  const std::wstring ini = rtsp::Utf8ToWide(folder + "/settings/Tollvane.ini");
  report += "language: " + rtsp::WideToUtf8(ReadIniString(L"General", L"Language", L"", ini)) + "\n";

  testutil::WriteFile(folder + "/restarted.tmp", report);
  rename((folder + "/restarted.tmp").c_str(), (folder + "/restarted.txt").c_str());
  _exit(0);
}

[[maybe_unused]] const bool kStartedAsRestart = [] {
  if (const char* folder = getenv(kProbeVariable)) RestartProbe(folder);
  return false;
}();

class TollvaneAppTest : public ::testing::Test {
 protected:
  void SetUp() override { window_test::ProgramApp(); }

  // A fresh settings folder and single-instance folder under base.
  static void MakeFolders(const std::string& base) {
    fs::create_directories(base + "/settings");
    fs::create_directories(base + "/run");
    chmod((base + "/run").c_str(), 0700);
  }

  // The program's life with base's folders (and restartProgram, when set):
  // once its window is up, act runs on it from the event loop. Message boxes
  // are answered Yes (act may change that). A loop that act did not end
  // within 20 s is ended, so that a fault fails the test instead of hanging it.
  // Returns InitInstance's code.
  int Run(const std::string& base, const QString& restartProgram,
          const std::function<void(CTollvaneDlg&, testutil::MessageBoxAnswerer&)>& act) {
    CTollvaneApp tollvane;
    QObject::connect(&tollvane, &CTollvaneApp::restartStarted, [this, base] {
      restartStarted = true;
      for (int waited = 0; waited < 60000 && !fs::exists(base + "/restarted.txt"); waited += 10) {
        usleep(10000);
      }
    });
    tollvane.SetSettingsFolderForTesting(rtsp::Utf8ToWide(base + "/settings/"));
    tollvane.SetInstanceFolder(QString::fromStdString(base + "/run"));
    if (!restartProgram.isEmpty()) tollvane.SetRestartProgramForTesting(restartProgram);

    testutil::MessageBoxAnswerer answerer(QMessageBox::Yes);
    QObject retries;  // no retry outlives this run
    std::function<void()> whenUp = [&] {
      CTollvaneDlg* dlg = nullptr;
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<CTollvaneDlg*>(widget)) dlg = found;
      }
      if (!dlg || !dlg->isVisible()) {
        QTimer::singleShot(20, &retries, whenUp);
        return;
      }
      act(*dlg, answerer);
      QTimer::singleShot(20000, &retries, [] { QCoreApplication::exit(0); });
    };
    QTimer::singleShot(0, &retries, whenUp);
    const int code = tollvane.InitInstance();
    boxes = answerer.boxes();
    return code;
  }

  // A run in which Japanese is chosen and the restart accepted; the message
  // boxes after that are closed with OK. A started restart is held inside
  // InitInstance until the new process reported (or 60 s passed), so that
  // the report shows what the old process still held after the start.
  int RunAndRestart(const std::string& base, const QString& restartProgram = QString()) {
    return Run(base, restartProgram, [this](CTollvaneDlg& dlg, testutil::MessageBoxAnswerer& answerer) {
      dlg.ChooseLanguage(1);
      answerer.SetAnswer(QMessageBox::Ok);
      endedForRestart = dlg.IsEnded() && dlg.RestartRequested();
    });
  }

  // Every line of the daily log files of base's settings folder.
  static std::string LogText(const std::string& base) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(base + "/settings/logs")) {
      text += testutil::ReadFile(entry.path().string());
    }
    return text;
  }

  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  bool endedForRestart = false;
  bool restartStarted = false;
  std::vector<testutil::MessageBoxAnswerer::Box> boxes;
};

TEST_F(TollvaneAppTest, RestartStartsThisProgramWithoutArgumentsOnceTheInstanceIsFree) {
  MakeFolders(dir.path());
  // The restart starts this program's own file (no program set): this test
  // program, which the variable turns into the probe.
  ASSERT_EQ(setenv(kProbeVariable, dir.path().c_str(), 1), 0);
  const int code = RunAndRestart(dir.path());
  unsetenv(kProbeVariable);

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(endedForRestart) << "the window was not shut down for the restart";
  ASSERT_EQ(boxes.size(), 1u) << "a box besides the restart question";
  EXPECT_EQ(boxes[0].icon, QMessageBox::Question);

  ASSERT_TRUE(restartStarted);
  const std::string report = dir.File("restarted.txt");
  ASSERT_TRUE(fs::exists(report)) << "the restarted program never reported";
  EXPECT_EQ(testutil::ReadFile(report),
            "arguments: 0\n"
            "old socket answers: no\n"
            "single instance: taken\n"
            "language: ja\n");
  EXPECT_EQ(LogText(dir.path()).find("could not restart"), std::string::npos);
}

TEST_F(TollvaneAppTest, RestartThatCannotStartIsLoggedAndShown) {
  const std::string notExecutable = dir.File("tollvane-copy");
  ASSERT_TRUE(testutil::WriteFile(notExecutable, "#!/bin/sh\nexit 0\n"));
  chmod(notExecutable.c_str(), 0644);
  const struct {
    const char* name;
    std::string program;
  } cases[] = {
      {"missing", dir.File("gone/tollvane")},
      {"not executable", notExecutable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = dir.File(c.name);
    MakeFolders(base);
    boxes.clear();
    endedForRestart = restartStarted = false;
    EXPECT_EQ(RunAndRestart(base, QString::fromStdString(c.program)), 0);
    EXPECT_TRUE(endedForRestart);
    EXPECT_FALSE(restartStarted);

    const std::string text = "Tollvane could not restart: " + c.program;
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[1].text.toStdString(), text);
    // Written after the window was shut down: the log file still gets it.
    const std::string log = LogText(base);
    EXPECT_NE(log.find("] ERROR " + text + "\r\n"), std::string::npos) << log;
  }
}

// Every exit from outside the window (SIGTERM from the system, SIGINT from a
// terminal, the session manager's quit) runs the window's own orderly
// shutdown: the window ends, the settings are written, nothing is asked and
// InitInstance returns 0 without a restart.
TEST_F(TollvaneAppTest, ExitsFromOutsideRunTheWindowsShutdown) {
  const struct {
    const char* name;
    std::function<void()> exit;
  } cases[] = {
      {"sigterm", [] { raise(SIGTERM); }},
      {"sigint", [] { raise(SIGINT); }},
      {"quit", [] { QCoreApplication::quit(); }},
      {"posted-quit-event", [] { QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = dir.File(c.name);
    MakeFolders(base);
    const std::string ini = base + "/settings/Tollvane.ini";
    restartStarted = false;
    bool windowEnded = false;
    fs::file_time_type before;
    const int code = Run(base, QString(), [&](CTollvaneDlg& dlg, testutil::MessageBoxAnswerer&) {
      QObject::connect(&dlg, &CTollvaneDlg::dialogEnded, [&] { windowEnded = !dlg.RestartRequested(); });
      // The first start wrote the file; made older, a later write shows.
      before = fs::last_write_time(ini) - std::chrono::hours(1);
      fs::last_write_time(ini, before);
      c.exit();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(windowEnded) << "the window's orderly shutdown did not end the run";
    EXPECT_FALSE(restartStarted);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_GT(fs::last_write_time(ini), before) << "the settings were not written at the end";
  }
}

// Without a usable single-instance folder the program still runs, and its log
// says that a second start would not find it.
TEST_F(TollvaneAppTest, UnusableInstanceFolderIsLogged) {
  const std::string base = dir.File("no-run-folder");
  fs::create_directories(base + "/settings");
  RunAndRestart(base, QString::fromStdString(dir.File("gone/tollvane")));
  EXPECT_TRUE(endedForRestart) << "the program did not run";
  EXPECT_NE(LogText(base).find("] WARN A second start of Tollvane cannot find this one (no runtime folder), so it "
                               "would run beside it.\r\n"),
            std::string::npos)
      << LogText(base);
}

// The reason is given in the window's language, as the line around it is.
TEST_F(TollvaneAppTest, UnusableInstanceFolderIsLoggedInTheUiLanguage) {
  const std::string base = dir.File("no-run-folder-ja");
  fs::create_directories(base + "/settings");
  ASSERT_TRUE(testutil::WriteFile(base + "/settings/Tollvane.ini", "[General]\nLanguage=ja\n"));
  Run(base, QString::fromStdString(dir.File("gone/tollvane")),
      [](CTollvaneDlg& dlg, testutil::MessageBoxAnswerer&) { dlg.OnEndSession(); });
  ApplyUiLanguage(rtsp::kLangEnglish);
  EXPECT_NE(LogText(base).find("見つけられません (実行時フォルダーがありません)。"), std::string::npos)
      << LogText(base);
}

// The language chosen in the settings also names the standard buttons of
// every message box the program opens, Qt's own static boxes included.
TEST_F(TollvaneAppTest, StandardButtonsFollowTheChosenLanguage) {
  MakeFolders(dir.path());
  ASSERT_TRUE(testutil::WriteFile(dir.path() + "/settings/Tollvane.ini", "[General]\nLanguage=ja\n"));
  QString yes, cancel;
  Run(dir.path(), QString(), [&](CTollvaneDlg& dlg, testutil::MessageBoxAnswerer&) {
    QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::Cancel);
    yes = box.button(QMessageBox::Yes)->text();
    cancel = box.button(QMessageBox::Cancel)->text();
    dlg.OnEndSession();
  });
  ApplyUiLanguage(rtsp::kLangEnglish);
  EXPECT_EQ(yes, QString::fromUtf8("はい(&Y)"));
  EXPECT_EQ(cancel, QString::fromUtf8("キャンセル"));
}

}  // namespace
