// N rtsp::Recorder objects in one process recording one shared camera stream
// for T seconds, beside N `ffmpeg -c copy -f segment` processes recording the
// same stream for the same time, all splitting files on the clock every 10 s
// (every camera at the same second): CPU seconds, peak memory, bytes and files
// written, access units, lost packets, the longest receive-loop pass, the CPU
// ratio per recorded stream, and how soon each camera's first file opened.
//
// Source: one gst-rtsp-server (bench/recorder_bench_camera.py) with a shared
// 1920x1080 H.264 stream at 4 Mbit/s CBR on 127.0.0.1.
//
//   recorder_bench [--cameras N] [--seconds T] [--tcp-only] [--busy] [--no-ffmpeg]
// Our recorders run over TCP like ffmpeg, then once more over UDP.
// --busy starts one busy loop per core first (child processes that end with
// the benchmark), as other programs keep a user's machine busy; the camera
// runs beside them too. --no-ffmpeg leaves the ffmpeg run out.
// Targets at N = 128: no lost packet over TCP and UDP, the longest pass under
// 50 ms (at the splits), CPU per stream at most 0.25 x ffmpeg's, under 8 MB
// per camera, the first file within 2 s of the first picture.
//
// The first file's time is its creation time on disk (the file system's
// birth time), the first picture's the moment the recorder's hub handed it
// on, both on the wall clock; it takes nothing from the recorder's status but
// its hub, so the same file builds against older recorders for a side by side
// run. The stream has a key frame every 2 s and a file starts at one, so the
// time from each camera's first key frame is given too.
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

#include "engine/media_sink.h"
#include "engine/media_sink_hub.h"
#include "engine/recorder.h"
#include "foundation/text.h"
#include "bench/ffmpeg_runs.h"
#include "bench/process_usage.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"

namespace {

using bench::SelfCpuSeconds;
using bench::StatusKb;
using bench::ResetPeakRss;

using std::chrono::seconds;

uint64_t FolderBytes(const std::string& folder) {
  uint64_t total = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

int64_t WallUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Notes when a camera's first picture and first key frame reached its hub.
class FirstPictures : public rtsp::MediaSink {
 public:
  void OnStreamStart(const rtsp::StreamInfo&) override {}
  void OnVideo(const uint8_t*, size_t, bool keyFrame, bool, int64_t) override {
    if (keyUs_.load(std::memory_order_relaxed) != 0) return;
    const int64_t now = WallUs();
    int64_t none = 0;
    firstUs_.compare_exchange_strong(none, now);
    if (keyFrame) keyUs_.store(now);
  }
  void OnAudio(const uint8_t*, size_t, int64_t) override {}
  void OnStreamEnd() override {}

  int64_t firstUs() const { return firstUs_.load(); }  // 0: none yet
  int64_t keyUs() const { return keyUs_.load(); }

 private:
  std::atomic<int64_t> firstUs_{0};
  std::atomic<int64_t> keyUs_{0};
};

// The birth time of the folder's oldest file on the wall clock, 0 when it
// holds none or the file system keeps no birth times.
int64_t FirstFileBornUs(const std::string& folder) {
  int64_t first = 0;
  std::error_code error;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (!e.is_regular_file()) continue;
    struct statx st {};
    if (statx(AT_FDCWD, e.path().c_str(), 0, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME)) {
      continue;
    }
    const int64_t born = int64_t(st.stx_btime.tv_sec) * 1000000 + st.stx_btime.tv_nsec / 1000;
    if (first == 0 || born < first) first = born;
  }
  return first;
}

// Seconds from each camera's first picture (or key frame) to its first file.
struct FirstFileDelays {
  std::vector<double> afterPicture;
  std::vector<double> afterKeyFrame;
  int withoutFile = 0;  // cameras with a picture but no file (or no birth time)
};

struct OwnResult {
  double cpu = 0;
  double peakMb = 0;      // peak RSS above the idle process
  int64_t bytes = 0;
  int64_t accessUnits = 0;
  int64_t lost = 0;
  int notStreaming = 0;
  int64_t longestPassUs = 0;  // over all cameras
  int64_t longestPassCpuUs = 0;
  size_t files = 0;
  FirstFileDelays firstFile;
};

constexpr int kSegmentSeconds = 10;

size_t FileCount(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) ++n;
  }
  return n;
}

