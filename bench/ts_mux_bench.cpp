// Segment writer throughput in MB/s of input: an Annex B H.264 file (1080p,
// about 4 Mbit/s, 3 minutes, made by ffmpeg at start-up) is read, cut into
// access units and written by rtsp::TsFileWriter into an MPEG-TS file on the
// same disk, beside `ffmpeg -f h264 -i FILE -c copy -f mpegts OUT` in the same
// run. The writer syncs every file it closes, so ffmpeg's output is synced
// too (fdatasync after it exits) and both times include it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ts_file_writer.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "tests/support/process.h"

namespace {

constexpr int kSeconds = 180;
constexpr int kFps = 25;
constexpr int kRounds = 5;

// CPU seconds (user + system) of this process or of its waited-for children.
double CpuSeconds(int who) {
  rusage u {};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Access units of an H.264 byte stream read in large chunks into one reused
// buffer (fresh memory costs a page fault per 4 KiB, which would dwarf the
// muxing). A new unit starts at the first slice of a picture
// (first_mb_in_slice 0) or at SEI, SPS, PPS or AUD after a slice. Zero bytes
// are rare in coded data (emulation prevention), so start codes are found by
// jumping from one zero byte to the next with memchr.
class AnnexBReader {
 public:
  explicit AnnexBReader(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)), buffer_(kChunk * 2) {}
  ~AnnexBReader() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // The next whole unit, valid until the next call.
  bool Next(const uint8_t*& data, size_t& size, bool& key) {
    for (;;) {
      if (FindBoundary(data, size, key)) return true;
      if (eof_) {
        if (!hasSlice_ || unitStart_ >= end_) return false;
        data = buffer_.data() + unitStart_;
        size = end_ - unitStart_;
        key = key_;
        hasSlice_ = false;
        unitStart_ = end_;
        return true;
      }
      Refill();
    }
  }

 private:
  static constexpr size_t kChunk = 4 << 20;

  void Refill() {
    // Keep the unfinished unit, move it to the front.
    const size_t keep = end_ - unitStart_;
    std::memmove(buffer_.data(), buffer_.data() + unitStart_, keep);
    scan_ -= unitStart_;
    unitStart_ = 0;
    end_ = keep;
    if (buffer_.size() < end_ + kChunk) buffer_.resize(end_ + kChunk);
    const ssize_t r = read(fd_, buffer_.data() + end_, kChunk);
    if (r <= 0) {
      eof_ = true;
      return;
    }
    end_ += static_cast<size_t>(r);
  }

  bool FindBoundary(const uint8_t*& data, size_t& size, bool& key) {
    const uint8_t* d = buffer_.data();
    while (scan_ + 5 < end_) {
      const auto* q = static_cast<const uint8_t*>(memchr(d + scan_, 0, end_ - scan_ - 5));
      if (!q) {
        scan_ = end_ - 5;
        break;
      }
      size_t z = static_cast<size_t>(q - d);
      if (d[z + 1] != 0) {
        scan_ = z + 2;
        continue;
      }
      size_t one = z + 2;
      if (d[one] == 0) ++one;  // 4-byte start code
      if (d[one] != 1) {
        scan_ = z + 1;
        continue;
      }
      const int type = d[one + 1] & 0x1F;
      const bool slice = type >= 1 && type <= 5;
      const bool firstSlice = slice && (d[one + 2] & 0x80);
      const bool opens = type == 6 || type == 7 || type == 8 || type == 9;
      scan_ = one + 2;
      if (hasSlice_ && (firstSlice || opens)) {
        data = d + unitStart_;
        size = z - unitStart_;
        key = key_;
        unitStart_ = z;
        hasSlice_ = slice;
        key_ = type == 5;
        return true;
      }
      hasSlice_ |= slice;
      key_ |= type == 5;
    }
    return false;
  }

  int fd_;
  std::vector<uint8_t> buffer_;
  size_t unitStart_ = 0, scan_ = 0, end_ = 0;
  bool hasSlice_ = false, key_ = false, eof_ = false;
};

void SyncFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fdatasync(fd);
    close(fd);
  }
}

