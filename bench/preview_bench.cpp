// N live previews of one 1920x1080 25 fps H.264 camera in one process (each
// a view-only recorder with a preview sink on its hub, as N preview windows
// of N cameras are), at full rate and in low-load mode, beside N
// `ffmpeg -threads 1 -rtsp_transport tcp -i URL -pix_fmt bgra -f null -`
// decoding the same stream for the same time: CPU seconds, CPU per stream,
// pictures shown per second, and memory.
//
// Source: bench/recorder_bench_camera.py (shared 1080p25 H.264, 4 Mbit/s,
// a key frame every 2 s) on 127.0.0.1.
//
//   preview_bench [--seconds T] [--counts 1,4,16]
// Targets: full rate within 1.2 x ffmpeg's CPU, low load under 0.2 x.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/media_sink_hub.h"
#include "engine/recorder.h"
#include "preview/live_preview.h"
#include "bench/ffmpeg_runs.h"
#include "bench/process_usage.h"
#include "tests/support/gst_camera.h"

namespace {

using bench::SelfCpuSeconds;
using bench::StatusKb;
using bench::ResetPeakRss;

using std::chrono::seconds;

struct Result {
  double cpu = 0;
  double peakMb = 0;
  double shownFps = 0;  // per preview
  int failed = 0;
};

Result RunPreviews(const std::string& url, int count, int secondsToRun, bool lowLoad, int viewWidth,
                   int viewHeight) {
  Result r;
  std::vector<std::unique_ptr<rtsp::Recorder>> recorders;
  std::vector<std::shared_ptr<rtsp::LivePreview>> previews;
  for (int i = 0; i < count; ++i) {
    rtsp::CameraConfig c;
    c.name = L"CAM" + std::to_wstring(i + 1);
    c.url = url;
    c.useTcp = true;
    recorders.push_back(std::make_unique<rtsp::Recorder>(c, nullptr));
    auto preview = std::make_shared<rtsp::LivePreview>();
    preview->SetViewSize(viewWidth, viewHeight);
    preview->SetLowLoad(lowLoad);
    preview->SetAudioEnabled(false);
    previews.push_back(preview);
  }
  const long idleKb = StatusKb("VmRSS");
  ResetPeakRss();
  for (int i = 0; i < count; ++i) {
    previews[i]->Start(nullptr, true);
    recorders[i]->Hub()->AddSink(previews[i]);
    recorders[i]->Start(false);
  }
  // Measured after the sessions started and the first key frames came.
  std::this_thread::sleep_for(seconds(3));
  const double cpu0 = SelfCpuSeconds();
  // The rate is read every 100 ms and averaged over the run: each reading
  // covers the last second only, and in low-load mode (a key frame every
  // 2 s) a single reading at the end can land between two pictures.
  int readings = 0;
  double fpsSum = 0;
  for (int k = 0; k < secondsToRun * 10; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto& p : previews) fpsSum += p->GetStats().shownFps;
    ++readings;
  }
  r.cpu = SelfCpuSeconds() - cpu0;
  if (readings > 0) r.shownFps = fpsSum / readings / count;
  for (auto& p : previews) {
    if (p->GetStats().state != 2) ++r.failed;
  }
  r.peakMb = static_cast<double>(StatusKb("VmHWM") - idleKb) / 1024.0;
  for (int i = 0; i < count; ++i) recorders[i]->RequestStop();
  for (int i = 0; i < count; ++i) {
    recorders[i]->Hub()->RemoveSink(previews[i]);
    previews[i]->Stop();
    recorders[i]->Stop();
  }
  return r;
}

Result RunFfmpeg(const std::string& url, int count, int secondsToRun) {
  Result r;
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    pids.push_back(bench::StartQuiet({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-rtsp_transport",
                                      "tcp", "-i", url, "-pix_fmt", "bgra", "-f", "null", "-"}));
  }
  // The same 3 s start as the previews are given, counted in: ffmpeg's
  // figure is reduced by the share of that start below.
  std::this_thread::sleep_for(seconds(3 + secondsToRun));
  const bench::ChildrenUsage usage = bench::InterruptAndCollect(pids);
  r.failed = usage.failed;
  r.cpu = usage.cpu * secondsToRun / (3 + secondsToRun);
  r.peakMb = usage.peakKb / 1024.0;
  return r;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  int secondsToRun = 10;
  std::vector<int> counts = {1, 4, 16};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) secondsToRun = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--counts") == 0) {
      counts.clear();
      std::stringstream list(argv[i + 1]);
      std::string item;
      while (std::getline(list, item, ',')) counts.push_back(std::atoi(item.c_str()));
    }
  }
  signal(SIGPIPE, SIG_IGN);
  testutil::GstCamera camera("bench/recorder_bench_camera.py", {});
  if (!camera.Start()) {
    std::fprintf(stderr, "camera did not start:\n%s\n", camera.Log().c_str());
    return 1;
  }
  const std::string url = camera.Url();
  std::printf("camera: 1920x1080 25 fps H.264 4 Mbit/s, %d s measured per run, load average %.1f on %u cores\n",
              secondsToRun, LoadAverage(), std::thread::hardware_concurrency());
  for (int n : counts) {
    const Result full = RunPreviews(url, n, secondsToRun, false, 1920, 1080);
    const Result small = RunPreviews(url, n, secondsToRun, false, 800, 450);
    const Result low = RunPreviews(url, n, secondsToRun, true, 800, 450);
    const Result ff = RunFfmpeg(url, n, secondsToRun);
    std::printf("N=%d (load %.1f)\n", n, LoadAverage());
    std::printf("  ffmpeg decode to bgra:          cpu %6.2f s (%.3f per stream per s), memory %7.1f MB%s\n", ff.cpu,
                ff.cpu / n / secondsToRun, ff.peakMb, ff.failed ? " (some failed)" : "");
    auto line = [&](const char* what, const Result& r) {
      std::printf("  %-31s cpu %6.2f s (%.3f per stream per s, %.2f x ffmpeg), +%.1f MB, %.1f pictures/s%s\n", what,
                  r.cpu, r.cpu / n / secondsToRun, ff.cpu > 0 ? r.cpu / ff.cpu : 0.0, r.peakMb, r.shownFps,
                  r.failed ? " (some not playing)" : "");
    };
    line("preview full rate, 1920x1080:", full);
    line("preview full rate, 800x450:", small);
    line("preview low load, 800x450:", low);
  }
  return 0;
}
