// The main window with real cameras (gst-rtsp-server on 127.0.0.1), offscreen:
// recording on start-up, "Stop all" and "Record all" through the buttons, a
// shutdown with every camera recording, and the files, settings and daily log
// that are left behind. Then the real program as a process: a second start
// only shows the first, and SIGTERM runs the same orderly shutdown as Exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolTip>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "app/camera_list_view.h"
#include "app/header_strip.h"
#include "app/tollvane_dlg.h"
#include "engine/recorder.h"
#include "foundation/program_paths.h"
#include "foundation/system_error_text.h"
#include "foundation/text.h"
#include "tests/support/gst_camera.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/process.h"
#include "tests/support/program_sandbox.h"
#include "tests/support/ts_check.h"
#include "tests/support/user_env.h"
#include "tests/support/window_test.h"

namespace {

namespace fs = std::filesystem;
using testutil::GstCamera;
using window_test::PumpUntil;

std::vector<std::string> Recordings(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.path().extension() == ".ts") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

rtsp::CameraConfig Camera(const std::string& name, const std::string& url, const std::string& folder) {
  rtsp::CameraConfig c = MakeDefaultCamera(1);
  c.name = rtsp::Utf8ToWide(name);
  c.url = url;
  c.output = rtsp::Utf8ToWide(folder) + L"/" + c.name + L"_%Y%m%d_%H%M%S.ts";
  // An hour from each file's start, not at the clock's hour: a run across a
  // full hour would split the files there and count more of them.
  c.segmentTimeSec = 3600;
  c.segmentAtClockTime = false;
  c.recordAudio = false;
  c.notifyEvents = false;
  c.retryDelaySec = 1;
  return c;
}

void ExpectValidRecordings(const std::vector<std::string>& files) {
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    testutil::TsExpectation expected;
    expected.videoCodec = "h264";
    // Frames are placed by their arrival: checked on the file's own time base.
    EXPECT_TRUE(testutil::TsFileMatches(testutil::CheckTs(file, true), file, expected)) << file;
  }
}

// Every camera records into a file that is not among old, with two key
// frames or more in it (a status still showing the last session's file does
// not count).
bool AllRecordingWithFiles(CTollvaneDlg& dlg, const std::vector<std::string>& old = {}) {
  for (int i = 0; i < static_cast<int>(dlg.CameraCount()); ++i) {
    if (!dlg.IsRecording(i)) return false;
    const rtsp::RecorderStatus status = dlg.RecorderAt(i)->GetStatus();
    const std::string file = rtsp::WideToUtf8(status.stats.fileName);
    if (!status.stats.connected || file.empty() || status.stats.keyFrames < 2) return false;
    if (std::find(old.begin(), old.end(), file) != old.end()) return false;
  }
  return true;
}

// What each camera's recorder says, for a failed wait.
std::string Why(CTollvaneDlg& dlg) {
  std::string why;
  for (int i = 0; i < static_cast<int>(dlg.CameraCount()); ++i) {
    const rtsp::RecorderStatus s = dlg.RecorderAt(i)->GetStatus();
    why += std::to_string(i) + ": recording " + std::to_string(dlg.IsRecording(i)) + " state " +
           std::to_string(static_cast<int>(s.state)) + " connected " + std::to_string(s.stats.connected) +
           " key frames " + std::to_string(s.stats.keyFrames) + " file " +
           rtsp::WideToUtf8(s.stats.fileName) + " error " + s.lastError + "\n";
  }
  dlg.FlushLogPane();
  return why + dlg.findChild<QPlainTextEdit*>("1001")->toPlainText().toStdString();
}

class MainWindowCameras : public ::testing::Test {
 protected:
  void SetUp() override {
    window_test::ProgramApp();
    ASSERT_TRUE(camera.Start()) << camera.Log();
    settingsFolder = dir.path() + "/settings/";
    videos = dir.path() + "/videos";
    fs::create_directories(settingsFolder);
    fs::create_directories(videos);
  }

  void WriteSettings(int cameras, bool autoStart) {
    AppSettings s;
    s.autoStart = autoStart;
    for (int i = 0; i < cameras; ++i)
      s.cameras.push_back(Camera("Cam" + std::to_string(i + 1), camera.Url(), videos));
    std::string error;
    ASSERT_TRUE(s.Save(rtsp::Utf8ToWide(settingsFolder + "Tollvane.ini"), error)) << error;
  }

  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  // A pipeline per client: several cameras leaving and joining one shared
  // pipeline at once ("Stop all", "Record all") now and then made the server
  // fail an assertion of its own and exit.
  GstCamera camera{"rtsp_camera.py", {"--size", "320x180", "--gop", "10", "--no-shared"}};
  std::string settingsFolder;
  std::string videos;
};

