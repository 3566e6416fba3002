// Recording a camera that sends G.711 audio: N rtsp::Recorder objects in one
// process (audio converted to AAC-LC 48000 Hz 96 kbit/s, then once more with
// audio off) beside N ffmpeg processes recording the same stream with
//   ffmpeg -rtsp_transport tcp -i URL -c:v copy -c:a aac -ar 48000 -b:a 96k
// (the same output rate and bit rate as ours) and with plain -c:a aac (which
// keeps the camera's 8000 Hz). CPU seconds per camera-second of recording.
//
// Source: tests/integration/rtsp_camera.py, one shared 1280x720 H.264 stream
// at 2 Mbit/s with PCMA 8000 Hz mono (a 440 Hz tone), on 127.0.0.1.
//
//   recorder_audio_bench [--cameras N] [--seconds T]
// Target: ours at most 1.0 x ffmpeg's CPU per camera (aim 0.5 x).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/recorder.h"
#include "foundation/text.h"
#include "bench/ffmpeg_runs.h"
#include "bench/process_usage.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"

namespace {

using bench::SelfCpuSeconds;

using std::chrono::seconds;

struct Result {
  double cpu = 0;
  int64_t bytes = 0;
  int64_t audioFrames = 0;
  int failed = 0;
};

Result RunRecorders(const std::string& url, int cameras, int secondsToRun, bool audio, const std::string& folder) {
  Result r;
  std::vector<std::unique_ptr<rtsp::Recorder>> recorders;
  for (int i = 0; i < cameras; ++i) {
    rtsp::CameraConfig c;
    c.name = L"CAM" + std::to_wstring(i + 1);
    c.url = url;
    c.useTcp = true;
    c.recordAudio = audio;
    c.audioBitrateKbps = 96;
    c.output = rtsp::Utf8ToWide(folder) + L"/cam" + std::to_wstring(i + 1) + L"/%Y%m%d_%H%M%S.ts";
    c.segmentTimeSec = 3600;
    c.segmentAtClockTime = false;
    recorders.push_back(std::make_unique<rtsp::Recorder>(c, nullptr));
  }
  const double cpu0 = SelfCpuSeconds();
  for (auto& rec : recorders) rec->Start(true);
  std::this_thread::sleep_for(seconds(secondsToRun));
  for (auto& rec : recorders) rec->RequestStop();
  for (auto& rec : recorders) rec->Stop();
  r.cpu = SelfCpuSeconds() - cpu0;
  for (auto& rec : recorders) {
    const rtsp::RecorderStatus s = rec->GetStatus();
    r.bytes += s.stats.fileBytes;
    r.audioFrames += s.stats.aacFrames;
    if (s.reconnects != 0 || !s.lastError.empty()) {
      if (r.failed++ == 0) std::fprintf(stderr, "a recorder: %s\n", s.lastError.c_str());
    }
  }
  return r;
}

Result RunFfmpeg(const std::string& url, int cameras, int secondsToRun, bool sameRate, const std::string& folder) {
  Result r;
  std::vector<pid_t> pids;
  for (int i = 0; i < cameras; ++i) {
    const std::string out = folder + "/ff" + std::to_string(i + 1) + (sameRate ? "_48k" : "_8k") + ".ts";
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-y", "-v", "error", "-rtsp_transport", "tcp", "-i", url,
                                     "-c:v", "copy", "-c:a", "aac"};
    if (sameRate) args.insert(args.end(), {"-ar", "48000", "-b:a", "96k"});
    args.insert(args.end(), {"-f", "mpegts", out});
    pids.push_back(bench::StartQuiet(std::move(args), true));
  }
  std::this_thread::sleep_for(seconds(secondsToRun));
  const bench::ChildrenUsage usage = bench::InterruptAndCollect(pids);
  r.cpu = usage.cpu;
  r.failed = usage.failed;
  return r;
}

