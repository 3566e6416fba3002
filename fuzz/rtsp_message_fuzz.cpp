// RTSP framing over arbitrary bytes: every step takes something out or
// stops, nothing is read outside the bytes, frames lie inside what was taken.
#include <cstddef>
#include <cstdint>

#include "engine/rtsp_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  while (offset < size) {
    rtsp::RtspResponse reply;
    rtsp::RtspParsed parsed;
    const rtsp::RtspParseResult result = rtsp::ParseRtspMessage(data + offset, size - offset, reply, parsed);
    if (result == rtsp::RtspParseResult::kIncomplete || result == rtsp::RtspParseResult::kMalformed) break;
    if (parsed.consumed == 0 || parsed.consumed > size - offset) __builtin_trap();
    if (parsed.isFrame && parsed.frameOffset + parsed.frameSize > parsed.consumed) __builtin_trap();
    if (result == rtsp::RtspParseResult::kResponse) {
      if (reply.body.size() > rtsp::kMaxRtspBodyBytes || reply.status < 0) __builtin_trap();
      (void)reply.Header("CSeq");
    }
    offset += parsed.consumed;
  }
  return 0;
}
