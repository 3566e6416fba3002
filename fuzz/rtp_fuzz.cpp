// RTP packets (each after a 2-byte length) through the header parser, the
// source check, the reorder buffer and the clock, with arrival times taken
// from the packets. Whatever the buffer releases is of the stream's SSRC.
#include <cstddef>
#include <cstdint>

#include "engine/rtp_clock.h"
#include "engine/rtp_packet.h"
#include "engine/rtp_reorder.h"
#include "engine/rtp_source_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtsp::RtpReorderBuffer reorder(16, 150);
  rtsp::RtpSourceCheck source;
  source.Reset(size > 1 && (data[1] & 1) != 0, 0x11223344);
  rtsp::RtpClock clock;
  clock.Reset(data != nullptr && size > 0 ? data[0] * 1000 : 0);
  uint64_t nowMs = 0;
  int64_t nowUs = 0;
  size_t offset = 0;
  while (offset + 2 <= size) {
    const size_t length = (size_t(data[offset]) << 8) | data[offset + 1];
    offset += 2;
    if (length > size - offset) break;
    rtsp::RtpPacket packet;
    packet.data.assign(data + offset, data + offset + length);
    offset += length;
    if (!packet.Parse()) continue;
    if (packet.payloadOffset + packet.payloadSize > packet.data.size()) __builtin_trap();
    // The SSRC's low byte moves the clocks, so time runs unevenly.
    nowMs += packet.ssrc & 0xFF;
    nowUs += int64_t(packet.ssrc & 0xFFFF) * 100 - 3000000;
    packet.arrivalTickMs = nowMs;
    clock.Update(packet.timestamp, nowUs);
    (void)clock.ToUs(clock.lastRtp, 0);
    source.Feed(std::move(packet), reorder);
    rtsp::RtpPacket out;
    uint32_t lost = 0;
    while (reorder.Pop(out, lost, nowMs)) {
      if (out.ssrc != source.ssrc()) __builtin_trap();
    }
    if (source.held() > rtsp::RtpSourceCheck::kMaxCandidates) __builtin_trap();
  }
  return 0;
}
