// Leaving the program, run as a user runs it: the real executable on a
// virtual X display (Xvfb), with a tray host (trayer) or without one.
// Without a tray, closing the window is the way out: it asks what the tray's
// Exit asks while a camera records, and ends the program. SIGTERM ends it
// within seconds also while a box or dialog is open (the warning about an
// unreadable settings file, the recording question, the camera dialog),
// every recording closed and valid.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings.h"
#include "foundation/text.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"
#include "tests/support/program_sandbox.h"
#include "tests/support/scripted_camera.h"
#include "tests/support/test_media.h"
#include "tests/support/ts_check.h"
#include "tests/support/x11_windows.h"
#include "tests/support/xvfb_display.h"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Time the program has to end after SIGTERM or a confirmed exit: a few
// seconds on a quiet machine, with room for a sanitizer build on a busy one.
constexpr int kExitMs = 15000;

bool WaitUntil(int ms, const std::function<bool()>& ok) {
  const auto deadline = Clock::now() + milliseconds(ms);
  while (!ok()) {
    if (Clock::now() >= deadline) return ok();
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

std::vector<std::string> Recordings(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".ts") out.push_back(e.path().string());
  return out;
}

class ProgramExit : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool"})
      if (!testutil::HaveProgram(tool)) GTEST_SKIP() << tool << " is needed";
    std::string error;
    ASSERT_TRUE(sandbox.Make(dir.path(), error, program)) << error;
    ASSERT_TRUE(display.Start()) << display.Log();
    ASSERT_TRUE(x.Open(display.name()));
  }

  void TearDown() override {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // One camera recording on start-up and, when asked, the first start's
  // example camera, which is never started; adjust changes more before the
  // file is written.
  void WriteSettings(const std::string& url, bool withExample,
                     const std::function<void(AppSettings&)>& adjust = nullptr) {
    AppSettings s;
    s.autoStart = true;
    s.trayHintShown = true;
    s.language = rtsp::kLangEnglish;
    rtsp::CameraConfig front = MakeDefaultCamera(1);
    front.name = L"Front";
    front.url = url;
    front.output = rtsp::Utf8ToWide(sandbox.videos) + L"/Front_%Y%m%d_%H%M%S.ts";
    front.recordAudio = false;
    front.notifyEvents = false;
    front.retryDelaySec = 1;
    s.cameras.push_back(front);
    if (withExample) {
      // The example URL's account keeps it from being started.
      rtsp::CameraConfig lobby = MakeDefaultCamera(1);
      lobby.name = L"Lobby";
      s.cameras.push_back(lobby);
    }
    if (adjust) adjust(s);
    std::string error;
    ASSERT_TRUE(s.Save(rtsp::Utf8ToWide(sandbox.ini), error)) << error;
  }

  // Starts the program in a desktop session whose folders are the test's.
  void Launch() {
    std::map<std::string, std::string> env = sandbox.DesktopEnvironment(display.name());
    env["LC_ALL"] = "C.UTF-8";
    env.erase("LANGUAGE");
    pid = sandbox.Start(env);
    ASSERT_GT(pid, 0);
  }

  // The exit status, or -1 when the program did not end within ms.
  int WaitExit(int ms) {
    const int status = testutil::WaitProgramExit(pid, Clock::now() + milliseconds(ms));
    if (status != -1) pid = -1;
    return status;
  }

  bool Running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

  std::string Log() const { return sandbox.Log(); }

  // The camera recording through the program, its main window shown; the
  // first start's example camera as well when withExample.
  void StartRecording(bool withExample, unsigned long& window) {
    ASSERT_TRUE(camera.Start()) << camera.Log();
    WriteSettings(camera.Url(), withExample);
    LaunchRecording(window);
  }

  // The program started on the settings written, recording, its main window shown.
  void LaunchRecording(unsigned long& window) {
    Launch();
    WaitForRecording();
    window = MainWindow();
    ASSERT_NE(window, 0u);
  }

  unsigned long MainWindow() {
    unsigned long window = 0;
    EXPECT_TRUE(WaitUntil(20000, [&] { return x.Viewable(window = x.FindWindow(pid, "Tollvane ")); }))
        << Log();
    return window;
  }

  // The camera writes a file of its own that keeps growing.
  void WaitForRecording() {
    ASSERT_TRUE(WaitUntil(60000, [&] {
      for (const std::string& f : Recordings(sandbox.videos)) {
        std::error_code ec;
        if (fs::file_size(f, ec) >= 32 * 1024) return true;
      }
      return false;
    })) << Log();
  }

  // A box or dialog of the program titled title (not the main window).
  unsigned long WaitForWindow(const std::string& title) {
    unsigned long window = 0;
    EXPECT_TRUE(WaitUntil(10000, [&] { return (window = x.FindViewable(pid, title)) != 0; }))
        << title << "\n" << Log();
    return window;
  }

  // A key pressed into window, as the user types it.
  void Press(unsigned long window, const std::string& key) {
    const testutil::CommandResult focus = testutil::RunCommand(
        {"env", "DISPLAY=" + display.name(), "xdotool", "windowfocus", "--sync", std::to_string(window)}, 10);
    EXPECT_EQ(focus.exitCode, 0) << focus.output;
    const testutil::CommandResult r =
        testutil::RunCommand({"env", "DISPLAY=" + display.name(), "xdotool", "key", key}, 10);
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }

  // The camera dialog of the example camera (the second row), opened by a
  // double click on its name as the user opens it.
  unsigned long OpenExampleCameraDialog(unsigned long window) {
    int left = 0, top = 0, width = 0, height = 0;
    EXPECT_TRUE(x.Geometry(window, left, top, width, height));
    // The second row's name, right of its view glyph: below the header band
    // (56), the button row and the list's header; rows are 26 pixels high.
    const int rowX = left + 110;
    unsigned long dialog = 0;
    for (int rowY = top + 150; rowY <= top + 166 && !dialog; rowY += 8) {
      const testutil::CommandResult r = testutil::RunCommand(
          {"env", "DISPLAY=" + display.name(), "xdotool", "mousemove", std::to_string(rowX), std::to_string(rowY),
           "click", "--repeat", "2", "--delay", "60", "1"},
          10);
      EXPECT_EQ(r.exitCode, 0) << r.output;
      WaitUntil(3000, [&] { return (dialog = x.FindViewable(pid, "Camera settings")) != 0; });
    }
    EXPECT_NE(dialog, 0u) << "the camera dialog did not open\n" << Log();
    return dialog;
  }

  // The settings file as the program left it.
  AppSettings SavedSettings() {
    AppSettings saved;
    std::wstring keptAs;
    std::string error;
    EXPECT_EQ(saved.Load(rtsp::Utf8ToWide(sandbox.ini), keptAs, error), SettingsLoadResult::Loaded) << error;
    return saved;
  }

  // The cameras in the settings file as the program left it.
  std::vector<std::wstring> SavedCameraNames() {
    std::vector<std::wstring> names;
    for (const rtsp::CameraConfig& camera : SavedSettings().cameras) names.push_back(camera.name);
    return names;
  }

  // Text typed into the focused window.
  void Type(const std::string& text) {
    const testutil::CommandResult r = testutil::RunCommand(
        {"env", "DISPLAY=" + display.name(), "xdotool", "type", "--delay", "30", text}, 20);
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }

  void ExpectValidRecordings() {
    const std::vector<std::string> files = Recordings(sandbox.videos);
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
      testutil::TsExpectation expected;
      expected.videoCodec = "h264";
      EXPECT_TRUE(testutil::TsFileMatches(testutil::CheckTs(file, true), file, expected)) << file;
    }
  }

  const char* program = "tollvane";  // the built program to run
  testutil::TempDir dir;
  testutil::ProgramSandbox sandbox;
  testutil::XvfbDisplay display;
  testutil::X11Windows x;
  pid_t pid = -1;
  testutil::GstCamera camera{"rtsp_camera.py", {"--size", "320x180", "--gop", "10"}};
};

