#include "engine/rtp_source_check.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace rtsp {

namespace {

// Signed distance from b to a on the 16-bit circle.
int64_t SeqDiff(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }

// How many of the oldest candidates eviction looks through for a single one.
constexpr int kEvictScan = 8;

}  // namespace

void RtpSourceCheck::Reset(bool ssrcNamed, uint32_t namedSsrc) {
  named = ssrcNamed;
  namedSeen = false;
  started = false;
  streamSsrc = ssrcNamed ? namedSsrc : 0;
  frontier = startSeq = 0;
  order = advanceOrder = 0;
  ownTickMs = 0;
  passMs = previousPassMs = 0;
  anyArrival = false;
  candidates.clear();
  byAge.clear();
  restartDue = false;
  strays = 0;
}

void RtpSourceCheck::Feed(RtpPacket&& packet, RtpReorderBuffer& buffer) {
  const uint64_t now = packet.arrivalTickMs;
  ++order;
  if (now != passMs) {
    previousPassMs = passMs;
    passMs = now;
  }
  if (!anyArrival) {
    // A named SSRC that never sends is silent from the first arrival on.
    anyArrival = true;
    ownTickMs = now;
  }
  if ((started || named) && packet.ssrc == streamSsrc) {
    ownTickMs = now;
    namedSeen = true;
  }
  Expire(now);

  if (started && packet.ssrc == streamSsrc) {
    const uint16_t next = static_cast<uint16_t>(frontier + 1);
    const int64_t d = SeqDiff(packet.sequence, next);
    if (d == 0) {
      const auto same = candidates.find(KeyOf(packet.ssrc, packet.sequence));
      if (same != candidates.end()) Drop(same);  // a stray that came ahead of it
      ++frontier;
      Advance(order);
      buffer.Insert(std::move(packet));
      Drain(now, buffer);
      return;
    }
    if (d < 0 && d >= -kBehind) {
      if (frontier + 1 + d >= startSeq) {
        buffer.Insert(std::move(packet));
      } else {
        ++strays;  // before the stream began here
      }
      return;
    }
  }

  const uint32_t ssrc = packet.ssrc;
  if (started && ssrc != streamSsrc && now - ownTickMs < kSsrcQuietMs) {
    ++strays;  // another SSRC cannot take over while the stream's sends
    return;
  }
  const Key key = KeyOf(ssrc, packet.sequence);
  const auto same = candidates.find(key);
  if (same != candidates.end()) Drop(same);  // the later of two stays: runs are built of fresh ones
  byAge.emplace(now, order, key);
  candidates.emplace(key, Candidate{std::move(packet), order});

  uint16_t first = 0;
  int length = 0;
  uint64_t oldestMs = 0;
  RunAround(key, first, length, oldestMs);
  if (started && ssrc == streamSsrc) {
    const int64_t d = SeqDiff(first, static_cast<uint16_t>(frontier + 1));
    if (d > 0 && d <= kNearAhead) {
      if (TakeNearRuns(now, buffer)) restartDue = false;
      Evict();
      return;
    }
  }
  // The first run that may restart the stream waits for the buffer's hold
  // from its first packet, so that packets reordered at its start join it.
  uint16_t runFirst = 0;
  int runLength = 0;
  uint64_t runOldestMs = 0;
  if (restartDue) {
    const auto it = candidates.find(restartKey);
    if (it != candidates.end()) {
      RunAround(restartKey, runFirst, runLength, runOldestMs);
      restartDue = RestartMay(static_cast<uint32_t>(restartKey >> 16), runLength, now);
    } else {
      restartDue = false;
    }
  }
  // Of two such runs, the one that began first: at a start with packets
  // reordered, the later run is the stream's own further on.
  if ((!restartDue || oldestMs < runOldestMs) && RestartMay(ssrc, length, now)) {
    restartDue = true;
    restartKey = key;
    runFirst = first;
    runLength = length;
    runOldestMs = oldestMs;
  }
  // As the buffer's first hold: the run is taken in the first pass after
  // one that came the hold after its first packet (a pass reads all that
  // waited, however late it comes).
  if (restartDue && previousPassMs >= runOldestMs + buffer.holdMs) {
    restartDue = false;
    Restart(static_cast<uint32_t>(restartKey >> 16), runFirst, runLength, now, buffer);
    return;
  }
  Evict();
}

