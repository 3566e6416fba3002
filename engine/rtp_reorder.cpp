#include "engine/rtp_reorder.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>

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
  streamSeq = 0;
  pendingLost = 0;
  lostTotal = 0;
  received = 0;
  strays = 0;
  inOrderSeq = 0;
  unconfirmed.clear();
  haveTimestamp = false;
  lastTimestamp = 0;
  haveReleased = false;
  releasedTimestamp = 0;
  releasedLead = -1;
  releasedType = 0;
  recentLeads = {};
  recentCount = 0;
  leadsTell = false;
  streamLead = -1;
  streamType = 0;
  firstSeq = 0;
  strayed = false;
  lastStrayMs = 0;
  releasedSeq = 0;
  releasedArrivalMs = 0;
  steps.fill(0);
  nextStep = 0;
  stepKnown = false;
  for (Probation& slot : probation) slot = Probation();
  nextSlot = 0;
  probationHeld = 0;
}

namespace {

bool NearTimestamp(uint32_t a, uint32_t b) {
  const int64_t d = static_cast<int32_t>(a - b);
  return d >= -RtpReorderBuffer::kMaxTimestampStep && d <= RtpReorderBuffer::kMaxTimestampStep;
}

// The first payload byte, -1 when there is none.
int Lead(const RtpPacket& p) {
  return p.payloadSize > 0 && p.payloadOffset < p.data.size() ? p.data[p.payloadOffset] : -1;
}

bool SamePacket(const RtpPacket& a, const RtpPacket& b) {
  return a.timestamp == b.timestamp && a.payloadType == b.payloadType && a.marker == b.marker &&
         a.payloadSize == b.payloadSize &&
         std::equal(a.Payload(), a.Payload() + a.payloadSize, b.Payload());
}

bool BeginAlike(const RtpPacket& a, const RtpPacket& b) {
  return a.payloadType == b.payloadType && Lead(a) == Lead(b);
}

}  // namespace

bool RtpReorderBuffer::Unlike(const RtpPacket& packet) const {
  return leadsTell && (Lead(packet) != streamLead || packet.payloadType != streamType);
}

void RtpReorderBuffer::LearnLead(const RtpPacket& released) {
  recentLeads[recentCount % recentLeads.size()] = {Lead(released), released.payloadType};
  ++recentCount;
  // The stream's way of beginning is the one three of the last four
  // released share (all, while fewer came): one stray released now and then
  // does not change it, and a track whose packets begin otherwise each time
  // has none.
  const size_t n = std::min<size_t>(recentCount, recentLeads.size());
  const size_t needed = n < recentLeads.size() ? n : recentLeads.size() - 1;
  leadsTell = false;
  for (size_t i = 0; i < n && !leadsTell; ++i) {
    const size_t same = static_cast<size_t>(std::count(recentLeads.begin(), recentLeads.begin() + n, recentLeads[i]));
    if (same >= needed) {
      leadsTell = true;
      streamLead = recentLeads[i].first;
      streamType = recentLeads[i].second;
    }
  }
}

bool RtpReorderBuffer::NearStream(uint32_t timestamp, int64_t e) const {
  if (!haveTimestamp || NearTimestamp(timestamp, lastTimestamp)) return true;
  // After a step of the camera's clock: near the packet before it.
  const auto before = packets.find(e - 1);
  return before != packets.end() && NearTimestamp(timestamp, before->second.timestamp);
}