// No tray host: the window's close button asks while the camera records; No
// keeps everything as it was, Yes ends the program with its file closed.
TEST_F(ProgramExit, WithoutATrayClosingTheWindowAsksAndEndsTheProgram) {
  unsigned long window = 0;
  ASSERT_NO_FATAL_FAILURE(StartRecording(false, window));

  x.Close(window);
  unsigned long question = WaitForWindow("Tollvane");
  ASSERT_NE(question, 0u);
  ASSERT_NE(question, window);
  Press(question, "Escape");  // No
  EXPECT_TRUE(WaitUntil(5000, [&] { return !x.Viewable(question); }));
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_TRUE(Running()) << Log();
  EXPECT_TRUE(x.Viewable(window));

  x.Close(window);
  question = WaitForWindow("Tollvane");
  ASSERT_NE(question, 0u);
  Press(question, "y");  // Yes
  EXPECT_EQ(WaitExit(kExitMs), 0) << Log();
  ExpectValidRecordings();
  EXPECT_FALSE(fs::exists(sandbox.runtime + "/Tollvane.SingleInstance.lock"));
}

// With a tray host, closing only hides the window; the program goes on.
TEST_F(ProgramExit, WithATrayClosingHidesTheWindow) {
  if (!testutil::HaveProgram("trayer")) GTEST_SKIP() << "trayer is needed";
  testutil::Peer trayHost;
  ASSERT_TRUE(trayHost.Start({"env", "DISPLAY=" + display.name(), "trayer", "--edge", "top", "--align", "right",
                              "--widthtype", "request", "--height", "24"},
                             dir.File("trayer.log")));
  ASSERT_TRUE(WaitUntil(10000, [&] { return x.TrayReady(); })) << trayHost.Log();
  unsigned long window = 0;
  ASSERT_NO_FATAL_FAILURE(StartRecording(false, window));
  x.Close(window);
  EXPECT_TRUE(WaitUntil(10000, [&] { return !x.Viewable(window); }));
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_TRUE(Running()) << Log();
  EXPECT_EQ(x.FindViewable(pid, "Tollvane"), 0u) << "nothing was asked";

  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(kExitMs), 0) << Log();
  ExpectValidRecordings();
}