bool RtpSourceCheck::TakeNearRuns(uint64_t nowMs, RtpReorderBuffer& buffer) {
  bool took = false;
  for (bool found = true; found;) {
    found = false;
    for (int64_t d = 1; d <= kNearAhead && !found; ++d) {
      const Key key = KeyOf(streamSsrc, static_cast<uint16_t>(frontier + 1 + d));
      if (candidates.count(key) == 0) continue;
      uint16_t first = 0;
      int length = 0;
      uint64_t oldestMs = 0;
      RunAround(key, first, length, oldestMs);
      if (length < kNearRun) continue;
      // The stream went on past a hole: hand on what lies in the hole too.
      const int64_t end = frontier + SeqDiff(first, static_cast<uint16_t>(frontier)) + length - 1;
      for (int64_t e = frontier + 1; e <= end; ++e) {
        const auto it = candidates.find(KeyOf(streamSsrc, static_cast<uint16_t>(e)));
        if (it != candidates.end()) Pass(it, nowMs, buffer);
      }
      frontier = end;
      Drain(nowMs, buffer);
      found = took = true;
    }
  }
  // Only now: the runs beyond further holes that came meanwhile count too.
  if (took) Advance(order);
  return took;
}

bool RtpSourceCheck::RestartMay(uint32_t ssrc, int length, uint64_t nowMs) const {
  if (length < kRestartRun) return false;
  const bool otherSsrc = (started || named) && ssrc != streamSsrc;
  const uint64_t quietMs = !started && !namedSeen ? kNamedHintMs : kSsrcQuietMs;
  return !otherSsrc || nowMs - ownTickMs >= quietMs;
}

void RtpSourceCheck::RunAround(Key key, uint16_t& first, int& length,
                               uint64_t& oldestMs) const {
  const uint32_t ssrc = static_cast<uint32_t>(key >> 16);
  const uint16_t seq = static_cast<uint16_t>(key & 0xFFFF);
  first = seq;
  length = 1;
  oldestMs = candidates.at(key).packet.arrivalTickMs;
  const int most = static_cast<int>(candidates.size());
  for (uint16_t s = static_cast<uint16_t>(seq - 1); length < most; --s) {
    const auto it = candidates.find(KeyOf(ssrc, s));
    if (it == candidates.end() || !Fresh(it->second)) break;
    first = s;
    ++length;
    oldestMs = std::min(oldestMs, it->second.packet.arrivalTickMs);
  }
  for (uint16_t s = static_cast<uint16_t>(seq + 1); length < most; ++s) {
    const auto it = candidates.find(KeyOf(ssrc, s));
    if (it == candidates.end() || !Fresh(it->second)) break;
    ++length;
    oldestMs = std::min(oldestMs, it->second.packet.arrivalTickMs);
  }
}

RtpPacket RtpSourceCheck::Take(std::map<Key, Candidate>::iterator it) {
  byAge.erase({it->second.packet.arrivalTickMs, it->second.order, it->first});
  RtpPacket packet = std::move(it->second.packet);
  candidates.erase(it);
  return packet;
}

void RtpSourceCheck::Pass(std::map<Key, Candidate>::iterator it, uint64_t nowMs,
                          RtpReorderBuffer& buffer) {
  RtpPacket packet = Take(it);
  packet.arrivalTickMs = nowMs;
  buffer.Insert(std::move(packet));
}

