// Where a picture goes in a window: scaled to touch the window with its own
// shape, centred; drawn 1:1 when it is within 2 pixels of its own size.
#pragma once

#include <cstdint>

namespace rtsp {

struct PictureRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool oneToOne = false;
  bool operator==(const PictureRect&) const = default;
};

// Empty (all 0) when the picture or the client area has a side of 0 or less.
PictureRect FitPicture(int32_t pictureWidth, int32_t pictureHeight, int32_t clientWidth, int32_t clientHeight);

}  // namespace rtsp
