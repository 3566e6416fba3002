// Decoding 1080p H.264 and H.265 to 32-bit pixels on one core, in pictures
// per second, beside `ffmpeg -threads 1 -i FILE -pix_fmt bgra -f null -` on
// the same file in the same run; and JPEG encoding of a decoded 1080p
// picture beside libjpeg-turbo's own cjpeg at the same quality.
//
// The process (and so every ffmpeg and cjpeg it starts) is pinned to the core
// it started on. Rates are given per CPU second (user + system, of this
// process for our side and of the waited-for child for the tools), which a
// busy machine distorts least, and per wall second. The best of several
// alternating rounds counts for each side.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "notify/jpeg_encoder.h"
#include "preview/video_decoder.h"
#include "tests/support/process.h"
#include "tests/support/test_media.h"

namespace {

constexpr int kRounds = 3;
constexpr int kSeconds = 8;
constexpr int kFps = 25;
constexpr int kJpegQuality = 85;
constexpr int kJpegRepeats = 40;

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Rate {
  double perCpu = 0;   // items per CPU second
  double perWall = 0;  // items per wall second
  void Best(double items, double cpu, double wall) {
    perCpu = std::max(perCpu, items / std::max(cpu, 1e-9));
    perWall = std::max(perWall, items / std::max(wall, 1e-9));
  }
};

bool Encode(const std::string& codec, const std::string& path) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                   "-i", "testsrc2=size=1920x1080:rate=" + std::to_string(kFps),
                                   "-t", std::to_string(kSeconds), "-pix_fmt", "yuv420p"};
  // Camera-like: CABAC main profile, a key frame every 2 s, no B-frames,
  // about 4 Mbit/s.
  if (codec == "h264") {
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "main",
                             "-bf", "0", "-g", "50", "-b:v", "4M", "-f", "h264", path});
  } else {
    argv.insert(argv.end(), {"-c:v", "libx265", "-preset", "superfast", "-b:v", "3M", "-x265-params",
                             "keyint=50:bframes=0:repeat-headers=1:log-level=error", "-f", "hevc",
                             path});
  }
  const testutil::CommandResult r = testutil::RunCommand(argv, 600);
  if (r.exitCode != 0) std::fprintf(stderr, "ffmpeg failed: %s\n", r.output.c_str());
  return r.exitCode == 0;
}

// Decodes every unit once; the number of pictures, and the last picture.
int DecodeAll(int codec, const std::vector<testutil::Bytes>& units, std::vector<uint8_t>* last) {
  rtsp::VideoDecoder decoder;
  std::string error;
  if (!decoder.Open(codec, false, error)) {
    std::fprintf(stderr, "open: %s\n", error.c_str());
    return 0;
  }
  int pictures = 0;
  const rtsp::ImageCallback count = [&](const rtsp::DecodedImage& image) {
    ++pictures;
    if (last) last->assign(image.pixels, image.pixels + size_t(image.width) * image.height * 4);
  };
  int64_t t = 0;
  for (const auto& unit : units) {
    if (!decoder.Decode(unit.data(), unit.size(), t += 40000, count, error)) {
      std::fprintf(stderr, "decode: %s\n", error.c_str());
      return 0;
    }
  }
  decoder.Drain(count, error);
  return pictures;
}

bool BenchDecode(const std::string& name, const std::string& path, std::vector<uint8_t>& picture) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const testutil::TestCodec codec = name == "h264" ? testutil::TestCodec::H264 : testutil::TestCodec::H265;
  std::vector<testutil::Bytes> units;
  for (const auto& u : testutil::SplitAccessUnits(codec, testutil::Bytes(data.begin(), data.end()))) {
    units.push_back(testutil::JoinAnnexB(u.nals));
  }
  const int frames = kSeconds * kFps;
  Rate ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    double cpu = CpuSeconds(RUSAGE_SELF), wall = Now();
    const int got = DecodeAll(codec == testutil::TestCodec::H264 ? 1 : 2, units,
                              round == 0 ? &picture : nullptr);
    if (got != frames) {
      std::fprintf(stderr, "%s: %d pictures, expected %d\n", name.c_str(), got, frames);
      return false;
    }
    ours.Best(frames, CpuSeconds(RUSAGE_SELF) - cpu, Now() - wall);

    cpu = CpuSeconds(RUSAGE_CHILDREN);
    wall = Now();
    const testutil::CommandResult r = testutil::RunCommand(
        {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-pix_fmt", "bgra", "-f",
         "null", "-"},
        600);
    if (r.exitCode != 0) {
      std::fprintf(stderr, "ffmpeg: %s\n", r.output.c_str());
      return false;
    }
    theirs.Best(frames, CpuSeconds(RUSAGE_CHILDREN) - cpu, Now() - wall);
  }
  std::printf("%s 1080p decode to 32-bit pixels, one core (%d pictures)\n", name.c_str(), frames);
  std::printf("  VideoDecoder       %7.1f fps per CPU second  %7.1f fps wall\n", ours.perCpu,
              ours.perWall);
  std::printf("  ffmpeg -threads 1  %7.1f fps per CPU second  %7.1f fps wall\n", theirs.perCpu,
              theirs.perWall);
  std::printf("  ratio              %7.2fx per CPU second     %7.2fx wall (target >= 0.95)\n",
              ours.perCpu / theirs.perCpu, ours.perWall / theirs.perWall);
  return true;
}