void RtpReorderBuffer::Insert(RtpPacket&& packet) {
  if (!started) {
    started = true;
    outputStarted = false;
    nextSeq = highestSeq = packet.sequence;
    firstArrivalMs = packet.arrivalTickMs;
    firstSeq = nextSeq;
    streamSeq = nextSeq;
    inOrderSeq = nextSeq - 1;
    Accept(std::move(packet), nextSeq);
    return;
  }
  const int32_t d = static_cast<int16_t>(static_cast<uint16_t>(packet.sequence - static_cast<uint16_t>(nextSeq & 0xFFFF)));
  const bool newNumbering = d < -1000 || d > 3000;
  const int64_t e = nextSeq + d;
  if (!newNumbering && outputStarted && e < nextSeq) return;  // late: its place was given up
  // The number next in order is taken whatever its timestamp (a camera
  // whose clock misbehaves still sends its packets in order; one far off is
  // held until the packet after it is here); other numbers near the stream
  // need a timestamp near it too and, while strays are about on a track
  // whose packets begin alike, to begin as they do (a stray carrying the
  // stream's time is told by its payload). How far ahead is measured from
  // the stream's own numbers: strays taken ahead of it must not widen the
  // window for more of them.
  if (!newNumbering && e >= nextSeq - kNearAhead &&
      (e == inOrderSeq + 1 ||
       (e <= streamSeq + kNearAhead && NearStream(packet.timestamp, e) &&
        !(Unlike(packet) && StraysSeen(packet.arrivalTickMs))))) {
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
  if (e == inOrderSeq + 1) AdvanceInOrder(e);
  auto held = packets.find(e);
  if (held != packets.end()) {
    // Two packets of one number: a network duplicate, or a stray packet that
    // took the number first (or came after the real one).
    if (SamePacket(held->second, packet)) return;
    CountStray(packet.arrivalTickMs);
    if (Displaces(packet, inOrder, e)) {
      if (inOrder && !Unlike(packet)) {
        unconfirmed.erase(e);
      } else {
        unconfirmed.insert(e);
      }
      held->second = std::move(packet);
    }
    return;
  }
  // A packet ahead of a hole or far off the stream's time, or while strays
  // are about one that begins unlike the stream, may be a stray in the place
  // of a real packet still to come; the stream's time is not taken from it
  // until it is released.
  if (!inOrder || !NearStream(packet.timestamp, e) ||
      (Unlike(packet) && StraysSeen(packet.arrivalTickMs))) {
    unconfirmed.insert(e);
  } else {
    haveTimestamp = true;
    lastTimestamp = packet.timestamp;
  }
  // The stream reaches as far as a packet in order, or one that joins a
  // packet held next to it (the stream goes on after a loss in consecutive
  // numbers; strays land one by one).
  if (e > streamSeq && (inOrder || packets.count(e - 1) != 0 || packets.count(e + 1) != 0)) streamSeq = e;
  if (e > highestSeq) highestSeq = e;
  ++received;
  packets.emplace(e, std::move(packet));
}

void RtpReorderBuffer::AdvanceInOrder(int64_t e) {
  inOrderSeq = e;
  // Every packet held beyond the in-order run is unconfirmed.
  while (!unconfirmed.empty() && unconfirmed.count(inOrderSeq + 1) != 0) ++inOrderSeq;
}

bool RtpReorderBuffer::Displaces(const RtpPacket& packet, bool inOrder, int64_t e) const {
  // Before the first release the stream is known by its first packet only:
  // a packet of its number that came later has nothing truer to go by (the
  // packets around may be strays as well).
  if (!outputStarted && e == firstSeq) return false;
  const RtpPacket& held = packets.at(e);
  const Neighbours around = Around(e);
  const int64_t mine = Misfit(packet.timestamp, around);
  const int64_t theirs = Misfit(held.timestamp, around);
  if (mine != theirs) return mine < theirs;
  const int myKin = Kinship(packet, around);
  const int theirKin = Kinship(held, around);
  if (myKin != theirKin) return myKin > theirKin;
  // Alike by time: the held one gives way only when it came ahead of its
  // turn (or off the stream's time) and this one continues the stream.
  return inOrder && unconfirmed.count(e) != 0;
}

RtpReorderBuffer::Neighbours RtpReorderBuffer::Around(int64_t e) const {
  // A packet still unconfirmed may itself be a stray (one that came ahead of
  // the stream with a picture's time long past): it speaks for nothing.
  Neighbours around;
  const auto at = packets.lower_bound(e);
  for (auto it = at; it != packets.begin();) {
    --it;
    if (unconfirmed.count(it->first) == 0) {
      around.before = &it->second;
      break;
    }
  }
  auto it = at;
  if (it != packets.end() && it->first == e) ++it;
  for (; it != packets.end(); ++it) {
    if (unconfirmed.count(it->first) == 0) {
      around.after = &it->second;
      break;
    }
  }
  return around;
}

int64_t RtpReorderBuffer::Misfit(uint32_t timestamp, const Neighbours& around) const {
  const bool haveBefore = around.before != nullptr || haveReleased;
  const uint32_t before = around.before != nullptr ? around.before->timestamp : releasedTimestamp;
  const bool haveAfter = around.after != nullptr;
  if (!haveBefore && !haveAfter) return 0;
  // Signed 32-bit distances from one neighbour, so a wrap costs nothing.
  const uint32_t reference = haveBefore ? before : around.after->timestamp;
  const int64_t x = static_cast<int32_t>(timestamp - reference);
  if (!haveBefore || !haveAfter) {
    // One side tells only what is far off: the real packet may open the
    // next picture, a step away from the one before.
    return x < -kMaxTimestampStep || x > kMaxTimestampStep ? std::abs(x) : 0;
  }
  const int64_t y = static_cast<int32_t>(around.after->timestamp - reference);
  const int64_t low = std::min<int64_t>(0, y);
  const int64_t high = std::max<int64_t>(0, y);
  if (x < low) return low - x;
  if (x > high) return x - high;
  return 0;
}

int RtpReorderBuffer::Kinship(const RtpPacket& packet, const Neighbours& around) const {
  int kin = 0;
  if (around.before != nullptr) {
    kin += BeginAlike(*around.before, packet) ? 1 : 0;
  } else if (haveReleased && releasedLead == Lead(packet) && releasedType == packet.payloadType) {
    ++kin;
  }
  if (around.after != nullptr && BeginAlike(*around.after, packet)) ++kin;
  return kin;
}

void RtpReorderBuffer::CountStray(uint64_t nowMs, uint64_t count) {
  strays += count;
  strayed = true;
  lastStrayMs = std::max(lastStrayMs, nowMs);
}

uint64_t RtpReorderBuffer::SpacingMs() const {
  // Before two packets came out one after the other the track's step is
  // not known: the slowest is waited for.
  if (!stepKnown) return kLongestSpacingMs;
  return std::min<uint64_t>(*std::max_element(steps.begin(), steps.end()), kLongestSpacingMs);
}

bool RtpReorderBuffer::StraysSeen(uint64_t nowMs) const {
  return strayed && nowMs < lastStrayMs + kStrayMemoryMs;
}

int64_t RtpReorderBuffer::FirstReleased(uint64_t nowMs) {
  if (!StraysSeen(nowMs) && probationHeld == 0) {
    unconfirmed.clear();  // the first hold gave every real packet its time
    return packets.begin()->first;
  }
  // Strays about: one numbered below the first packet is no more to be
  // trusted than one ahead of a hole, so output starts at the run that joins
  // the first packet; where the stream's payloads begin alike (the first
  // packet and the one after it do), only while they go on doing so. A
  // longer run of consecutive numbers elsewhere is the stream, and the first
  // packet a stray that came before it. What came ahead of a hole stays
  // held: the real packets of those numbers may not have been sent yet.
  auto start = packets.find(firstSeq);
  if (start == packets.end()) return packets.begin()->first;
  int64_t firstRunStart = firstSeq;
  int64_t firstRunEnd = firstSeq;
  int64_t longest = 0;
  auto longestStart = packets.begin();
  auto runStart = packets.begin();
  for (auto it = packets.begin(); it != packets.end();) {
    const auto next = std::next(it);
    if (next == packets.end() || next->first != it->first + 1) {
      const int64_t length = it->first - runStart->first + 1;
      if (runStart->first <= firstSeq && firstSeq <= it->first) {
        firstRunStart = runStart->first;
        firstRunEnd = it->first;
      }
      if (length > longest) {
        longest = length;
        longestStart = runStart;
      }
      runStart = next;
    }
    it = next;
  }
  if (longest > firstRunEnd - firstRunStart + 1) {
    start = longestStart;
    const auto from = packets.find(firstRunStart);
    const auto to = packets.upper_bound(firstRunEnd);
    const auto dropped = static_cast<uint64_t>(std::distance(from, to));
    unconfirmed.erase(unconfirmed.lower_bound(firstRunStart), unconfirmed.upper_bound(firstRunEnd));
    packets.erase(from, to);
    strays += dropped;
  }
  const auto second = std::next(start);
  const bool kinTells = second != packets.end() && second->first == start->first + 1 &&
                        unconfirmed.count(second->first) == 0 && BeginAlike(start->second, second->second);
  while (start != packets.begin()) {
    const auto below = std::prev(start);
    if (below->first != start->first - 1 || (kinTells && !BeginAlike(below->second, start->second))) break;
    start = below;
  }
  const auto dropped = static_cast<uint64_t>(std::distance(packets.begin(), start));
  if (dropped != 0) {
    unconfirmed.erase(unconfirmed.begin(), unconfirmed.lower_bound(start->first));
    packets.erase(packets.begin(), start);
    strays += dropped;
  }
  return packets.begin()->first;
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
  unconfirmed.clear();
  nextSeq = highestSeq = streamSeq = sequence;
  firstSeq = sequence;
  inOrderSeq = nextSeq - 1;
  outputStarted = false;
  firstArrivalMs = arrivalMs;
  haveTimestamp = false;
  haveReleased = false;
  recentCount = 0;
  leadsTell = false;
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
      ++probationHeld;
      return false;
    }
    probationHeld -= slot.count;
    run.reserve(slot.count + 1);
    for (size_t i = 0; i < slot.count; ++i) run.push_back(std::move(slot.packets[i]));
    run.push_back(std::move(packet));
    slot.count = 0;
    return true;
  }
  // A new run in the oldest slot; what waited there never got a follower.
  Probation& slot = probation[nextSlot];
  nextSlot = (nextSlot + 1) % probation.size();
  if (slot.count != 0) CountStray(packet.arrivalTickMs, slot.count);
  probationHeld = probationHeld - slot.count + 1;
  slot.packets[0] = std::move(packet);
  slot.count = 1;
  return false;
}

