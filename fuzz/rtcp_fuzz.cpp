// The sender-report and BYE readers over arbitrary compound packets.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/rtcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtsp::RtcpSenderInfo info;
  (void)rtsp::ParseRtcpSenderReport(data, size, info);
  std::vector<uint32_t> leaving;
  (void)rtsp::ParseRtcpBye(data, size, leaving);
  // Every SSRC read lies inside the data.
  if (leaving.size() > size / 4) __builtin_trap();
  return 0;
}
