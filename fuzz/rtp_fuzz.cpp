// RTP packets (each after a 2-byte length) through the header parser, the
// source check, the reorder buffer and the clock, with arrival times taken
// from the packets; RTCP BYEs and passes of the receive loop come in between.
// Whatever the buffer releases is of the camera's SSRC as the check knows it,
// and what the check holds stays within its bounds.
#include <cstddef>
#include <cstdint>

#include "engine/rtp_clock.h"
#include "engine/rtp_packet.h"
#include "engine/rtp_reorder.h"
#include "engine/rtp_source_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtsp::RtpReorderBuffer reorder(16, 150);
  rtsp::RtpSourceCheck source;
  rtsp::RtpSourceHints hints;
  hints.ssrcNamed = size > 1 && (data[1] & 1) != 0;
  hints.ssrc = 0x11223344;
  hints.seqNamed = size > 1 && (data[1] & 2) != 0;
  hints.seq = size > 2 ? static_cast<uint16_t>(data[2] * 257) : 0;
  source.Reset(hints);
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
    // The SSRC's low byte moves the clocks, so time runs unevenly; its
    // second byte now and then says BYE for it.
    nowMs += packet.ssrc & 0xFF;
    nowUs += int64_t(packet.ssrc & 0xFFFF) * 100 - 3000000;
    packet.arrivalTickMs = nowMs;
    clock.Update(packet.timestamp, nowUs);
    (void)clock.ToUs(clock.lastRtp, 0);
    if (((packet.ssrc >> 8) & 0xFF) == 0xB7) source.NoteBye(packet.ssrc);
    // The camera's SSRC before, between and after: a switch lets what the
    // buffer held of the old one out first.
    const bool before = source.streaming();
    const uint32_t ssrcBefore = source.ssrc();
    source.Feed(std::move(packet), reorder);
    const uint32_t ssrcBetween = source.ssrc();
    source.Tick(nowMs, reorder);
    rtsp::RtpPacket out;
    uint32_t lost = 0;
    while (reorder.Pop(out, lost, nowMs)) {
      if (!source.streaming()) __builtin_trap();
      if (out.ssrc != source.ssrc() && out.ssrc != ssrcBetween && !(before && out.ssrc == ssrcBefore)) {
        __builtin_trap();
      }
    }
    if (source.held() > rtsp::RtpSourceCheck::kMaxHeldPackets + 64) __builtin_trap();
  }
  return 0;
}
