// SDP over arbitrary text, then every control resolved against a base.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  rtsp::SdpDescription sdp;
  const bool ok = rtsp::ParseSdp(text, sdp);
  if (ok != !sdp.media.empty()) __builtin_trap();
  for (const rtsp::SdpMedia& media : sdp.media) {
    if (media.channels < 1) __builtin_trap();
    (void)rtsp::ResolveControlUrl("rtsp://127.0.0.1/live", media.control);
  }
  (void)rtsp::ResolveControlUrl("rtsp://127.0.0.1/live/", sdp.control);
  return 0;
}
