// Measuring decoded audio in tests: the frequency, level and purity of a tone,
// and raw 16-bit PCM files as ffmpeg writes them (-f s16le).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

struct ToneMeasure {
  double hz = 0;      // from the rising zero crossings
  double rms = 0;     // in 16-bit sample units
  double purity = 0;  // share of the energy at the expected frequency (0..1)
};

// One channel of interleaved samples, frames [first, first + count).
ToneMeasure MeasureTone(const std::vector<int16_t>& interleaved, int channels, int channel, int rate,
                        size_t first, size_t count, double expectedHz);

// RMS of one channel over a range of frames.
double Rms(const std::vector<int16_t>& interleaved, int channels, int channel, size_t first, size_t count);

// The frames from the first to the last 10 ms block of channel 0 whose RMS
// is above minRms; count 0 when there is none.
void FindSound(const std::vector<int16_t>& interleaved, int channels, int rate, double minRms, size_t& first,
               size_t& count);

// The median frequency of channel 0 over the 100 ms blocks whose RMS is above
// minRms (sound that played with gaps between pieces); 0 without any.
double MedianBlockHz(const std::vector<int16_t>& interleaved, int channels, int rate, double minRms,
                     double expectedHz);

// Little-endian 16-bit samples of a file; empty when it cannot be read.
std::vector<int16_t> ReadS16le(const std::string& path);

// Decodes any file ffmpeg reads to interleaved 16-bit PCM at its own rate and
// channel count. False with ffmpeg's output in log when it fails or complains.
bool DecodeWithFfmpeg(const std::string& path, std::vector<int16_t>& pcm, std::string& log);

}  // namespace testutil