OwnResult RunRecorders(const std::string& url, int cameras, int secondsToRun, bool udp,
                       const std::string& folder) {
  OwnResult r;
  std::vector<std::unique_ptr<rtsp::Recorder>> recorders;
  std::vector<std::shared_ptr<FirstPictures>> firsts;
  for (int i = 0; i < cameras; ++i) {
    rtsp::CameraConfig c;
    c.name = L"CAM" + std::to_wstring(i + 1);
    c.url = url;
    c.useTcp = !udp;
    c.output = rtsp::Utf8ToWide(folder) + L"/cam" + std::to_wstring(i + 1) + L"/%Y%m%d_%H%M%S.ts";
    c.segmentTimeSec = kSegmentSeconds;
    c.segmentAtClockTime = true;
    recorders.push_back(std::make_unique<rtsp::Recorder>(c, nullptr));
    firsts.push_back(std::make_shared<FirstPictures>());
    recorders.back()->Hub()->AddSink(firsts.back());
  }
  const long idleKb = StatusKb("VmRSS");
  ResetPeakRss();
  const double cpu0 = SelfCpuSeconds();
  for (auto& rec : recorders) rec->Start(true);
  std::this_thread::sleep_for(seconds(secondsToRun));
  for (auto& rec : recorders) rec->RequestStop();  // all at once, then join
  for (auto& rec : recorders) rec->Stop();
  r.cpu = SelfCpuSeconds() - cpu0;
  r.peakMb = static_cast<double>(StatusKb("VmHWM") - idleKb) / 1024.0;
  for (auto& rec : recorders) {
    const rtsp::RecorderStatus s = rec->GetStatus();
    r.bytes += s.stats.fileBytes;
    r.accessUnits += s.stats.accessUnits;
    r.lost += s.stats.lostPackets;
    if (s.reconnects != 0 || !s.lastError.empty()) ++r.notStreaming;
    r.longestPassUs = std::max(r.longestPassUs, s.stats.longestPassUs);
    r.longestPassCpuUs = std::max(r.longestPassCpuUs, s.stats.longestPassCpuUs);
  }
  r.files = FileCount(folder);
  for (int i = 0; i < cameras; ++i) {
    const int64_t pictureUs = firsts[size_t(i)]->firstUs();
    if (pictureUs == 0) continue;
    const int64_t fileUs = FirstFileBornUs(folder + "/cam" + std::to_string(i + 1));
    if (fileUs == 0) {
      ++r.firstFile.withoutFile;
      continue;
    }
    r.firstFile.afterPicture.push_back(static_cast<double>(fileUs - pictureUs) / 1e6);
    if (firsts[size_t(i)]->keyUs() != 0) {
      r.firstFile.afterKeyFrame.push_back(static_cast<double>(fileUs - firsts[size_t(i)]->keyUs()) / 1e6);
    }
  }
  return r;
}

struct FfmpegResult {
  double cpu = 0;
  double peakMbPerProcess = 0;
  int64_t bytes = 0;
  int failed = 0;
  size_t files = 0;
};

FfmpegResult RunFfmpeg(const std::string& url, int cameras, int secondsToRun,
                       const std::string& folder) {
  FfmpegResult r;
  std::vector<pid_t> pids;
  for (int i = 0; i < cameras; ++i) {
    const std::string out = folder + "/ff" + std::to_string(i + 1) + "_%03d.ts";
    pids.push_back(bench::StartQuiet({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", url,
                                      "-c", "copy", "-f", "segment", "-segment_format", "mpegts", "-segment_time",
                                      std::to_string(kSegmentSeconds), "-segment_atclocktime", "1", out}));
  }
  std::this_thread::sleep_for(seconds(secondsToRun));
  const bench::ChildrenUsage usage = bench::InterruptAndCollect(pids);
  r.cpu = usage.cpu;
  r.failed = usage.failed;
  r.peakMbPerProcess = usage.peakKb / 1024.0 / cameras;
  r.bytes = static_cast<int64_t>(FolderBytes(folder));
  r.files = FileCount(folder);
  return r;
}

std::string Spread(std::vector<double> values) {
  if (values.empty()) return "none";
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  char text[96];
  std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f s", values.front(), median, values.back());
  return text;
}

void PrintOwn(const char* transport, const OwnResult& r, int cameras) {
  std::printf("tollvane (%s): cpu %.2f s (%.3f s per stream), peak memory +%.1f MB (%.2f MB per camera),\n"
              "                written %.1f MB in %zu files, access units %lld, lost packets %lld,\n"
              "                sessions with errors %d, longest receive-loop pass %.1f ms (target < 50),\n"
              "                longest CPU time of one pass %.1f ms\n",
              transport, r.cpu, r.cpu / cameras, r.peakMb, r.peakMb / cameras,
              static_cast<double>(r.bytes) / 1048576.0, r.files, static_cast<long long>(r.accessUnits),
              static_cast<long long>(r.lost), r.notStreaming, static_cast<double>(r.longestPassUs) / 1000.0,
              static_cast<double>(r.longestPassCpuUs) / 1000.0);
  std::printf("                first file after the camera's first picture (min / median / max):\n"
              "                %s (target <= 2 s), after its first key frame %s;\n"
              "                %zu cameras measured, %d with a picture but no file\n",
              Spread(r.firstFile.afterPicture).c_str(), Spread(r.firstFile.afterKeyFrame).c_str(),
              r.firstFile.afterPicture.size(), r.firstFile.withoutFile);
}

