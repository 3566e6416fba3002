#include "preview/picture_fit.h"

#include <cstdlib>

namespace rtsp {

PictureRect FitPicture(int32_t pictureWidth, int32_t pictureHeight, int32_t clientWidth, int32_t clientHeight) {
  PictureRect r;
  if (pictureWidth <= 0 || pictureHeight <= 0 || clientWidth <= 0 || clientHeight <= 0) return r;
  int64_t width = clientWidth;
  int64_t height = static_cast<int64_t>(clientWidth) * pictureHeight / pictureWidth;
  if (height > clientHeight) {
    height = clientHeight;
    width = static_cast<int64_t>(pictureWidth) * clientHeight / pictureHeight;
  }
  if (std::abs(width - pictureWidth) <= 2 && std::abs(height - pictureHeight) <= 2) {
    width = pictureWidth;
    height = pictureHeight;
    r.oneToOne = true;
  }
  r.width = static_cast<int32_t>(width);
  r.height = static_cast<int32_t>(height);
  r.x = static_cast<int32_t>((clientWidth - width) / 2);
  r.y = static_cast<int32_t>((clientHeight - height) / 2);
  return r;
}

}  // namespace rtsp
