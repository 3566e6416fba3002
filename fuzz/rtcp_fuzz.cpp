// The sender-report reader over arbitrary compound packets.
#include <cstddef>
#include <cstdint>

#include "engine/rtcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtsp::RtcpSenderInfo info;
  (void)rtsp::ParseRtcpSenderReport(data, size, info);
  return 0;
}