void PrintFfmpeg(const OwnResult& own, const FfmpegResult& ff, int cameras) {
  std::printf("ffmpeg   (TCP): cpu %.2f s (%.3f s per stream), peak memory %.1f MB per process,\n"
              "                written %.1f MB in %zu files, processes failed %d\n",
              ff.cpu, ff.cpu / cameras, ff.peakMbPerProcess, static_cast<double>(ff.bytes) / 1048576.0,
              ff.files, ff.failed);
  const double ratio = ff.cpu > 0 ? own.cpu / ff.cpu : 0;
  // ffmpeg spends its first seconds probing the stream before it writes, so
  // the CPU per megabyte written is given too.
  const double ownPerMb = own.bytes > 0 ? own.cpu / (static_cast<double>(own.bytes) / 1048576.0) : 0;
  const double ffPerMb = ff.bytes > 0 ? ff.cpu / (static_cast<double>(ff.bytes) / 1048576.0) : 0;
  std::printf("ratio: CPU per recorded stream %.2f x ffmpeg's (target <= 0.25); per MB written %.2f x "
              "(%.4f s vs %.4f s); memory per camera %.2f MB (target < 8)\n",
              ratio, ffPerMb > 0 ? ownPerMb / ffPerMb : 0, ownPerMb, ffPerMb, own.peakMb / cameras);
}

// One busy loop per core, as other programs keep a user's machine busy. Each
// is a child that the kernel ends with the benchmark, however it ends.
class BusyLoops {
 public:
  BusyLoops() {
    const pid_t parent = getpid();
    const long cores = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
    for (long i = 0; i < cores; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);  // the benchmark ended before the line above
        for (volatile uint64_t n = 0;;) n = n + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace

int main(int argc, char** argv) {
  int cameras = 128;
  int secondsToRun = 30;
  bool alsoUdp = true;
  bool busy = false;
  bool withFfmpeg = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cameras" && i + 1 < argc) cameras = std::atoi(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc) secondsToRun = std::atoi(argv[++i]);
    else if (a == "--tcp-only") alsoUdp = false;
    else if (a == "--busy") busy = true;
    else if (a == "--no-ffmpeg") withFfmpeg = false;
    else {
      std::fprintf(stderr, "usage: %s [--cameras N] [--seconds T] [--tcp-only] [--busy] [--no-ffmpeg]\n",
                   argv[0]);
      return 2;
    }
  }
  if (withFfmpeg && !testutil::HaveProgram("ffmpeg")) {
    std::fprintf(stderr, "ffmpeg is missing\n");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  // Before any thread: a forked child only spins.
  std::unique_ptr<BusyLoops> loops;
  if (busy) loops = std::make_unique<BusyLoops>();
  testutil::GstCamera camera("bench/recorder_bench_camera.py", {});
  if (!camera.Start()) {
    std::fprintf(stderr, "the camera did not start:\n%s\n", camera.Log().c_str());
    return 1;
  }
  std::this_thread::sleep_for(seconds(2));  // the shared pipeline warms up with a first client
  std::printf("source: gst-rtsp-server, shared 1920x1080 H.264 at ~4 Mbit/s, %s\n", camera.Url().c_str());
  std::printf("%d cameras, %d s each run, files split on the clock every %d s", cameras,
              secondsToRun, kSegmentSeconds);
  if (loops) std::printf(", beside %zu busy loops (one per core)", loops->count());
  std::printf("\n\n");

  testutil::TempDir ownDir, ffDir, udpDir;
  const OwnResult own = RunRecorders(camera.Url(), cameras, secondsToRun, false, ownDir.path());
  PrintOwn("TCP", own, cameras);
  FfmpegResult ff;
  if (withFfmpeg) {
    ff = RunFfmpeg(camera.Url(), cameras, secondsToRun, ffDir.path());
    PrintFfmpeg(own, ff, cameras);
  }
  if (alsoUdp) {
    const OwnResult udp = RunRecorders(camera.Url(), cameras, secondsToRun, true, udpDir.path());
    PrintOwn("UDP", udp, cameras);
    if (withFfmpeg) {
      std::printf("ratio (UDP): CPU per recorded stream %.2f x ffmpeg's over TCP\n",
                  ff.cpu > 0 ? udp.cpu / ff.cpu : 0);
    }
  }
  return 0;
}
