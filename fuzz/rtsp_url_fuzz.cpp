// URL parsing over arbitrary text: a parsed URL has a host, a port in range
// and a request URL without the account.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/rtsp_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  rtsp::RtspUrl url;
  std::string error;
  if (!rtsp::ParseRtspUrl(text, url, error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (url.host.empty() || url.port < 1 || url.port > 65535) __builtin_trap();
  if (url.url.compare(0, 7, "rtsp://") != 0 || url.path.empty() || url.path[0] != '/') __builtin_trap();
  if (url.url.size() > text.size() + 1) __builtin_trap();
  // The account ends at the last "@" of the authority, so none is left in url.url's.
  const std::string authority = url.url.substr(7, url.url.find('/', 7) - 7);
  if (authority.find('@') != std::string::npos) __builtin_trap();
  return 0;
}
