#include "tests/support/audio_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tests/support/process.h"

namespace testutil {

double Rms(const std::vector<int16_t>& interleaved, int channels, int channel, size_t first, size_t count) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = first; i < first + count && (i * channels + channel) < interleaved.size(); ++i, ++n) {
    const double v = interleaved[i * channels + channel];
    sum += v * v;
  }
  return n ? std::sqrt(sum / n) : 0;
}

ToneMeasure MeasureTone(const std::vector<int16_t>& interleaved, int channels, int channel, int rate,
                        size_t first, size_t count, double expectedHz) {
  ToneMeasure m;
  std::vector<double> x;
  for (size_t i = first; i < first + count && (i * channels + channel) < interleaved.size(); ++i) {
    x.push_back(interleaved[i * channels + channel]);
  }
  if (x.size() < 2) return m;
  // Rising zero crossings, placed between samples by linear interpolation.
  double firstCrossing = -1, lastCrossing = -1;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double at = (i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
      if (firstCrossing < 0) firstCrossing = at;
      lastCrossing = at;
      ++crossings;
    }
  }
  if (crossings >= 2) m.hz = (crossings - 1) * static_cast<double>(rate) / (lastCrossing - firstCrossing);
  // Goertzel at the expected frequency against the total energy.
  const double kPi = 3.14159265358979323846;
  const double w = 2 * kPi * expectedHz / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (double v : x) {
    const double s0 = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += v * v;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;  // |X(f)|^2
  m.rms = std::sqrt(energy / x.size());
  // A pure tone of N samples has |X|^2 = N^2 A^2 / 4 and energy N A^2 / 2.
  m.purity = energy > 0 ? 2 * power / (x.size() * energy) : 0;
  return m;
}

std::vector<int16_t> ReadS16le(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

bool DecodeWithFfmpeg(const std::string& path, std::vector<int16_t>& pcm, std::string& log) {
  const std::string raw = path + ".decoded.s16";
  const CommandResult r =
      RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-f", "s16le", "-c:a", "pcm_s16le", raw});
  log = r.output;
  pcm = ReadS16le(raw);
  std::remove(raw.c_str());
  return r.exitCode == 0 && r.output.empty();
}

void FindSound(const std::vector<int16_t>& interleaved, int channels, int rate, double minRms, size_t& first,
               size_t& count) {
  const size_t block = static_cast<size_t>(rate / 100);
  const size_t frames = interleaved.size() / static_cast<size_t>(channels);
  first = 0;
  count = 0;
  bool found = false;
  for (size_t at = 0; at + block <= frames; at += block) {
    if (Rms(interleaved, channels, 0, at, block) <= minRms) continue;
    if (!found) first = at;
    found = true;
    count = at + block - first;
  }
}

double MedianBlockHz(const std::vector<int16_t>& interleaved, int channels, int rate, double minRms,
                     double expectedHz) {
  const size_t block = static_cast<size_t>(rate / 10);
  const size_t frames = interleaved.size() / static_cast<size_t>(channels);
  std::vector<double> found;
  for (size_t at = 0; at + block <= frames; at += block) {
    if (Rms(interleaved, channels, 0, at, block) <= minRms) continue;
    found.push_back(MeasureTone(interleaved, channels, 0, rate, at, block, expectedHz).hz);
  }
  if (found.empty()) return 0;
  std::sort(found.begin(), found.end());
  return found[found.size() / 2];
}

}  // namespace testutil