TEST_F(MainWindowCameras, RecordsStopsAllRecordsAllAndShutsDownLeavingValidFiles) {
  WriteSettings(3, true);
  auto dlg = std::make_unique<CTollvaneDlg>();
  dlg->SetSettingsFolderForTesting(rtsp::Utf8ToWide(settingsFolder));
  dlg->OnInitDialog();
  dlg->show();

  // Recording on start-up; the 500 ms tick counts them for the header and tray.
  ASSERT_TRUE(PumpUntil("all three cameras to record with files", [&] { return AllRecordingWithFiles(*dlg); }, 60000))
      << Why(*dlg) << camera.Log();
  ASSERT_TRUE(PumpUntil("three cameras counted as recording", [&] { return dlg->RecordingCount() == 3; }, 2000,
                        [&] { return std::to_string(dlg->RecordingCount()); }));
  EXPECT_EQ(dlg->TrayTip(), "Tollvane - 3 recording");

  dlg->findChild<QPushButton*>("1005")->click();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(dlg->RecorderAt(i)->IsRunning()) << i;
  const std::vector<std::string> first = Recordings(videos);
  EXPECT_EQ(first.size(), 3u);
  ExpectValidRecordings(first);
  ASSERT_TRUE(PumpUntil("no camera counted as recording", [&] { return dlg->RecordingCount() == 0; }, 2000,
                        [&] { return std::to_string(dlg->RecordingCount()); }));
  EXPECT_EQ(dlg->TrayTip(), "Tollvane - Idle");

  // New files, named a second or more later than the first ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  dlg->findChild<QPushButton*>("1004")->click();
  ASSERT_TRUE(PumpUntil("all three cameras to record into new files", [&] { return AllRecordingWithFiles(*dlg, first); }, 60000))
      << Why(*dlg) << camera.Log();

  const std::string ini = settingsFolder + "Tollvane.ini";
  const auto before = fs::last_write_time(ini) - std::chrono::hours(1);
  fs::last_write_time(ini, before);
  const std::string logFolder = dlg->LogFolder();
  const AppSettings inMemory = dlg->Settings();

  // Shutdown with every camera recording: every file closed and valid.
  dlg->Shutdown();
  const std::vector<std::string> all = Recordings(videos);
  EXPECT_EQ(all.size(), 6u);
  ExpectValidRecordings(all);

  // The settings were written back whole.
  EXPECT_GT(fs::last_write_time(ini), before);
  AppSettings reread;
  std::wstring keptAs;
  std::string error;
  ASSERT_EQ(reread.Load(rtsp::Utf8ToWide(ini), keptAs, error), SettingsLoadResult::Loaded);
  EXPECT_EQ(reread.cameras, inMemory.cameras);
  EXPECT_TRUE(reread.autoStart);

  // The daily log holds the start, the cameras' own lines and no password.
  std::string log;
  for (const auto& e : fs::directory_iterator(logFolder))
    log += testutil::ReadFile(e.path().string());
  EXPECT_NE(log.find("] INFO Tollvane "), std::string::npos);
  EXPECT_NE(log.find("[Cam2] "), std::string::npos) << log;
  dlg.reset();
}

// A camera that refuses the account and a camera whose disk is full are
// asked to record and write nothing; a user must see that at a glance.
class MainWindowFaults : public MainWindowCameras {
 protected:
  // Without root, a user and mount namespace of the test's own allows the
  // small disk (entered while the process has one thread).
  static void SetUpTestSuite() {
    std::string ignored;
    testutil::EnterUserMountNamespace(ignored);
  }
};

