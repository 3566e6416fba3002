// Clip extraction throughput in MB/s of recordings read, beside ffmpeg's
// stream copy of the same range of the same files in the same run:
//   ffmpeg -ss A -to B -i FILE -c copy OUT
// A few GB of recordings are written at start-up by the segment writer from a
// short encoded 1080p stream (with AAC audio) repeated, into a temporary
// folder that is removed at the end. Each run starts with the recordings out
// of the page cache (posix_fadvise DONTNEED after they were written and
// synced), so the figures are disk figures; the disk's own sequential read
// speed is measured the same way. Warm-cache figures follow for reference.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "storage/clip_extractor.h"
#include "storage/recording_range.h"
#include "tests/support/process.h"
#include "tests/support/recording_maker.h"
#include "tests/support/test_media.h"

namespace {

constexpr int kRounds = 3;
constexpr int kSegmentSeconds = 600;     // 10-minute files
constexpr int64_t kRecordSeconds = 1200;  // two files
constexpr int kBitrateKbps = 20000;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

void DropFromCache(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0) continue;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

// Sequential read of whole files in 1 MB reads: the disk's speed.
double ReadSeconds(const std::vector<std::string>& paths) {
  std::vector<char> buffer(1 << 20);
  const double start = Now();
  for (const std::string& p : paths) {
    int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0) continue;
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
  }
  return Now() - start;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Case {
  const char* name;
  size_t file;       // which recording
  int64_t fromSec;   // within the file
  int64_t toSec;
};

}  // namespace

int main() {
  setenv("TZ", "UTC", 1);
  tzset();
  if (!testutil::HaveProgram("ffmpeg")) {
    std::printf("clip_extract_bench: ffmpeg not found, nothing measured\n");
    return 0;
  }
  testutil::TempDir dir;
  std::string error;

  // A 4 s camera-like 1080p stream (noise keeps the encoder at its bit
  // rate, as a busy scene does) and a tone, repeated for 20 minutes.
  const std::string kbps = std::to_string(kBitrateKbps) + "k";
  testutil::CommandResult encode = testutil::RunCommand(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=1920x1080:rate=25,noise=alls=20:allf=t", "-frames:v", "100", "-pix_fmt", "yuv420p",
       "-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
       "keyint=50:min-keyint=50:scenecut=0:bframes=0:sliced-threads=0", "-b:v", kbps, "-maxrate", kbps,
       "-bufsize", kbps, "-f", "h264", dir.File("video.h264")},
      600);
  if (encode.exitCode != 0 || !testutil::MakeAdtsAac(48000, 1, 4.0, dir.File("tone.aac"), error)) {
    std::printf("clip_extract_bench: cannot make the test media: %s%s\n", encode.output.c_str(), error.c_str());
    return 1;
  }
  const std::string video = testutil::ReadFile(dir.File("video.h264"));
  const testutil::Bytes stream(video.begin(), video.end());
  const std::string aac = testutil::ReadFile(dir.File("tone.aac"));
  testutil::RecordingPlan plan;
  plan.pattern = rtsp::Utf8ToWide(dir.path()) + L"/cam/cam_%Y%m%d_%H%M%S.ts";
  plan.segmentSeconds = kSegmentSeconds;
  plan.video = testutil::FramesOf(testutil::TestCodec::H264, stream);
  plan.audio = testutil::SplitAdtsFrames(testutil::Bytes(aac.begin(), aac.end()));
  plan.startUs = int64_t(1790000000) * 1000000;  // 2026-09-21 13:33:20 UTC
  plan.frameUs = 40000;
  plan.frames = kRecordSeconds * 25;
  std::vector<std::wstring> written;
  const double writeStart = Now();
  if (!testutil::WriteRecordings(plan, &written, error)) {
    std::printf("clip_extract_bench: writing the recordings failed: %s\n", error.c_str());
    return 1;
  }
  const double writeSeconds = Now() - writeStart;
  std::vector<std::string> files;
  uint64_t totalBytes = 0;
  for (const std::wstring& w : written) {
    files.push_back(rtsp::WideToUtf8(w));
    totalBytes += FileSize(files.back());
  }
  std::printf("clip_extract_bench: %zu recordings of %d min, %.2f GB (1080p H.264 %d kbit/s + AAC), written in %.1f s\n",
              files.size(), kSegmentSeconds / 60, totalBytes / 1e9, kBitrateKbps, writeSeconds);

  std::vector<double> disk;
  for (int r = 0; r < kRounds; ++r) {
    DropFromCache(files);
    disk.push_back(totalBytes / 1e6 / ReadSeconds(files));
  }
  std::printf("  disk sequential read (cold cache):                %7.0f MB/s\n", Median(disk));

  const Case cases[] = {
      {"whole file", 0, 0, kSegmentSeconds},
      {"middle 6 min", 1, 120, 480},
  };
  const std::string out = dir.File("clip.ts");
  for (const Case& c : cases) {
    const std::string& file = files[c.file];
    const int64_t fileStartUs = plan.startUs + int64_t(c.file) * kSegmentSeconds * 1000000;
    const int64_t fromUs = fileStartUs + c.fromSec * 1000000;
    const int64_t toUs = fileStartUs + c.toSec * 1000000;
    std::vector<rtsp::RecordingSpan> spans = {{written[c.file], fileStartUs, FileSize(file)}};
    for (bool cold : {true, false}) {
      std::vector<double> ours, theirs;
      uint64_t oursBytes = 0, theirsBytes = 0;
      for (int r = 0; r < kRounds; ++r) {
        // Ours: the range's bytes read, per second of wall time.
        if (cold) DropFromCache(files);
        rtsp::ClipResult result;
        double start = Now();
        if (!rtsp::ExtractClip(spans, fromUs, toUs, rtsp::Utf8ToWide(out), nullptr, result, error)) {
          std::printf("clip_extract_bench: extraction failed: %s\n", error.c_str());
          return 1;
        }
        const double oursSeconds = Now() - start;
        oursBytes = result.bytesWritten;
        unlink(out.c_str());

        // ffmpeg on the same file and range, input seeking as users type it.
        if (cold) DropFromCache(files);
        start = Now();
        testutil::CommandResult run = testutil::RunCommand(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", std::to_string(c.fromSec), "-to",
             std::to_string(c.toSec), "-i", file, "-c", "copy", "-f", "mpegts", out},
            600);
        const double ffmpegSeconds = Now() - start;
        if (run.exitCode != 0) {
          std::printf("clip_extract_bench: ffmpeg failed: %s\n", run.output.c_str());
          return 1;
        }
        theirsBytes = FileSize(out);
        unlink(out.c_str());
        // Both are credited with the same input: the recording's bytes for
        // the range, as our clip copies them whole.
        ours.push_back(oursBytes / 1e6 / oursSeconds);
        theirs.push_back(oursBytes / 1e6 / ffmpegSeconds);
      }
      std::printf("  %-12s %-5s  %6.0f MB in: ours %7.0f MB/s, ffmpeg -c copy %7.0f MB/s (%.1fx; ffmpeg wrote %.0f MB)\n",
                  c.name, cold ? "cold" : "warm", oursBytes / 1e6, Median(ours), Median(theirs),
                  Median(ours) / Median(theirs), theirsBytes / 1e6);
    }
  }
  return 0;
}
