// Decoded pictures checked against known colours and against ffmpeg's own
// decode of the same stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

using Bytes = std::vector<uint8_t>;

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// Vertical bars of these colours, left to right, in equal widths.
const std::vector<Rgb>& BarColours();
// Writes the bars as a binary PPM picture.
bool WriteBarsPicture(const std::string& path, int width, int height);
// The mean colour of a rectangle of a 32-bit blue-green-red-x picture.
Rgb MeanColour(const uint8_t* bgrx, int width, int x, int y, int w, int h);
// The mean colour of the middle half of bar i of a picture of the bars.
Rgb BarColour(const uint8_t* bgrx, int width, int height, size_t bar);

// Every picture of a coded stream (or any file ffmpeg reads) as ffmpeg
// decodes it to 32-bit blue-green-red-x pixels, in decoding output order,
// after the given filter ("" for none), the first maxPictures of them (0:
// all). Each picture is width * height * 4.
bool FfmpegPictures(const std::string& path, const std::string& filter, int width, int height,
                    std::vector<Bytes>& pictures, std::string& error, int maxPictures = 0);

// A JPEG decoded to 32-bit blue-green-red-x pixels.
bool DecodeJpeg(const Bytes& jpeg, int& width, int& height, Bytes& pixels);

// Mean absolute difference over the colour bytes (the fourth is ignored).
double MeanDifference(const uint8_t* a, const uint8_t* b, size_t pixelCount);

}  // namespace testutil
