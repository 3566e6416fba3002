// The whole program's cost with N cameras recording: the main window
// (offscreen) with N cameras recording one shared camera stream for T
// seconds, beside N bare rtsp::Recorder objects recording the same stream for
// the same time in the same process (the recorder benchmark's set-up). Prints
// the process CPU of both runs and the share the window adds (target: under
// 10 %), the GUI thread's CPU and the 500 ms tick's wall time, and resident
// memory.
//
//   program_bench [--cameras N] [--seconds T]
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/tollvane_dlg.h"
#include "engine/recorder.h"
#include "foundation/text.h"
#include "bench/process_usage.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"
#include "tests/support/user_env.h"

namespace {

using bench::SelfCpuSeconds;
using bench::StatusKb;

using std::chrono::seconds;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

rtsp::CameraConfig Camera(int i, const std::string& url, const std::string& folder) {
  rtsp::CameraConfig c;
  c.name = L"CAM" + std::to_wstring(i + 1);
  c.url = url;
  c.useTcp = true;
  c.output = rtsp::Utf8ToWide(folder) + L"/cam" + std::to_wstring(i + 1) + L"/%Y%m%d_%H%M%S.ts";
  c.segmentTimeSec = 10;
  c.segmentAtClockTime = true;
  c.notifyEvents = false;
  return c;
}

struct Figures {
  double cpu = 0;
  long rssMb = 0;
  int recording = 0;
};

Figures RunBare(const std::string& url, int cameras, int secondsToRun, const std::string& folder) {
  std::vector<std::unique_ptr<rtsp::Recorder>> recorders;
  for (int i = 0; i < cameras; ++i)
    recorders.push_back(std::make_unique<rtsp::Recorder>(Camera(i, url, folder), nullptr));
  Figures f;
  const double cpu0 = SelfCpuSeconds();
  for (auto& r : recorders) r->Start(true);
  std::this_thread::sleep_for(seconds(secondsToRun));
  for (auto& r : recorders) f.recording += r->GetStatus().state == rtsp::RecorderState::Streaming;
  f.rssMb = StatusKb("VmRSS") / 1024;
  for (auto& r : recorders) r->RequestStop();
  for (auto& r : recorders) r->Stop();
  f.cpu = SelfCpuSeconds() - cpu0;
  return f;
}

struct WindowFigures : Figures {
  double guiCpu = 0;
  CTollvaneDlg::TickCost ticks;
};

WindowFigures RunWindow(const std::string& url, int cameras, int secondsToRun,
                        const std::string& folder, const std::string& settingsFolder) {
  AppSettings s;
  s.autoStart = true;
  for (int i = 0; i < cameras; ++i) s.cameras.push_back(Camera(i, url, folder));
  std::string error;
  if (!s.Save(rtsp::Utf8ToWide(settingsFolder + "Tollvane.ini"), error)) {
    std::fprintf(stderr, "settings: %s\n", error.c_str());
    std::exit(1);
  }
  WindowFigures f;
  const double cpu0 = SelfCpuSeconds();
  const double gui0 = ThreadCpuSeconds();
  {
    CTollvaneDlg dlg;
    dlg.SetSettingsFolderForTesting(rtsp::Utf8ToWide(settingsFolder));
    dlg.OnInitDialog();
    dlg.show();
    // The program's own event loop for the run (a processEvents loop would spin).
    QEventLoop loop;
    QTimer::singleShot(secondsToRun * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    f.recording = dlg.RecordingCount();
    f.rssMb = StatusKb("VmRSS") / 1024;
    f.ticks = dlg.TickCosts();
    dlg.Shutdown();
  }
  f.guiCpu = ThreadCpuSeconds() - gui0;
  f.cpu = SelfCpuSeconds() - cpu0;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int cameras = 64;
  int secondsToRun = 30;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cameras" && i + 1 < argc) cameras = std::atoi(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc) secondsToRun = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--cameras N] [--seconds T]\n", argv[0]);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testutil::ScopedUserEnvironment user;
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  ApplyUiLanguage(rtsp::kLangEnglish);

  testutil::GstCamera camera("bench/recorder_bench_camera.py", {});
  if (!camera.Start()) {
    std::fprintf(stderr, "the camera did not start:\n%s\n", camera.Log().c_str());
    return 1;
  }
  std::this_thread::sleep_for(seconds(2));
  std::printf("source: gst-rtsp-server, shared 1920x1080 H.264 at ~4 Mbit/s, %s\n", camera.Url().c_str());
  std::printf("%d cameras over TCP, %d s each run, files split on the clock every 10 s\n\n", cameras,
              secondsToRun);

  testutil::TempDir bareDir, windowDir, settingsDir;
  const Figures bare = RunBare(camera.Url(), cameras, secondsToRun, bareDir.path());
  const WindowFigures window =
      RunWindow(camera.Url(), cameras, secondsToRun, windowDir.path(), settingsDir.path() + "/");

  std::printf("recorders alone : cpu %.2f s, %d of %d streaming at the end, RSS %ld MB\n", bare.cpu,
              bare.recording, cameras, bare.rssMb);
  std::printf("program (window): cpu %.2f s, %d of %d recording at the end, RSS %ld MB\n", window.cpu,
              window.recording, cameras, window.rssMb);
  std::printf("window adds     : %+.1f %% CPU (target < 10 %%)\n",
              bare.cpu > 0 ? (window.cpu - bare.cpu) / bare.cpu * 100.0 : 0.0);
  const double ticks = window.ticks.ticks > 0 ? static_cast<double>(window.ticks.ticks) : 1.0;
  std::printf("GUI thread      : cpu %.3f s over the run (%.2f ms per 500 ms tick, start-up and "
              "shutdown included); tick work %.2f ms on average, longest %.2f ms, %lld ticks\n",
              window.guiCpu, window.guiCpu * 1000.0 / ticks,
              static_cast<double>(window.ticks.totalUs) / 1000.0 / ticks,
              static_cast<double>(window.ticks.longestUs) / 1000.0,
              static_cast<long long>(window.ticks.ticks));
  return 0;
}
