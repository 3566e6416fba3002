// Cost of turning G.711 A-law camera audio into ADTS AAC, per second of
// input on one core, beside ffmpeg's cost for the same input at the same
// output rate and bit rate:
//   ffmpeg -f alaw -ar 8000 -i IN -c:a aac -ar 48000 -b:a 96k OUT.aac
// Three kinds of sound: a tone, noise, and short beeps with silence between
// them. Both run pinned to one CPU; ours is the thread's CPU time for pushing
// every 20 ms packet and the final flush, ffmpeg's the child's user + system
// time (its start-up included, as a user running the command would pay it).
//   aac_transcode_bench KIND [ROUNDS]   only ours for tone, noise or beeps (for a profiler)
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/audio_transcoder.h"
#include "tests/support/process.h"

extern char** environ;

namespace {

constexpr int kSeconds = 60;
constexpr int kRounds = 5;

struct Kind {
  const char* name;
  const char* what;
  std::string source;  // an ffmpeg lavfi source of kSeconds at 8000 Hz
};

std::vector<Kind> Kinds() {
  const std::string d = ":s=8000:d=" + std::to_string(kSeconds);
  return {
      {"tone", "1 kHz tone at -12 dBFS", "aevalsrc=0.25*sin(2*PI*1000*t)" + d},
      {"noise", "white noise at -16 dBFS RMS", "anoisesrc=c=white:r=8000:a=0.3:seed=7:d=" + std::to_string(kSeconds)},
      // 100 ms beeps once a second; the rest is digital silence.
      {"beeps", "100 ms beeps each second, silence between",
       "aevalsrc=0.3*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,0.1)" + d},
  };
}

double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Runs argv and returns the child's CPU seconds (user + system), -1 on failure.
double ChildCpuSeconds(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// One full transcode of the input; returns CPU seconds and the output size.
double TranscodeOnce(const std::string& alaw, size_t& outBytes, size_t& outFrames) {
  rtsp::SdpMedia media;
  media.media = "audio";
  media.payloadType = 8;
  media.encoding = "PCMA";
  media.clockRate = 8000;
  media.channels = 1;
  rtsp::AudioTranscoder t;
  std::string error;
  if (!t.Open(media, 96, error)) {
    fprintf(stderr, "open failed: %s\n", error.c_str());
    return -1;
  }
  std::vector<rtsp::AudioFrame> out;
  out.reserve(64);
  outBytes = 0;
  outFrames = 0;
  const auto* data = reinterpret_cast<const uint8_t*>(alaw.data());
  const double start = ThreadCpuSeconds();
  for (size_t pos = 0; pos + 160 <= alaw.size(); pos += 160) {
    out.clear();
    if (!t.Push(data + pos, 160, static_cast<int64_t>(pos), false, false, out, error)) return -1;
    for (const auto& f : out) outBytes += f.bytes.size();
    outFrames += out.size();
  }
  out.clear();
  if (!t.Flush(out, error)) return -1;
  const double cpu = ThreadCpuSeconds() - start;
  for (const auto& f : out) outBytes += f.bytes.size();
  outFrames += out.size();
  return cpu;
}

bool MakeInput(const Kind& kind, const std::string& path) {
  const auto made = testutil::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", kind.source,
                                          "-f", "alaw", "-ar", "8000", "-ac", "1", path});
  if (made.exitCode != 0) fprintf(stderr, "cannot make the %s input: %s\n", kind.name, made.output.c_str());
  return made.exitCode == 0;
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics at close
  // One core for us and for ffmpeg (children inherit the mask).
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);

  testutil::TempDir dir;
  const char* only = argc > 1 ? argv[1] : nullptr;
  if (!only) {
    printf("aac_transcode: %d s of G.711 A-law 8000 Hz mono per kind -> AAC-LC 48000 Hz 96 kbit/s, best of %d, "
           "one core\n",
           kSeconds, kRounds);
    printf("  %-6s %-44s %12s %12s %7s %10s\n", "kind", "input", "ours ms/s", "ffmpeg ms/s", "ratio", "ours kbit/s");
  }
  for (const Kind& kind : Kinds()) {
    if (only && strcmp(only, kind.name) != 0) continue;
    const std::string in = dir.File(std::string(kind.name) + ".alaw");
    if (!MakeInput(kind, in)) return 1;
    const std::string alaw = testutil::ReadFile(in);
    const double inputSeconds = alaw.size() / 8000.0;
    size_t outBytes = 0, outFrames = 0;
    if (only) {
      double best = 1e9;
      for (int round = 0; round < (argc > 2 ? atoi(argv[2]) : 20); ++round) best = std::min(best, TranscodeOnce(alaw, outBytes, outFrames));
      printf("%s: %.3f ms CPU per second of input, %.1f kbit/s\n", kind.name, best * 1000 / inputSeconds, outBytes * 8 / 1000.0 / inputSeconds);
      continue;
    }
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      const double cpu = TranscodeOnce(alaw, outBytes, outFrames);
      if (cpu < 0) return 1;
      ours = std::min(ours, cpu);
      const double child =
          ChildCpuSeconds({"ffmpeg", "-nostdin", "-y", "-f", "alaw", "-ar", "8000", "-i", in, "-c:a", "aac", "-ar",
                           "48000", "-b:a", "96k", "-f", "adts", dir.File("ffmpeg.aac")});
      if (child < 0) {
        fprintf(stderr, "ffmpeg failed\n");
        return 1;
      }
      theirs = std::min(theirs, child);
    }
    const double oursMs = ours * 1000 / inputSeconds;
    const double theirsMs = theirs * 1000 / inputSeconds;
    printf("  %-6s %-44s %12.3f %12.3f %7.2f %10.1f\n", kind.name, kind.what, oursMs, theirsMs, oursMs / theirsMs,
           outBytes * 8 / 1000.0 / inputSeconds);
  }
  if (!only) printf("  target: ours <= ffmpeg for every kind\n");
  return 0;
}