bool RtpReorderBuffer::Pop(RtpPacket& out, uint32_t& lost, uint64_t nowMs) {
  lost = 0;
  for (;;) {
    if (packets.empty()) return false;
    const bool full = packets.size() >= maxPackets;
    if (!outputStarted) {
      if (!full && nowMs < firstArrivalMs + holdMs) return false;
      nextSeq = FirstReleased(nowMs);
      outputStarted = true;
    }
    auto first = packets.begin();
    const int64_t s = first->first;
    auto waited = [&](uint64_t ms) { return nowMs >= first->second.arrivalTickMs + ms; };
    const bool straysSeen = StraysSeen(nowMs);
    // While strays are about, how long a packet waits for the stream to go on
    // after it: the hold, and on a track whose packets come further apart,
    // two of its steps more, so that only a pause leaves it alone.
    const uint64_t patience = holdMs + 2 * SpacingMs();
    if (s != nextSeq) {
      if (!full && !waited(holdMs)) return false;
      const auto after = std::next(first);
      if (!full && straysSeen &&
          (after == packets.end() ||
           (Unlike(first->second) && !(after->first == s + 1 && BeginAlike(after->second, first->second))))) {
        if (!waited(patience)) return false;
        // Alone beyond a hole while strays are about, and the stream paused:
        // a stray ahead of it, whose number's real packet is still to come,
        // or the stream's own after a loss (the price of telling them apart).
        // Had the stream gone on past it, a packet after it would be here;
        // a stray ahead of the stream sees the stream's packets come below
        // it. On a track whose packets begin alike, one that begins
        // otherwise (and not as the packet after it does: the fragments of
        // one picture, taken as a run) is such a stray even with packets
        // after it (more strays, whose numbers would give up the hole).
        // Only evidence keeps the strays remembered, not this drop.
        unconfirmed.erase(s);
        packets.erase(first);
        ++strays;
        continue;
      }
      const int64_t gap = s - nextSeq;
      lost = gap > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(gap);
      lostTotal += static_cast<uint64_t>(gap);
    } else if (!full && !unconfirmed.empty() && unconfirmed.count(s) != 0) {
      // Its own number's real packet may still come until the packet after
      // it is here, unless that one goes on with the stream's time while
      // this one lies far off both (the real one of this number was lost).
      const auto after = std::next(first);
      const uint32_t time = first->second.timestamp;
      const bool alone = after == packets.end() || after->first != s + 1;
      const bool unlike = straysSeen && Unlike(first->second);
      if (alone ||
          (haveReleased && NearTimestamp(after->second.timestamp, releasedTimestamp) &&
           (!NearTimestamp(after->second.timestamp, time) ||
            (unlike && !Unlike(after->second) && after->second.timestamp != time)))) {
        if (!waited(holdMs)) return false;
        // A camera's clock may jump: only while strays are about is one far
        // off the stream's time, or beginning unlike it, taken for a stray,
        // once the stream went on without it or paused.
        if (straysSeen && haveReleased && (!NearTimestamp(time, releasedTimestamp) || unlike)) {
          if (alone && !waited(patience)) return false;
          unconfirmed.erase(s);
          packets.erase(first);
          ++strays;
          continue;
        }
      }
    } else if (!full && straysSeen) {
      // A stray may have taken this number first: the real packet can still
      // come until the one after it is here.
      const auto after = std::next(first);
      if ((after == packets.end() || after->first != s + 1) && !waited(holdMs)) return false;
    }
    const uint64_t sum = uint64_t(lost) + uint64_t(pendingLost > 0 ? pendingLost : 0);
    lost = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
    pendingLost = 0;
    out = std::move(first->second);
    packets.erase(first);
    if (!unconfirmed.empty()) unconfirmed.erase(s);
    LearnLead(out);
    if (haveReleased && s == releasedSeq + 1) {
      steps[nextStep] = out.arrivalTickMs > releasedArrivalMs ? out.arrivalTickMs - releasedArrivalMs : 0;
      nextStep = (nextStep + 1) % steps.size();
      stepKnown = true;
    }
    releasedSeq = s;
    releasedArrivalMs = out.arrivalTickMs;
    nextSeq = s + 1;
    if (s > streamSeq) streamSeq = s;
    haveReleased = true;
    releasedTimestamp = out.timestamp;
    releasedLead = Lead(out);
    releasedType = out.payloadType;
    haveTimestamp = true;
    lastTimestamp = out.timestamp;
    if (inOrderSeq < s) AdvanceInOrder(s);  // a hole given up is no hole any more
    return true;
  }
}

}  // namespace rtsp