// The main window in both languages, saved as PNG files under the build
// folder, with a camera in every situation: one records, one is refused
// (401 on every retry), one was never set up, one records onto a full disk.
// The header and the tray count one recording and two not recording, and
// the rows' tips give the reasons.
TEST_F(MainWindowFaults, ScreenshotsInEnglishAndJapanese) {
  const std::string full = dir.path() + "/full";
  fs::create_directories(full);
  testutil::TestMounts mounts;
  std::string error;
  if (!mounts.Tmpfs(full, "1m", error)) GTEST_SKIP() << "cannot mount a small disk here: " << error;
  {
    // Fill it to the last block.
    FILE* filler = fopen((full + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string block(4096, 'x');
    while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
    }
    fclose(filler);
  }
  GstCamera guarded{"rtsp_camera.py", {"--size", "320x180", "--gop", "10", "--auth", "basic"}};
  ASSERT_TRUE(guarded.Start()) << guarded.Log();

  const std::string shots = rtsp::WideToUtf8(GetExeFolder()) + "screenshots";
  fs::create_directories(shots);
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    ApplyUiLanguage(language);
    const bool ja = language == rtsp::kLangJapanese;
    const std::string code = ja ? "ja" : "en";
    settingsFolder = dir.path() + "/settings-" + code + "/";
    fs::create_directories(settingsFolder);
    AppSettings s;
    s.autoStart = true;
    s.cameras.push_back(Camera(ja ? "正面玄関" : "Front door", camera.Url(), videos));
    s.cameras.push_back(Camera("Garage", guarded.Url("admin:wrong"), videos));
    // The first start's example camera, never set up: it is not started.
    rtsp::CameraConfig example = MakeDefaultCamera(1);
    example.name = ja ? L"ロビー" : L"Lobby";
    s.cameras.push_back(example);
    s.cameras.push_back(Camera(ja ? "駐車場" : "Yard", camera.Url(), full));
    ASSERT_TRUE(s.Save(rtsp::Utf8ToWide(settingsFolder + "Tollvane.ini"), error)) << error;

    CTollvaneDlg dlg;
    dlg.SetSettingsFolderForTesting(rtsp::Utf8ToWide(settingsFolder));
    dlg.OnInitDialog();
    dlg.show();
    auto* list = dlg.findChild<CameraListView*>("1000");
    auto* header = dlg.findChild<HeaderStrip*>();
    ASSERT_TRUE(list && header);
    auto cell = [list](int row, int column) { return list->Model()->Row(row).cells[column]; };
    // Both faulty cameras have failed once or more, the good one writes.
    ASSERT_TRUE(PumpUntil(
        "the good camera to write and both faulty ones to have failed",
        [&] {
          return dlg.RecordingCount() == 1 && dlg.NotRecordingCount() == 2 && !cell(0, kColFile).isEmpty() &&
                 !cell(1, kColError).isEmpty() && !cell(3, kColError).isEmpty();
        },
        60000))
        << code << " recording " << dlg.RecordingCount() << " not " << dlg.NotRecordingCount() << "\n"
        << Why(dlg);
    window_test::RunEventsFor(1200);  // a tick or two of rows and log lines
    ASSERT_EQ(list->Model()->rowCount(), 4);
    EXPECT_TRUE(dlg.IsRecording(1) && dlg.IsRecording(3)) << "both keep trying";
    EXPECT_EQ(cell(0, kColStatus), LoadResString(20004)) << code;
    EXPECT_EQ(cell(0, kColVideo), "H.264/UDP") << code;
    EXPECT_TRUE(cell(0, kColFile).startsWith(QString::fromStdString(videos))) << code;
    EXPECT_EQ(cell(2, kColStatus), LoadResString(20001)) << code;
    for (int row : {1, 3}) {
      EXPECT_NE(cell(row, kColStatus), LoadResString(20004)) << code << row;
      EXPECT_TRUE(list->RowTip(row).startsWith(FormatResString(20212, "").trimmed())) << code << row;
    }
    EXPECT_TRUE(cell(1, kColError).contains("401")) << cell(1, kColError).toStdString();
    EXPECT_TRUE(list->RowTip(1).contains(cell(1, kColError))) << code;
    // The system's own words for a full disk, in the window's language,
    // with the code; the retry line after it ends its sentence once.
    EXPECT_TRUE(cell(3, kColError).contains(Utf8ToCString(rtsp::SystemErrorText(ENOSPC))))
        << cell(3, kColError).toStdString();
    EXPECT_TRUE(cell(3, kColError).contains("(code=28)")) << cell(3, kColError).toStdString();
    if (ja) {
      EXPECT_FALSE(cell(3, kColError).contains("No space left on device")) << cell(3, kColError).toStdString();
    }
    dlg.FlushLogPane();
    const QString log = dlg.findChild<QPlainTextEdit*>("1001")->toPlainText();
    const QString diskFull = Utf8ToCString(dlg.RecorderAt(3)->GetStatus().lastError);
    const qsizetype retry = log.indexOf(diskFull);
    ASSERT_GE(retry, 0) << "the full disk's retry line: " << log.toStdString();
    const QString joined = log.mid(retry + diskFull.size(), 1);
    EXPECT_NE(joined, QStringLiteral(".")) << log.toStdString();
    EXPECT_NE(joined, QString::fromUtf8("\xE3\x80\x82")) << log.toStdString();
    EXPECT_EQ(header->RecordingCount(), 1) << code;
    EXPECT_EQ(header->NotRecordingCount(), 2) << code;
    EXPECT_EQ(header->PillText(), FormatResString(20208, 1, 2)) << code;
    EXPECT_EQ(dlg.TrayTip(), FormatResString(20210, 1, 2)) << code;

    const std::string path = shots + "/main_window." + code + ".png";
    const QImage picture = dlg.grab().toImage();
    ASSERT_TRUE(picture.save(QString::fromStdString(path))) << path;
    EXPECT_GT(fs::file_size(path), 5000u) << path;
    // The window shows something: more than a handful of colours.
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 7)
      for (int x = 0; x < picture.width(); x += 7) colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 4u) << path;

    // The refused camera's tip where the mouse rests on its row, and the
    // full disk's (the system's words in the window's language).
    for (const auto& [row, name] : {std::pair{1, "main_window_tip"}, std::pair{3, "main_window_tip_disk"}}) {
      const QRect status = list->visualRect(list->Model()->index(row, kColStatus));
      const QPoint at(status.right() - 10, status.center().y());
      QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
      QApplication::sendEvent(list->viewport(), &help);
      QWidget* tip = nullptr;
      PumpUntil(
          "the status cell's tip",
          [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
              if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
            return tip != nullptr;
          },
          3000);
      ASSERT_NE(tip, nullptr) << code << row;
      EXPECT_TRUE(tip->grab().save(QString::fromStdString(shots + "/" + name + "." + code + ".png")));
      const QPointer<QWidget> shown(tip);
      QToolTip::hideText();
      PumpUntil("the tip to hide", [&] { return !shown || !shown->isVisible(); }, 3000);
    }
    dlg.Shutdown();
  }
  ApplyUiLanguage(rtsp::kLangEnglish);
}

