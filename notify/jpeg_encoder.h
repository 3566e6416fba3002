// One JPEG file from a decoded picture, through libjpeg-turbo's TurboJPEG
// interface (which reads the 32-bit pixels as they are, no conversion step).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtsp {

// pixels: width * height * 4 bytes in the DecodedImage layout (blue, green,
// red, unused; rows top-down). quality is clamped to 1..100. False with
// 61172 for no pixels or a bad size, 61173 when the encoder fails.
bool EncodeJpeg(const uint8_t* pixels, int32_t width, int32_t height, int32_t quality,
                std::vector<uint8_t>& jpeg, std::string& error);

}  // namespace rtsp