// The warning about a settings file that cannot be read is open from the
// start; SIGTERM closes it and ends the program.
TEST_F(ProgramExit, SigtermWhileTheStartUpWarningIsOpenEndsTheProgram) {
  ASSERT_TRUE(testutil::WriteFile(sandbox.ini, "\xff\xfe\x41"));  // UTF-16 of odd length
  Launch();
  ASSERT_NE(MainWindow(), 0u);
  ASSERT_NE(WaitForWindow("Tollvane"), 0u);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(kExitMs), 0) << Log();
  bool keptAside = false;
  for (const auto& e : fs::directory_iterator(sandbox.programFolder))
    keptAside |= e.path().filename().string().rfind("Tollvane.ini.unreadable-", 0) == 0;
  EXPECT_TRUE(keptAside);
}

// SIGTERM while the recording question of the close button is open.
TEST_F(ProgramExit, SigtermWhileTheRecordingQuestionIsOpenClosesTheRecording) {
  unsigned long window = 0;
  ASSERT_NO_FATAL_FAILURE(StartRecording(false, window));
  x.Close(window);
  ASSERT_NE(WaitForWindow("Tollvane"), 0u);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(kExitMs), 0) << Log();
  ExpectValidRecordings();
}

// SIGTERM while the camera dialog is open (a double click on the example
// camera's row opened it) and another camera records.
TEST_F(ProgramExit, SigtermWhileTheCameraDialogIsOpenClosesTheRecording) {
  unsigned long window = 0;
  ASSERT_NO_FATAL_FAILURE(StartRecording(true, window));
  ASSERT_NE(OpenExampleCameraDialog(window), 0u);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(kExitMs), 0) << Log();
  ExpectValidRecordings();
  // The dialog was cancelled: the example camera is as it was.
  EXPECT_EQ(SavedCameraNames(), (std::vector<std::wstring>{L"Front", L"Lobby"}));
}

// The program with a camera dialog that, once confirmed, holds its close for
// a minute whoever asks (tollvane_deferred_close.cpp).
class ProgramExitHeldDialog : public ProgramExit {
 protected:
  ProgramExitHeldDialog() { program = "tollvane_deferred_close"; }
};

// Pictures of a real encoder (320x240, a key frame each second, 4 s looped).
const std::vector<testutil::TestAccessUnit>& Pictures() {
  static std::vector<testutil::TestAccessUnit> units;
  if (units.empty()) {
    testutil::Bytes stream;
    std::string error;
    EXPECT_TRUE(testutil::LoadTestStream(testutil::EncodeSpec(), stream, error)) << error;
    units = testutil::SplitAccessUnits(testutil::TestCodec::H264, stream);
  }
  return units;
}