// Seconds for one pass of our writer: read, split, mux, write, sync.
double RunWriter(const std::string& input, const std::string& outPattern, size_t& frames,
                 uint64_t& outBytes, double& cpu) {
  const double start = Now();
  const double cpuStart = CpuSeconds(RUSAGE_SELF);
  AnnexBReader reader(input);
  if (!reader.ok()) return -1;
  rtsp::TsFileWriter writer({rtsp::Utf8ToWide(outPattern), 3600, false});
  std::string error;
  const int64_t t0 = rtsp::NowUs();
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool key = false;
  frames = 0;
  while (reader.Next(data, size, key)) {
    const rtsp::VideoTime time = rtsp::VideoTime::AtUs(t0 + int64_t(frames) * 1000000 / kFps);
    if (!writer.WriteVideo(data, size, key, time, error)) {
      std::fprintf(stderr, "write failed: %s\n", error.c_str());
      return -1;
    }
    ++frames;
  }
  const double beforeClose = Now();
  if (!writer.Close(error)) {
    std::fprintf(stderr, "close failed: %s\n", error.c_str());
    return -1;
  }
  const double seconds = Now() - start;
  cpu = CpuSeconds(RUSAGE_SELF) - cpuStart;
  if (getenv("BENCH_DETAIL")) {
    std::printf("  read+mux+write %.3f, close %.3f\n", beforeClose - start, Now() - beforeClose);
  }
  outBytes = writer.totalBytes();
  std::remove(rtsp::WideToUtf8(writer.path()).c_str());
  return seconds;
}

double RunFfmpeg(const std::string& input, const std::string& output, double& cpu) {
  const double start = Now();
  const double cpuStart = CpuSeconds(RUSAGE_CHILDREN);
  auto r = testutil::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "h264", "-i",
                                 input, "-c", "copy", "-f", "mpegts", output},
                                600);
  if (r.exitCode != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", r.output.c_str());
    return -1;
  }
  const double beforeSync = Now();
  cpu = CpuSeconds(RUSAGE_CHILDREN) - cpuStart;
  SyncFile(output);
  if (getenv("BENCH_DETAIL")) std::printf("  ffmpeg run %.3f, sync %.3f\n", beforeSync - start, Now() - beforeSync);
  const double seconds = Now() - start;
  std::remove(output.c_str());
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  testutil::TempDir dir;
  const std::string input = dir.File("in.h264");
  std::printf("making %d s of 1080p H.264 at about 4 Mbit/s with ffmpeg...\n", kSeconds);
  std::fflush(stdout);
  auto made = testutil::RunCommand(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=1920x1080:rate=" + std::to_string(kFps), "-frames:v",
       std::to_string(kSeconds * kFps), "-vf", "noise=alls=10:allf=t+u", "-pix_fmt", "yuv420p",
       "-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
       "keyint=50:min-keyint=50:scenecut=0:bframes=0", "-b:v", "4000k", "-maxrate", "4000k",
       "-bufsize", "4000k", "-f", "h264", input},
      1800);
  struct stat st {};
  if (made.exitCode != 0 || stat(input.c_str(), &st) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the input: %s\n", made.output.c_str());
    return 1;
  }
  const double inputMb = double(st.st_size) / 1e6;
  std::printf("input: %.1f MB, %.2f Mbit/s, in %s\n", inputMb, inputMb * 8 / kSeconds,
              dir.path().c_str());

  std::vector<double> ours, theirs, oursCpu, theirsCpu;
  size_t frames = 0;
  uint64_t outBytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    double cpuA = 0, cpuB = 0;
    const double a = RunWriter(input, dir.File("out_%H%M%S.ts"), frames, outBytes, cpuA);
    const double b = RunFfmpeg(input, dir.File("ffmpeg.ts"), cpuB);
    if (a <= 0 || b <= 0) return 1;
    ours.push_back(a);
    theirs.push_back(b);
    oursCpu.push_back(cpuA);
    theirsCpu.push_back(cpuB);
    std::printf("round %d: TsFileWriter %.3f s (%.3f s CPU), ffmpeg -c copy %.3f s (%.3f s CPU)\n",
                round + 1, a, cpuA, b, cpuB);
  }
  const double a = Median(ours), b = Median(theirs);
  const double ca = Median(oursCpu), cb = Median(theirsCpu);
  std::printf("frames: %zu, output %.1f MB (%.1f%% over input)\n", frames, outBytes / 1e6,
              (double(outBytes) / double(st.st_size) - 1) * 100);
  std::printf("TsFileWriter:             %5.0f MB/s of input until on disk, %5.0f MB/s per CPU second\n",
              inputMb / a, inputMb / ca);
  std::printf("ffmpeg -c copy -f mpegts: %5.0f MB/s of input until on disk, %5.0f MB/s per CPU second\n",
              inputMb / b, inputMb / cb);
  std::printf("ratio (medians of %d): %.1fx ffmpeg until on disk, %.1fx per CPU second "
              "(target: at least 3x)\n",
              kRounds, b / a, cb / ca);
  return 0;
}
