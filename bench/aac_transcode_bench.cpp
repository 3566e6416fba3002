// Cost of turning G.711 A-law camera audio into ADTS AAC, per channel-second
// of input on one core, beside ffmpeg's cost for the same input:
//   ffmpeg -f alaw -ar 8000 -i IN -c:a aac OUT
// Both run pinned to one CPU; ours is the thread's CPU time for pushing every
// 20 ms packet and the final flush, ffmpeg's the child's user + system time
// (its start-up included, as a user running the command would pay it).
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio_transcoder.h"
#include "tests/support/process.h"

extern char** environ;

namespace {

constexpr int kSeconds = 120;
constexpr int kRounds = 7;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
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

}  // namespace

int main() {
  // One core for us and for ffmpeg (children inherit the mask).
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);

  testutil::TempDir dir;
  const std::string in = dir.File("camera.alaw");
  // Camera-like sound: a voice-band tone over background noise.
  const auto made = testutil::RunCommand(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
       "aevalsrc=0.2*sin(2*PI*440*t)+0.1*sin(2*PI*1250*t):s=8000:d=" + std::to_string(kSeconds), "-f", "lavfi",
       "-i", "anoisesrc=c=pink:r=8000:a=0.05:seed=7:d=" + std::to_string(kSeconds), "-filter_complex", "amix=inputs=2",
       "-f", "alaw", "-ar", "8000", "-ac", "1", in});
  if (made.exitCode != 0) {
    fprintf(stderr, "cannot make the input: %s\n", made.output.c_str());
    return 1;
  }
  const std::string alaw = testutil::ReadFile(in);
  const double inputSeconds = alaw.size() / 8000.0;

  double ours = 1e9, theirs = 1e9;
  size_t outBytes = 0, outFrames = 0;
  for (int round = 0; round < kRounds; ++round) {
    const double cpu = TranscodeOnce(alaw, outBytes, outFrames);
    if (cpu < 0) return 1;
    ours = std::min(ours, cpu);
    const double child = ChildCpuSeconds({"ffmpeg", "-nostdin", "-y", "-f", "alaw", "-ar", "8000", "-i", in,
                                          "-c:a", "aac", dir.File("ffmpeg.m4a")});
    if (child < 0) {
      fprintf(stderr, "ffmpeg failed\n");
      return 1;
    }
    theirs = std::min(theirs, child);
  }
  const double oursMs = ours * 1000 / inputSeconds;
  const double theirsMs = theirs * 1000 / inputSeconds;
  printf("aac_transcode: %.0f s of G.711 A-law 8000 Hz mono, best of %d, one core\n", inputSeconds, kRounds);
  printf("  ours   (PCMA -> AAC-LC 48000 Hz 96 kbit/s ADTS): %.3f ms CPU per channel-second (%zu frames, %zu bytes)\n",
         oursMs, outFrames, outBytes);
  printf("  ffmpeg -f alaw -ar 8000 -i IN -c:a aac OUT     : %.3f ms CPU per channel-second\n", theirsMs);
  printf("  ratio ours/ffmpeg: %.2f (target <= 1.00)\n", oursMs / theirsMs);
  return 0;
}
