#include "notify/jpeg_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>

#include "foundation/message_texts.h"

namespace rtsp {

namespace {

// The fixed text with TurboJPEG's error code and its own reason.
std::string JpegError(tjhandle handle) {
  const int code = handle ? tjGetErrorCode(handle) : TJERR_FATAL;
  std::string text = FormatStringUtf8(61173, static_cast<unsigned long>(static_cast<uint32_t>(code)));
  const char* reason = tjGetErrorStr2(handle);
  if (reason && *reason) text += std::string(": ") + reason;
  return text;
}

}  // namespace

bool EncodeJpeg(const uint8_t* pixels, int32_t width, int32_t height, int32_t quality,
                std::vector<uint8_t>& jpeg, std::string& error) {
  jpeg.clear();
  // The row pitch must fit TurboJPEG's int.
  if (!pixels || width <= 0 || height <= 0 || width > INT_MAX / 4) {
    error = LoadStringUtf8(61172);
    return false;
  }
  tjhandle handle = tjInitCompress();
  if (!handle) {
    error = JpegError(nullptr);
    return false;
  }
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // 4:2:0 and the accurate integer transform: what cjpeg writes by default.
  const int r = tjCompress2(handle, pixels, width, width * 4, height, TJPF_BGRX, &out, &size,
                            TJSAMP_420, std::clamp(quality, 1, 100), 0);
  bool ok = r == 0 && out && size > 0;
  if (ok) {
    jpeg.assign(out, out + size);
  } else {
    error = JpegError(handle);
  }
  tjFree(out);
  tjDestroy(handle);
  return ok;
}

}  // namespace rtsp