bool BenchJpeg(const std::vector<uint8_t>& picture, const testutil::TempDir& dir) {
  const int width = 1920, height = 1080;
  // cjpeg reads the same picture as a PPM file.
  const std::string ppm = dir.File("picture.ppm");
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6 " << width << " " << height << " 255\n";
    std::string rgb(size_t(width) * height * 3, '\0');
    for (size_t i = 0, o = 0; i < picture.size(); i += 4, o += 3) {
      rgb[o] = char(picture[i + 2]);
      rgb[o + 1] = char(picture[i + 1]);
      rgb[o + 2] = char(picture[i]);
    }
    out.write(rgb.data(), std::streamsize(rgb.size()));
  }
  Rate ours, theirs;
  size_t ourBytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    double cpu = CpuSeconds(RUSAGE_SELF), wall = Now();
    std::vector<uint8_t> jpeg;
    std::string error;
    for (int i = 0; i < kJpegRepeats; ++i) {
      if (!rtsp::EncodeJpeg(picture.data(), width, height, kJpegQuality, jpeg, error)) {
        std::fprintf(stderr, "jpeg: %s\n", error.c_str());
        return false;
      }
    }
    ourBytes = jpeg.size();
    ours.Best(kJpegRepeats, CpuSeconds(RUSAGE_SELF) - cpu, Now() - wall);

    cpu = CpuSeconds(RUSAGE_CHILDREN);
    wall = Now();
    for (int i = 0; i < kJpegRepeats; ++i) {
      const testutil::CommandResult r = testutil::RunCommand(
          {"cjpeg", "-quality", std::to_string(kJpegQuality), "-outfile", dir.File("cjpeg.jpg"), ppm},
          60);
      if (r.exitCode != 0) {
        std::fprintf(stderr, "cjpeg: %s\n", r.output.c_str());
        return false;
      }
    }
    theirs.Best(kJpegRepeats, CpuSeconds(RUSAGE_CHILDREN) - cpu, Now() - wall);
  }
  const std::string theirJpeg = testutil::ReadFile(dir.File("cjpeg.jpg"));
  std::printf("JPEG of a 1080p picture at quality %d (%d pictures a round)\n", kJpegQuality,
              kJpegRepeats);
  std::printf("  EncodeJpeg  %6.2f ms per picture (CPU)  %6.2f ms wall  %zu bytes\n",
              1000 / ours.perCpu, 1000 / ours.perWall, ourBytes);
  std::printf("  cjpeg       %6.2f ms per picture (CPU)  %6.2f ms wall  %zu bytes (process start and PPM read included)\n",
              1000 / theirs.perCpu, 1000 / theirs.perWall, theirJpeg.size());
  return true;
}

}  // namespace

int main() {
  const int cpu = sched_getcpu();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu < 0 ? 0 : cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("pinned to CPU %d; load average %.1f %.1f %.1f on %ld cores\n", cpu, load[0], load[1],
              load[2], sysconf(_SC_NPROCESSORS_ONLN));
  if (!testutil::HaveProgram("cjpeg")) {
    std::fprintf(stderr, "cjpeg missing (libjpeg-turbo-progs)\n");
    return 1;
  }
  testutil::TempDir dir;
  std::vector<uint8_t> picture;
  for (const std::string name : {"h264", "h265"}) {
    const std::string path = dir.File(name == "h264" ? "bench.h264" : "bench.hevc");
    if (!Encode(name, path) || !BenchDecode(name, path, picture)) return 1;
  }
  return BenchJpeg(picture, dir) ? 0 : 1;
}