void RtpSourceCheck::Drop(std::map<Key, Candidate>::iterator it) {
  Take(it);
  ++strays;
}

void RtpSourceCheck::Drain(uint64_t nowMs, RtpReorderBuffer& buffer) {
  for (;;) {
    const auto it = candidates.find(KeyOf(streamSsrc, static_cast<uint16_t>(frontier + 1)));
    if (it == candidates.end()) return;
    if (!Joins(it->second, buffer.holdMs)) {
      Drop(it);  // the camera's packet of that number may still come
      return;
    }
    ++frontier;
    Pass(it, nowMs, buffer);
  }
}

void RtpSourceCheck::Restart(uint32_t ssrc, uint16_t first, int length, uint64_t nowMs,
                             RtpReorderBuffer& buffer) {
  int64_t firstSeq = first;
  bool bufferRestarts = false;
  if (started) {
    if (ssrc == streamSsrc) {
      const int64_t d = SeqDiff(first, static_cast<uint16_t>(frontier + 1));
      firstSeq = frontier + 1 + d;
      bufferRestarts = d < 0;  // the buffer would drop them as late
    } else {
      bufferRestarts = true;  // numbers of another source say nothing of the old ones
    }
  }
  std::vector<RtpPacket> run;
  run.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    run.push_back(Take(candidates.find(KeyOf(ssrc, static_cast<uint16_t>(first + i)))));
  }
  started = true;
  streamSsrc = ssrc;
  startSeq = firstSeq;
  frontier = firstSeq + length - 1;
  // Candidates that came while the run waited stay fresh: they are most
  // likely the stream's own, beyond a hole.
  ownTickMs = nowMs;
  // Only what may still follow the new stream stays.
  for (auto it = candidates.begin(); it != candidates.end();) {
    const auto next = std::next(it);
    const int64_t d = SeqDiff(static_cast<uint16_t>(it->first & 0xFFFF),
                              static_cast<uint16_t>(frontier + 1));
    if (static_cast<uint32_t>(it->first >> 16) != ssrc || d <= 0) Drop(it);
    it = next;
  }
  if (bufferRestarts) buffer.Restart();
  for (RtpPacket& p : run) {
    p.arrivalTickMs = nowMs;
    buffer.Insert(std::move(p));
  }
  Drain(nowMs, buffer);
  TakeNearRuns(nowMs, buffer);
}

size_t RtpSourceCheck::heldOffStream() const {
  size_t count = 0;
  for (const auto& [key, candidate] : candidates) {
    const int64_t d = SeqDiff(static_cast<uint16_t>(key & 0xFFFF), static_cast<uint16_t>(frontier + 1));
    if (!started || static_cast<uint32_t>(key >> 16) != streamSsrc || d <= 0 || d > kNearAhead) ++count;
  }
  return count;
}

void RtpSourceCheck::Expire(uint64_t nowMs) {
  while (!byAge.empty() && std::get<0>(*byAge.begin()) + kCandidateMs < nowMs) {
    Drop(candidates.find(std::get<2>(*byAge.begin())));
  }
}

void RtpSourceCheck::Evict() {
  while (candidates.size() > kMaxCandidates) {
    auto victim = candidates.find(std::get<2>(*byAge.begin()));
    int scanned = 0;
    for (auto a = byAge.begin(); a != byAge.end() && scanned < kEvictScan; ++a, ++scanned) {
      const Key key = std::get<2>(*a);
      const uint32_t ssrc = static_cast<uint32_t>(key >> 16);
      const uint16_t seq = static_cast<uint16_t>(key & 0xFFFF);
      if (candidates.count(KeyOf(ssrc, static_cast<uint16_t>(seq - 1))) == 0 &&
          candidates.count(KeyOf(ssrc, static_cast<uint16_t>(seq + 1))) == 0) {
        victim = candidates.find(key);
        break;
      }
    }
    Drop(victim);
  }
}

}  // namespace rtsp