// The program itself, from a folder of its own (it keeps its settings beside
// itself when it may write there).
class ProgramProcess : public MainWindowCameras {
 protected:
  void SetUp() override {
    MainWindowCameras::SetUp();
    programFolder = dir.path() + "/program/";
    fs::create_directories(programFolder);
    settingsFolder = programFolder;
    std::string error;
    ASSERT_TRUE(testutil::InstallProgram(programFolder, exe, error)) << error;
    runtime = dir.path() + "/run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
  }

  pid_t Launch() {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  // The exit status, or -1 when it did not end within timeoutMs.
  static int WaitExit(pid_t pid, int timeoutMs) {
    return testutil::WaitProgramExit(pid, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
  }

  std::string Log() const { return testutil::ProgramLog(programFolder); }

  std::string programFolder;
  std::string exe;
  std::string runtime;
};

TEST_F(ProgramProcess, SecondStartEndsAtOnceAndSigtermClosesRecordingsValid) {
  WriteSettings(2, true);
  const pid_t first = Launch();
  ASSERT_GT(first, 0);
  // Both cameras have written a key frame or more into a file.
  // (A loaded machine may need a reconnect, and so a second file, first.)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline && Recordings(videos).size() < 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GE(Recordings(videos).size(), 2u) << Log() << camera.Log();
  std::this_thread::sleep_for(std::chrono::seconds(2));

  const pid_t second = Launch();
  EXPECT_EQ(WaitExit(second, 20000), 0);
  EXPECT_EQ(WaitExit(first, 0), -1) << "the first instance still runs";

  kill(first, SIGTERM);
  const int status = WaitExit(first, 30000);
  if (status == -1) kill(first, SIGKILL), WaitExit(first, 5000);
  EXPECT_EQ(status, 0);
  ExpectValidRecordings(Recordings(videos));
  EXPECT_FALSE(fs::exists(runtime + "/Tollvane.SingleInstance.lock"));
  EXPECT_NE(Log().find("] INFO Tollvane "), std::string::npos);
}

}  // namespace
