#include "tests/support/picture_check.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/process.h"

namespace testutil {

const std::vector<Rgb>& BarColours() {
  static const std::vector<Rgb> bars = {
      {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {128, 128, 128},
      {255, 255, 0}, {0, 255, 255}};
  return bars;
}

bool WriteBarsPicture(const std::string& path, int width, int height) {
  const std::vector<Rgb>& bars = BarColours();
  std::string row;
  row.reserve(static_cast<size_t>(width) * 3);
  for (int x = 0; x < width; ++x) {
    const Rgb& c = bars[static_cast<size_t>(x) * bars.size() / static_cast<size_t>(width)];
    row.push_back(static_cast<char>(c.r));
    row.push_back(static_cast<char>(c.g));
    row.push_back(static_cast<char>(c.b));
  }
  std::ofstream out(path, std::ios::binary);
  out << "P6 " << width << " " << height << " 255\n";
  for (int y = 0; y < height; ++y) out.write(row.data(), static_cast<std::streamsize>(row.size()));
  return static_cast<bool>(out);
}

Rgb MeanColour(const uint8_t* bgrx, int width, int x, int y, int w, int h) {
  Rgb sum;
  for (int row = y; row < y + h; ++row) {
    const uint8_t* p = bgrx + (static_cast<size_t>(row) * width + x) * 4;
    for (int col = 0; col < w; ++col, p += 4) {
      sum.b += p[0];
      sum.g += p[1];
      sum.r += p[2];
    }
  }
  const double n = static_cast<double>(w) * h;
  return {sum.r / n, sum.g / n, sum.b / n};
}

Rgb BarColour(const uint8_t* bgrx, int width, int height, size_t bar) {
  const int count = static_cast<int>(BarColours().size());
  const int barWidth = width / count;
  const int x = static_cast<int>(bar) * barWidth + barWidth / 4;
  return MeanColour(bgrx, width, x, height / 4, barWidth / 2, height / 2);
}

bool FfmpegPictures(const std::string& path, const std::string& filter, int width, int height,
                    std::vector<Bytes>& pictures, std::string& error, int maxPictures) {
  pictures.clear();
  TempDir dir;
  const std::string out = dir.File("pictures.raw");
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error",
                                   "-threads", "1", "-i", path};
  if (!filter.empty()) argv.insert(argv.end(), {"-vf", filter});
  if (maxPictures > 0) argv.insert(argv.end(), {"-frames:v", std::to_string(maxPictures)});
  argv.insert(argv.end(), {"-fps_mode", "passthrough", "-pix_fmt", "bgra", "-f", "rawvideo", out});
  const CommandResult r = RunCommand(argv, 300);
  if (r.exitCode != 0) {
    error = "ffmpeg failed (" + std::to_string(r.exitCode) + "): " + r.output;
    return false;
  }
  const std::string data = ReadFile(out);
  const size_t size = static_cast<size_t>(width) * height * 4;
  if (size == 0 || data.size() % size != 0) {
    error = "ffmpeg wrote " + std::to_string(data.size()) + " bytes, not whole " +
            std::to_string(width) + "x" + std::to_string(height) + " pictures";
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t at = 0; at < data.size(); at += size) pictures.emplace_back(bytes + at, bytes + at + size);
  return true;
}

double MeanDifference(const uint8_t* a, const uint8_t* b, size_t pixelCount) {
  uint64_t sum = 0;
  for (size_t i = 0; i < pixelCount * 4; i += 4) {
    sum += static_cast<uint64_t>(std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) +
                                 std::abs(a[i + 2] - b[i + 2]));
  }
  return pixelCount == 0 ? 0.0 : static_cast<double>(sum) / (3.0 * pixelCount);
}

bool DecodeJpeg(const Bytes& jpeg, int& width, int& height, Bytes& pixels) {
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colourspace = 0;
  bool ok = tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                                &colourspace) == 0;
  if (ok) {
    pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    ok = tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), width, width * 4, height,
                       TJPF_BGRX, 0) == 0;
  }
  tjDestroy(handle);
  return ok;
}

}  // namespace testutil