double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int cameras = 4;
  int secondsToRun = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cameras" && i + 1 < argc) cameras = std::atoi(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc) secondsToRun = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--cameras N] [--seconds T]\n", argv[0]);
      return 2;
    }
  }
  if (!testutil::HaveProgram("ffmpeg")) {
    std::fprintf(stderr, "ffmpeg is missing\n");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics at close
  testutil::GstCamera camera("rtsp_camera.py", {"--audio", "pcma", "--size", "640x360", "--fps", "25",
                                                "--bitrate", "1000", "--gop", "50", "--transport", "tcp"});
  if (!camera.Start()) {
    std::fprintf(stderr, "the camera did not start:\n%s\n", camera.Log().c_str());
    return 1;
  }
  // One client holds the shared pipeline prepared for the whole run, so the
  // cameras under test only join it (a busy machine otherwise times out
  // several DESCRIBEs that all wait for the pipeline to start).
  testutil::Peer holder;
  if (!holder.Start({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", camera.Url(), "-c", "copy",
                     "-f", "null", "-"})) {
    std::fprintf(stderr, "the holding client did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(seconds(4));
  std::printf("source: gst-rtsp-server, shared 640x360 H.264 ~1 Mbit/s + PCMA 8000 Hz mono, %s\n",
              camera.Url().c_str());
  std::printf("%d cameras, %d s each run, load average %.1f at the start\n", cameras, secondsToRun, LoadAverage());

  testutil::TempDir ownDir, quietDir, ffDir, ff8Dir;
  // A run in which a client failed (the test server refuses a DESCRIBE now
  // and then on a busy machine) is repeated, up to three times.
  auto attempts = [](const std::function<Result()>& run) {
    Result r = run();
    for (int i = 1; i < 3 && r.failed > 0; ++i) r = run();
    return r;
  };
  const std::string url = camera.Url();
  const Result own = attempts([&] { return RunRecorders(url, cameras, secondsToRun, true, ownDir.path()); });
  const Result quiet = attempts([&] { return RunRecorders(url, cameras, secondsToRun, false, quietDir.path()); });
  const Result ff = attempts([&] { return RunFfmpeg(url, cameras, secondsToRun, true, ffDir.path()); });
  const Result ff8 = attempts([&] { return RunFfmpeg(url, cameras, secondsToRun, false, ff8Dir.path()); });

  const double cameraSeconds = static_cast<double>(cameras) * secondsToRun;
  auto perCamera = [&](const Result& r) { return r.cpu * 1000 / cameraSeconds; };
  std::printf("  tollvane, PCMA -> AAC 48000 Hz 96 kbit/s : %6.2f ms CPU per camera-second (%lld AAC frames, "
              "written %.1f MB, sessions with errors %d)\n",
              perCamera(own), static_cast<long long>(own.audioFrames), own.bytes / 1048576.0, own.failed);
  std::printf("  tollvane, audio off                      : %6.2f ms CPU per camera-second (sessions with errors %d)\n",
              perCamera(quiet), quiet.failed);
  std::printf("  ffmpeg -c:v copy -c:a aac -ar 48000 -b:a 96k: %6.2f ms CPU per camera-second (failed %d)\n",
              perCamera(ff), ff.failed);
  std::printf("  ffmpeg -c:v copy -c:a aac (8000 Hz out)  : %6.2f ms CPU per camera-second (failed %d)\n",
              perCamera(ff8), ff8.failed);
  std::printf("ratio: %.2f x ffmpeg at the same output rate and bit rate, %.2f x plain -c:a aac "
              "(target <= 1.0, aim 0.5); load average %.1f at the end\n",
              ff.cpu > 0 ? own.cpu / ff.cpu : 0, ff8.cpu > 0 ? own.cpu / ff8.cpu : 0, LoadAverage());
  return own.failed == 0 && quiet.failed == 0 && ff.failed == 0 && ff8.failed == 0 ? 0 : 1;
}
