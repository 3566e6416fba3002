#include "engine/rtp_reorder.h"

#include <climits>

namespace rtsp {

RtpReorderBuffer::RtpReorderBuffer(uint64_t maxPackets_, uint64_t holdMs_)
    : maxPackets(maxPackets_), holdMs(holdMs_) {}

void RtpReorderBuffer::Reset() {
  packets.clear();
  started = false;
  outputStarted = false;
  firstArrivalMs = 0;
  nextSeq = 0;
  highestSeq = 0;
  pendingLost = 0;
  lostTotal = 0;
  received = 0;
}

void RtpReorderBuffer::Insert(RtpPacket&& packet) {
  if (!started) {
    started = true;
    outputStarted = false;
    nextSeq = highestSeq = packet.sequence;
    firstArrivalMs = packet.arrivalTickMs;
  }
  const int32_t d = static_cast<int16_t>(static_cast<uint16_t>(packet.sequence - static_cast<uint16_t>(nextSeq & 0xFFFF)));
  int64_t e;
  if (d < -1000 || d > 3000) {
    // A jump: the camera restarted its numbering. What was held is given up,
    // and counted with the holes between, so the loss counter and the
    // receiver reports tell what a flood or a restart really cost.
    if (highestSeq >= nextSeq && !packets.empty()) {
      lostTotal += static_cast<uint64_t>(highestSeq - nextSeq + 1);
    }
    const uint64_t dropped = packets.size() + 1;
    const int64_t total = int64_t(pendingLost) + int64_t(dropped);
    pendingLost = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    packets.clear();
    nextSeq = highestSeq = packet.sequence;
    outputStarted = false;
    firstArrivalMs = packet.arrivalTickMs;
    e = packet.sequence;
  } else {
    e = nextSeq + d;
    if (e < nextSeq) {
      if (outputStarted) return;  // late: its place was already given up
      nextSeq = e;
    }
  }
  if (packets.count(e) != 0) return;  // duplicate
  if (e > highestSeq) highestSeq = e;
  ++received;
  packets.emplace(e, std::move(packet));
}

bool RtpReorderBuffer::Pop(RtpPacket& out, uint32_t& lost, uint64_t nowMs) {
  lost = 0;
  if (packets.empty()) return false;
  const bool full = packets.size() >= maxPackets;
  if (!outputStarted) {
    if (!full && nowMs < firstArrivalMs + holdMs) return false;
    nextSeq = packets.begin()->first;
    outputStarted = true;
  }
  auto first = packets.begin();
  const int64_t s = first->first;
  if (s != nextSeq) {
    if (!full && nowMs < first->second.arrivalTickMs + holdMs) return false;
    const int64_t gap = s - nextSeq;
    lost = gap > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(gap);
    lostTotal += static_cast<uint64_t>(gap);
  }
  const uint64_t sum = uint64_t(lost) + uint64_t(pendingLost > 0 ? pendingLost : 0);
  lost = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
  pendingLost = 0;
  out = std::move(first->second);
  packets.erase(first);
  nextSeq = s + 1;
  return true;
}

}  // namespace rtsp
