// The HTTP reply reader over arbitrary bytes: read in pieces (sizes taken
// from the first input byte) it must reach exactly what it reaches when the
// whole reply is there at once, and never exceed its bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "onvif/http_response.h"

namespace {

struct Outcome {
  bool ok = true;
  bool complete = false;
  rtsp::HttpResponse response;
  std::string error;
};

Outcome Read(const char* data, size_t size, size_t piece) {
  Outcome o;
  rtsp::HttpResponseParser parser;
  size_t at = 0;
  do {
    const size_t n = std::min(piece, size - at);
    parser.Append(data + at, n);
    at += n;
    o.ok = parser.Feed(false, o.response, o.complete, o.error);
  } while (o.ok && !o.complete && at < size);
  if (o.ok && !o.complete) o.ok = parser.Feed(true, o.response, o.complete, o.error);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  const Outcome whole = Read(bytes, length, length == 0 ? 1 : length);
  const Outcome pieces = Read(bytes, length, piece);
  if (whole.response.body.size() > length) __builtin_trap();
  // The header bound is checked as bytes arrive, so only replies within it
  // read the same however they are cut.
  if (length <= rtsp::kMaxHttpHeaderBytes) {
    if (whole.ok != pieces.ok || whole.complete != pieces.complete || whole.error != pieces.error) __builtin_trap();
    if (whole.complete && (whole.response.body != pieces.response.body ||
                           whole.response.status != pieces.response.status)) {
      __builtin_trap();
    }
  }
  return 0;
}
