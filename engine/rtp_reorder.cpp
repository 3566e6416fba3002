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
  strays = 0;
  inOrderSeq = 0;
  ahead.clear();
  haveTimestamp = false;
  lastTimestamp = 0;
  for (Probation& slot : probation) slot = Probation();
  nextSlot = 0;
}

namespace {

bool NearTimestamp(uint32_t a, uint32_t b) {
  const int64_t d = static_cast<int32_t>(a - b);
  return d >= -RtpReorderBuffer::kMaxTimestampStep && d <= RtpReorderBuffer::kMaxTimestampStep;
}

}  // namespace

void RtpReorderBuffer::Insert(RtpPacket&& packet) {
  if (!started) {
    started = true;
    outputStarted = false;
    nextSeq = highestSeq = packet.sequence;
    firstArrivalMs = packet.arrivalTickMs;
    inOrderSeq = nextSeq - 1;
    Accept(std::move(packet), nextSeq);
    return;
  }
  const int32_t d = static_cast<int16_t>(static_cast<uint16_t>(packet.sequence - static_cast<uint16_t>(nextSeq & 0xFFFF)));
  const bool newNumbering = d < -1000 || d > 3000;
  const int64_t e = nextSeq + d;
  if (!newNumbering && outputStarted && e < nextSeq) return;  // late: its place was given up
  // The number next in order is taken whatever its timestamp (a camera
  // whose clock misbehaves still sends its packets in order); other numbers
  // near the stream need a timestamp near it too.
  if (!newNumbering && e >= nextSeq - kNearAhead &&
      (e == inOrderSeq + 1 ||
       (e <= highestSeq + kNearAhead &&
        (!haveTimestamp || NearTimestamp(packet.timestamp, lastTimestamp))))) {
    Accept(std::move(packet), e);
    return;
  }
  // Packets that do not follow the stream: stray packets on the port (a
  // random number lands inside the window now and then, and would displace
  // the real packet of that number) or the stream itself after a big loss or
  // a restart. Only a run of them is taken.
  std::vector<RtpPacket> run;
  if (!OnProbation(packet, newNumbering, run)) return;
  if (newNumbering) Restart(run.front().sequence, run.front().arrivalTickMs);
  for (RtpPacket& p : run) {
    const int32_t step = static_cast<int16_t>(static_cast<uint16_t>(p.sequence - static_cast<uint16_t>(nextSeq & 0xFFFF)));
    Accept(std::move(p), nextSeq + step);
  }
}

void RtpReorderBuffer::Accept(RtpPacket&& packet, int64_t e) {
  if (e < nextSeq) {
    if (outputStarted) return;  // late: its place was already given up
    nextSeq = e;
  }
  const bool inOrder = e <= inOrderSeq + 1;
  if (e == inOrderSeq + 1) inOrderSeq = e;
  auto held = packets.find(e);
  if (held != packets.end()) {
    // A duplicate. The one held came ahead of a hole while this one
    // continues the stream in order: the held one was a stray.
    if (inOrder && ahead.erase(e) != 0) held->second = std::move(packet);
    return;
  }
  if (!inOrder) ahead.insert(e);
  if (e > highestSeq) highestSeq = e;
  ++received;
  haveTimestamp = true;
  lastTimestamp = packet.timestamp;
  packets.emplace(e, std::move(packet));
}

void RtpReorderBuffer::Restart(uint16_t sequence, uint64_t arrivalMs) {
  // The camera restarted its numbering. What was held is given up, and
  // counted with the holes between, so the loss counter and the receiver
  // reports tell what a restart really cost.
  if (highestSeq >= nextSeq && !packets.empty()) {
    lostTotal += static_cast<uint64_t>(highestSeq - nextSeq + 1);
  }
  const uint64_t dropped = packets.size() + 1;
  const int64_t total = int64_t(pendingLost) + int64_t(dropped);
  pendingLost = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
  packets.clear();
  ahead.clear();
  nextSeq = highestSeq = sequence;
  inOrderSeq = nextSeq - 1;
  outputStarted = false;
  firstArrivalMs = arrivalMs;
  haveTimestamp = false;
}

uint64_t RtpReorderBuffer::onProbation() const {
  uint64_t n = 0;
  for (const Probation& slot : probation) n += slot.count;
  return n;
}

bool RtpReorderBuffer::OnProbation(RtpPacket& packet, bool newNumbering,
                                   std::vector<RtpPacket>& run) {
  const size_t needed = newNumbering ? 4 : 3;
  for (Probation& slot : probation) {
    if (slot.count == 0) continue;
    const RtpPacket& last = slot.packets[slot.count - 1];
    if (static_cast<uint16_t>(last.sequence + 1) != packet.sequence ||
        !NearTimestamp(packet.timestamp, last.timestamp)) {
      continue;
    }
    if (slot.count + 1 < needed) {
      slot.packets[slot.count++] = std::move(packet);
      return false;
    }
    run.reserve(slot.count + 1);
    for (size_t i = 0; i < slot.count; ++i) run.push_back(std::move(slot.packets[i]));
    run.push_back(std::move(packet));
    slot.count = 0;
    return true;
  }
  // A new run in the oldest slot; what waited there never got a follower.
  Probation& slot = probation[nextSlot];
  nextSlot = (nextSlot + 1) % probation.size();
  strays += slot.count;
  slot.packets[0] = std::move(packet);
  slot.count = 1;
  return false;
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
  if (!ahead.empty()) ahead.erase(s);
  nextSeq = s + 1;
  if (inOrderSeq < s) inOrderSeq = s;  // a hole given up is no hole any more
  return true;
}

}  // namespace rtsp
