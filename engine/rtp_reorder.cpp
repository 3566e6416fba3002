#include "engine/rtp_reorder.h"

#include <algorithm>
#include <utility>

namespace rtsp {

namespace {

constexpr int64_t kJumpBack = 1000;
constexpr int64_t kJumpAhead = 3000;

}  // namespace

RtpReorderBuffer::RtpReorderBuffer(uint64_t maxPackets_, uint64_t holdMs_)
    : maxPackets(maxPackets_), holdMs(holdMs_) {}

void RtpReorderBuffer::Insert(RtpPacket&& packet) {
  if (!started) {
    started = true;
    outputStarted = false;
    nextSeq = highestSeq = packet.sequence;
    firstArrivalMs = packet.arrivalTickMs;
  }
  const int64_t d = static_cast<int16_t>(static_cast<uint16_t>(packet.sequence - nextSeq));
  int64_t e = nextSeq + d;
  if (d < -kJumpBack || d > kJumpAhead) {
    // The camera restarted its numbering (or lost a great deal): what waits
    // here will never be followed.
    pendingLost += static_cast<int32_t>(packets.size()) + 1;
    packets.clear();
    holeKnown = false;
    nextSeq = highestSeq = e = packet.sequence;
    outputStarted = false;
    firstArrivalMs = packet.arrivalTickMs;
  } else if (e < nextSeq) {
    if (outputStarted) return;  // late: its place was given up already
    nextSeq = e;
  }
  if (packets.count(e) != 0) return;  // second copy
  if (e > highestSeq) highestSeq = e;
  if (holeKnown && e > holeSeq) holeMs = std::min(holeMs, packet.arrivalTickMs);
  ++received;
  packets.emplace(e, std::move(packet));
}

bool RtpReorderBuffer::Pop(RtpPacket& out, uint32_t& lost, uint64_t nowMs) {
  lost = 0;
  if (!releasing.empty()) {
    out = std::move(releasing.front().first);
    lost = releasing.front().second + static_cast<uint32_t>(pendingLost);
    pendingLost = 0;
    releasing.pop_front();
    return true;
  }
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
    // The hole showed when the earliest packet beyond it came: one that came
    // later into it (a stray, or a late one) does not make it wait again.
    if (!holeKnown || holeSeq != nextSeq) {
      holeKnown = true;
      holeSeq = nextSeq;
      holeMs = first->second.arrivalTickMs;
      for (const auto& held : packets) holeMs = std::min(holeMs, held.second.arrivalTickMs);
    }
    if (!full && nowMs < holeMs + holdMs) return false;
    lost = static_cast<uint32_t>(s - nextSeq);
    lostTotal += static_cast<uint64_t>(s - nextSeq);
  }
  lost += static_cast<uint32_t>(pendingLost);
  pendingLost = 0;
  out = std::move(first->second);
  packets.erase(first);
  nextSeq = s + 1;
  return true;
}

void RtpReorderBuffer::Restart() {
  for (auto& [e, packet] : packets) {
    uint32_t lost = 0;
    if (outputStarted && e > nextSeq) {
      lost = static_cast<uint32_t>(e - nextSeq);
      lostTotal += lost;
    }
    releasing.emplace_back(std::move(packet), lost);
    nextSeq = e + 1;
    outputStarted = true;
  }
  packets.clear();
  holeKnown = false;
  started = false;
}

bool RtpReorderBuffer::Accepts(uint16_t sequence) const {
  if (!started) return true;
  const int64_t d = static_cast<int16_t>(static_cast<uint16_t>(sequence - nextSeq));
  if (d < -kJumpBack || d > kJumpAhead) return false;
  if (d < 0 && outputStarted) return false;
  return packets.count(nextSeq + d) == 0;  // a second copy is dropped
}

void RtpReorderBuffer::Reset() {
  packets.clear();
  releasing.clear();
  started = false;
  outputStarted = false;
  firstArrivalMs = 0;
  nextSeq = 0;
  highestSeq = 0;
  pendingLost = 0;
  holeKnown = false;
  lostTotal = 0;
  received = 0;
}

}  // namespace rtsp
