#include "engine/libav_error_text.h"

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

#include "foundation/system_error_text.h"
#include "foundation/text.h"

namespace rtsp {

std::string LibavErrorText(const std::string& what, int code) {
  std::string reason;
  // AVERROR(e) is -e; libav's own codes are four-letter tags far below.
  const int systemCode = -code;
  if (systemCode > 0 && strerrordesc_np(systemCode) != nullptr) {
    reason = SystemErrorMessage(systemCode);
  } else {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    reason = text;
  }
  return StrPrintf("%s: %s (0x%08lX)", what.c_str(), reason.c_str(),
                   static_cast<unsigned long>(static_cast<uint32_t>(code)));
}

}  // namespace rtsp