// SIGTERM while a dialog refuses to close: the example camera renamed in its
// dialog and confirmed with OK, the dialog still holding its close. The exit
// waits a few seconds for it, then ends the program after its shutdown, and
// does not return into the camera command that waits for the dialog's
// answer: it would apply the edit to a camera whose recorder is gone (the
// sanitizer build reports a recorder made after the shutdown, and the edit
// reaches the settings file). The shutdown is what the process's end cannot
// do for it: the recorder stopped with its write queue written (the pictures
// of the last 1.5 s wait there) and its file closed and synced, and the
// settings written (the preview windows' places are saved only then).
TEST_F(ProgramExitHeldDialog, SigtermWhileAConfirmedDialogHoldsItsCloseEndsWithoutResumingItsCaller) {
  // A camera that counts the pictures it sends, over TCP so that none is
  // lost on the way; it starts with a key frame when it is played.
  testutil::ScriptedCamera counting;
  counting.describeAudio = false;
  counting.media.audio = false;
  counting.media.units = Pictures();
  ASSERT_FALSE(counting.media.units.empty());
  ASSERT_TRUE(counting.Start());
  // Front's preview window open from the start, where the last exit left it
  // (clear of the main window's rows).
  PreviewWindowState preview;
  preview.camera = L"Front";
  preview.left = 900;
  preview.top = 480;
  preview.width = 320;
  preview.height = 240;
  ASSERT_NO_FATAL_FAILURE(WriteSettings(counting.Url(), true, [&](AppSettings& s) {
    s.cameras[0].useTcp = true;
    s.previewWindows = {preview};
  }));
  unsigned long window = 0;
  ASSERT_NO_FATAL_FAILURE(LaunchRecording(window));
  unsigned long previewWindow = 0;
  ASSERT_TRUE(WaitUntil(10000, [&] { return (previewWindow = x.FindViewable(pid, "Front - Video")) != 0; }))
      << Log();

  const unsigned long dialog = OpenExampleCameraDialog(window);
  ASSERT_NE(dialog, 0u);
  // A new name, and an address in place of the example's placeholder
  // account (which OK refuses); then OK.
  Press(dialog, "ctrl+a");  // the name field has the focus
  Type("Hall");
  Press(dialog, "Tab");
  Press(dialog, "ctrl+a");
  Type("rtsp://hall@127.0.0.1:9/hall");
  Press(dialog, "Return");
  ASSERT_NE(WaitForWindow("Camera settings - finishing"), 0u) << "the confirmed dialog holds its close";
  ASSERT_EQ(SavedCameraNames(), (std::vector<std::wstring>{L"Front", L"Lobby"})) << "not applied yet";

  // The user moves the preview window.
  const testutil::CommandResult moved = testutil::RunCommand(
      {"env", "DISPLAY=" + display.name(), "xdotool", "windowmove", "--sync", std::to_string(previewWindow), "840",
       "430"},
      10);
  ASSERT_EQ(moved.exitCode, 0) << moved.output;
  int left = 0, top = 0, width = 0, height = 0;
  ASSERT_TRUE(WaitUntil(5000, [&] {
    return x.Geometry(previewWindow, left, top, width, height) && left == 840 && top == 430;
  })) << left << "," << top;

  kill(pid, SIGTERM);
  const Clock::time_point signalled = Clock::now();
  // The exit waits 4 s for the dialog. The camera stops 3 s after the
  // signal, so at the shutdown its last pictures still wait to be written:
  // in the write queue (1.5 s after they came) and in the file writer's
  // buffer (written at each key frame).
  std::this_thread::sleep_until(signalled + milliseconds(3000));
  counting.PauseVideo(true);
  std::this_thread::sleep_for(milliseconds(100));  // a picture on its way is sent whole
  const uint64_t sent = counting.videoFramesSent();
  ASSERT_TRUE(Running()) << "ended before the camera stopped\n" << Log();
  EXPECT_EQ(WaitExit(kExitMs), 0) << Log();
  ExpectValidRecordings();

  // Every picture the camera sent is in the file, the last ones too, and the
  // recorder reported the file closed (its data on disk).
  const std::vector<std::string> files = Recordings(sandbox.videos);
  ASSERT_EQ(files.size(), 1u);
  const testutil::TsCheckResult written = testutil::CheckTs(files[0], true);
  const testutil::TsStreamSummary* video = written.Stream("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->packets, static_cast<int64_t>(sent)) << "pictures in the file against pictures sent";
  EXPECT_NE(Log().find("Closed " + files[0] + " ("), std::string::npos) << Log();

  // The settings as the shutdown wrote them: the preview window where the
  // user left it; the camera command did not go on after the shutdown.
  const AppSettings saved = SavedSettings();
  ASSERT_EQ(saved.previewWindows.size(), 1u);
  EXPECT_EQ(saved.previewWindows[0].camera, L"Front");
  EXPECT_EQ(std::vector<int>({saved.previewWindows[0].left, saved.previewWindows[0].top,
                              saved.previewWindows[0].width, saved.previewWindows[0].height}),
            std::vector<int>({left, top, width, height}));
  EXPECT_EQ(SavedCameraNames(), (std::vector<std::wstring>{L"Front", L"Lobby"}))
      << "the camera command went on after the shutdown";
  EXPECT_FALSE(fs::exists(sandbox.runtime + "/Tollvane.SingleInstance.lock")) << "the next start is free";
}

}  // namespace
