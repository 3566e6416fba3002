#include "engine/rtp_source_check.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace rtsp {

namespace {

// Signed distance from b to a on the 16-bit circle.
int SeqDiff(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }

constexpr size_t kSlotMask = 2 * RtpSourceCheck::kNearAhead - 1;

}  // namespace

RtpSourceCheck::RtpSourceCheck() { Reset(RtpSourceHints()); }

void RtpSourceCheck::Reset(const RtpSourceHints& newHints) {
  hints = newHints;
  anyPacket = false;
  firstMs = 0;
  namedSeen = false;
  namedLastMs = 0;
  seqMet = false;
  seqMetMs = 0;
  order = 0;
  lastTickMs = 0;
  aheadPending = false;
  camera = Camera();
  for (Slot& slot : ahead) {
    slot.used = false;
    slot.packet = RtpPacket();
  }
  aheadCount = 0;
  sources.clear();
  freeSources.clear();
  byNext.clear();
  byFirst.clear();
  byBreak.clear();
  perSsrc.clear();
  lists[0] = lists[1] = Lru();
  delivering.clear();
  heldPackets = heldBytes = sourceCount = 0;
  strays = 0;
}

void RtpSourceCheck::NameFirstSequence(uint16_t seq) {
  if (camera.known) return;
  hints.seqNamed = true;
  hints.seq = seq;
}

void RtpSourceCheck::NoteBye(uint32_t ssrc) {
  if (camera.known && ssrc == camera.ssrc) camera.bye = true;
}

namespace {

// For n = 2^bits scattered packets among span numbers, the shortest run
// they make by chance less than once in 65,536: k in a row and in order of
// arrival among n random numbers lie about n^k / (k! span^(k-1)) times.
// A run that came out of order (anyOrder) may have gathered in any order the
// joins admit (a run that came since the run's last packet, or within the
// network's reordering of the packet): Motzkin(k - 1) orders of k packets
// where none came within the reordering of another, and where neighbours in
// arrival may, about Motzkin(k) (counted by enumeration: 2, 3, 7, 17, 43,
// 114, 310, 861 for k = 2..9, against Motzkin's 2, 4, 9, 21, 51, 127, 323,
// 835).
constexpr int kLongestRunNeeded = 64;
constexpr std::array<int, 18> RunsNeeded(double span, int maxBits, bool anyOrder = false) {
  std::array<double, kLongestRunNeeded + 1> motzkin{};
  motzkin[0] = motzkin[1] = 1;
  for (int k = 2; k <= kLongestRunNeeded; ++k) {
    motzkin[size_t(k)] = motzkin[size_t(k - 1)];
    for (int i = 0; i <= k - 2; ++i) motzkin[size_t(k)] += motzkin[size_t(i)] * motzkin[size_t(k - 2 - i)];
  }
  std::array<int, 18> runs{};
  for (int bits = 0; bits <= maxBits; ++bits) {
    const double n = double(uint64_t(1) << bits);
    int k = RtpSourceCheck::kDeliverRun;
    for (;;) {
      double chance = span;
      for (int i = 1; i <= k; ++i) chance *= n / span / i;
      if (anyOrder) chance *= motzkin[size_t(k)];
      if (chance * 65536 < 1 || k == kLongestRunNeeded) break;
      ++k;
    }
    runs[size_t(bits)] = k;
  }
  return runs;
}
constexpr std::array<int, 18> kRunsNeeded = RunsNeeded(65536, 17);
constexpr std::array<int, 18> kRunsNeededAnyOrder = RunsNeeded(65536, 17, true);

// The earliest arrival among packets (not none).
uint64_t OldestArrival(const std::vector<RtpPacket>& packets) {
  return std::min_element(packets.begin(), packets.end(), [](const RtpPacket& a, const RtpPacket& b) {
           return a.arrivalTickMs < b.arrivalTickMs;
         })->arrivalTickMs;
}
// Packets among the next kNearAhead numbers are at most 2^7.
constexpr int kAheadBits = 7;
static_assert(RtpSourceCheck::kNearAhead == 1 << kAheadBits);
constexpr std::array<int, 18> kRunsNeededAhead = RunsNeeded(RtpSourceCheck::kNearAhead, kAheadBits);

}  // namespace

int RtpSourceCheck::RunNeeded(size_t scattered) {
  // Rounded up to a power of two: strays keep coming while a run waits.
  return kRunsNeeded[std::min<size_t>(17, std::bit_width(scattered))];
}

int RtpSourceCheck::RunNeededAnyOrder(size_t scattered) {
  return kRunsNeededAnyOrder[std::min<size_t>(17, std::bit_width(scattered))];
}

int RtpSourceCheck::RunNeededAhead(size_t scattered) {
  // Those of them that lie among the camera's next numbers.
  const size_t near = scattered * kNearAhead / 65536;
  return kRunsNeededAhead[std::min<size_t>(kAheadBits, std::bit_width(near))];
}

void RtpSourceCheck::Feed(RtpPacket&& packet, RtpReorderBuffer& buffer) {
  const uint64_t now = packet.arrivalTickMs;
  ++order;
  if (!anyPacket) {
    anyPacket = true;
    firstMs = now;
  }
  if (hints.ssrcNamed && packet.ssrc == hints.ssrc) {
    namedSeen = true;
    namedLastMs = now;
  }
  bool behind = false;
  if (camera.known && packet.ssrc == camera.ssrc) {
    int d = SeqDiff(packet.sequence, camera.next);
    if (d >= -kMaxMisorder && d <= kNearAhead) {
      const int32_t restart = RestartBehind(packet.sequence, d == 0, now, buffer);
      if (restart >= 0) {
        Choose(restart, now, buffer);
        d = SeqDiff(packet.sequence, camera.next);
      }
    }
    if (d == 0) {
      Deliver(std::move(packet), now, buffer);
      return;
    }
    if (d > 0 && d <= kNearAhead) {
      PutAhead(std::move(packet), now, buffer);
      return;
    }
    // Just beyond the slots it may go on a run in them: the pass looks.
    if (d == kNearAhead + 1 && aheadCount > 0) aheadPending = true;
    // A later copy of its last number that came in its rhythm may be its own
    // (the first was a stray's); one after a silence is a lone packet, and
    // likely a stray's.
    if (d == -1 && camera.lastOrder != 0 && InRhythm(now - std::min(now, camera.lastMs))) camera.copyMs = now;
    if (d < 0 && d >= -kMaxMisorder) {
      // Reordered, while the buffer can still place it, and not before the
      // source began (a stray there would fill the hole a move ahead left),
      // unless a run that began since the camera stopped reaches it and with
      // it stands out from the strays that land among these numbers: the
      // camera restarted behind, and the packet goes on with that run. Later
      // than that it is either late (its hole was counted) or a restart
      // behind. What came just before the start joins from the table
      // (ChainBehind).
      behind = uint64_t(-d) <= camera.sinceStart;
      if (behind && buffer.Accepts(packet.sequence)) {
        const auto run = byNext.empty() ? byNext.end() : byNext.find(Key(packet.ssrc, packet.sequence));
        const bool restarted = run != byNext.end() && BeganSinceCamera(sources[size_t(run->second)]) &&
                               sources[size_t(run->second)].run + 1 >= RunNeededAhead(ScatteredOf(camera.ssrc));
        if (!restarted) {
          buffer.Insert(std::move(packet));
          return;
        }
      }
    }
  }
  Hold(std::move(packet), now, behind);
}

void RtpSourceCheck::Tick(uint64_t nowMs, RtpReorderBuffer& buffer) {
  Expire(nowMs);
  // While the buffer's hold for the source's start runs (up to the pass
  // that first may give it up, however late a busy machine makes it), what
  // came just behind the start still finds its place.
  if (camera.known && (!buffer.outputStarted || lastTickMs < camera.chosenMs + buffer.holdMs)) {
    ChainBehind(static_cast<uint16_t>(camera.next - camera.sinceStart), nowMs, buffer);
  }
  if (camera.known && aheadPending) TakeAhead(nowMs, buffer);
  Decide(nowMs, buffer);
  lastTickMs = nowMs;
}

// ---- The camera's source ----------------------------------------------------

void RtpSourceCheck::Deliver(RtpPacket&& packet, uint64_t nowMs, RtpReorderBuffer& buffer) {
  Slot& slot = ahead[packet.sequence & kSlotMask];
  if (aheadCount != 0 && slot.used && slot.seq == packet.sequence) {
    slot.used = false;  // a stray that came ahead of it
    slot.packet = RtpPacket();
    --aheadCount;
    ++strays;
  }
  ++camera.next;
  ++camera.sinceStart;
  // What waits just ahead and came since the step before this one joins:
  // it came as the stream neared it (the earlier of two copies stays).
  const uint64_t freshAfter = camera.lastOrder;
  Advanced(nowMs, order, true);
  buffer.Insert(std::move(packet));
  Drain(nowMs, buffer, freshAfter);
  if (aheadPending) TakeAhead(nowMs, buffer);
}

void RtpSourceCheck::Advanced(uint64_t arrivalMs, uint64_t arrivalOrder, bool direct) {
  // Counted from the later copy of its last number, when one came (the
  // first may have been a stray's).
  const uint64_t fromMs = std::max(camera.lastMs, camera.copyMs);
  const uint64_t gap = arrivalMs > fromMs ? arrivalMs - fromMs : 0;
  camera.copyMs = 0;
  // A run taken beyond a hole is the stream running; a lone packet after a
  // silence longer than its interval and the jitter (at most another
  // interval, or the network's reordering; a stray may land on the next
  // number) is not, but the next one after it is, and shows the lone one was
  // its own: two strays in a row on its numbers do not come.
  const bool confirms = direct && camera.lastOrder != camera.runOrder;
  const bool running = !direct || InRhythm(gap) || confirms;
  // Its rhythm: the gap between two packets that came each as the next
  // number, nothing else going on between: not one that came after the
  // number beyond it (the stream had gone on; it was late, or a stray in the
  // hole a loss left).
  const Slot& beyond = ahead[camera.next & kSlotMask];
  const bool overtaken = aheadCount != 0 && beyond.used && beyond.seq == camera.next && beyond.order > camera.lastOrder;
  const bool measured = direct && camera.lastDirect && SeqDiff(camera.next, camera.gapNext) == 1 && !overtaken;
  if (confirms && camera.loneMeasured) NoteGap(arrivalMs, camera.loneGapMs);
  if (measured && running) NoteGap(arrivalMs, gap);
  camera.loneMeasured = measured && !running;
  camera.loneGapMs = gap;
  camera.lastDirect = direct;
  camera.gapNext = camera.next;
  if (arrivalMs > camera.lastMs) camera.lastAfterMs = std::min(arrivalMs, lastTickMs);
  camera.lastMs = std::max(camera.lastMs, arrivalMs);
  camera.lastOrder = std::max(camera.lastOrder, arrivalOrder);
  if (running) {
    camera.runMs = camera.lastMs;
    camera.runOrder = camera.lastOrder;
  }
}

void RtpSourceCheck::PutAhead(RtpPacket&& packet, uint64_t nowMs, RtpReorderBuffer& buffer) {
  // A later copy that the slot does not keep begins a run of its own, as one
  // in the table does: a restart behind the numbers that wait here sends
  // them again.
  if (!PutSlot(packet, order)) Hold(std::move(packet), nowMs, false);
  TakeAhead(nowMs, buffer);
}

bool RtpSourceCheck::PutSlot(RtpPacket& packet, uint64_t arrivalOrder) {
  Slot& slot = ahead[packet.sequence & kSlotMask];
  if (slot.used) {
    // Of two with one number, the earlier stays while it came since the
    // camera's last packet or within the network's reordering of this one;
    // else the later: the camera's packets come as its stream reaches them,
    // strays whenever.
    if (slot.seq == packet.sequence &&
        (slot.order > camera.lastOrder || slot.packet.arrivalTickMs + kOverlapMs > packet.arrivalTickMs)) {
      // The number came again now: it joins as the later copy would have.
      slot.seenMs = packet.arrivalTickMs;
      return false;
    }
    ++strays;
  } else {
    ++aheadCount;
  }
  slot.used = true;
  slot.seq = packet.sequence;
  slot.order = arrivalOrder;
  slot.seenMs = packet.arrivalTickMs;
  slot.packet = std::move(packet);
  return true;
}

bool RtpSourceCheck::Joins(const Slot& slot, uint64_t holdMs, uint64_t freshAfter) const {
  // The camera's packets overtake each other by no more than the buffer's
  // hold; one that came before that is a stray.
  return slot.order > freshAfter || slot.seenMs + holdMs > lastTickMs;
}

int32_t RtpSourceCheck::RestartBehind(uint16_t seq, bool next, uint64_t nowMs, const RtpReorderBuffer& buffer) const {
  // Its next number came again, and a run that began since its last packet
  // (after a silence longer than a burst's second copies take) ends right
  // before it, or a few numbers before (overtaken): the camera restarted that
  // far behind and now reaches the numbers it had. So too a number near its
  // next one (a hole behind it, or one the slots hold or wait for) that the
  // run reaches. Packets overtaken at its start come while the buffer's
  // first hold runs.
  if (sourceCount == 0 || !buffer.outputStarted || nowMs - camera.runMs < kMinIntervalMs) return -1;
  for (int back = 0; back <= (next ? kNearAhead : 0); ++back) {
    const auto it = byNext.find(Key(camera.ssrc, static_cast<uint16_t>(seq - back)));
    if (it == byNext.end()) continue;
    const Source& s = sources[size_t(it->second)];
    if (!BeganSinceCamera(s) || !Resends(s)) continue;
    if (s.run + (back == 0 ? 1 : 0) >= std::max(kDeliverRun, DeliverRun(s))) return it->second;
  }
  return -1;
}

void RtpSourceCheck::Pass(RtpPacket&& packet, uint64_t nowMs, RtpReorderBuffer& buffer) {
  // The buffer's hold for a hole in front of it counts from now: an old
  // packet must not make it give the hole up at once.
  packet.arrivalTickMs = nowMs;
  buffer.Insert(std::move(packet));
}

void RtpSourceCheck::Drain(uint64_t nowMs, RtpReorderBuffer& buffer, uint64_t freshAfter) {
  // Nothing waits ahead: the common case of a clean stream touches no slot.
  if (aheadCount == 0 && byFirst.empty()) return;
  for (;;) {
    Slot& slot = ahead[camera.next & kSlotMask];
    if (!slot.used || slot.seq != camera.next) {
      // A run beyond the slots that begins at the next number (a burst a
      // busy pass read at once) goes on the stream as well; what came there
      // before the buffer's hold, unless a run it would take, are strays.
      if (byFirst.empty()) return;
      const auto run = byFirst.find(Key(camera.ssrc, camera.next));
      if (run == byFirst.end()) return;
      Source& s = sources[size_t(run->second)];
      if (s.lastMs + buffer.holdMs <= lastTickMs && s.run < RunNeeded(ScatteredOf(camera.ssrc))) {
        Remove(run->second, true);
        continue;
      }
      const uint16_t next = TakePiece(run->second, nowMs, buffer);
      camera.sinceStart += static_cast<uint16_t>(next - camera.next);
      camera.next = next;
      continue;
    }
    // One that came long before the packet that reached it waits on: the
    // camera's packet of that number may still come and take its place, or
    // a run beyond it take it along.
    if (!Joins(slot, buffer.holdMs, freshAfter)) return;
    RtpPacket packet = std::move(slot.packet);
    slot.used = false;
    slot.packet = RtpPacket();
    --aheadCount;
    ++camera.next;
    ++camera.sinceStart;
    Pass(std::move(packet), nowMs, buffer);
  }
}

uint16_t RtpSourceCheck::TakePiece(int32_t id, uint64_t nowMs, RtpReorderBuffer& buffer) {
  Source& s = sources[size_t(id)];
  const uint16_t first = s.first, next = s.next;
  std::vector<RtpPacket> packets = TakeHeld(s);
  Remove(id, false);
  // Where a slot holds one of its numbers, the slot's packet goes: it came
  // while the stream stood near, the piece's before. What lies behind the
  // next number copies numbers the stream passed.
  for (RtpPacket& packet : packets) {
    const Slot& slot = ahead[packet.sequence & kSlotMask];
    if ((slot.used && slot.seq == packet.sequence) || SeqDiff(packet.sequence, camera.next) < 0) {
      ++strays;
      continue;
    }
    Pass(std::move(packet), nowMs, buffer);
  }
  const int span = std::min(SeqDiff(next, first), int(ahead.size()));
  for (int d = 0; d < span; ++d) {
    const uint16_t seq = static_cast<uint16_t>(first + d);
    Slot& slot = ahead[seq & kSlotMask];
    if (!slot.used || slot.seq != seq) continue;
    RtpPacket packet = std::move(slot.packet);
    slot.used = false;
    slot.packet = RtpPacket();
    --aheadCount;
    Pass(std::move(packet), nowMs, buffer);
  }
  return next;
}

void RtpSourceCheck::TakeAhead(uint64_t nowMs, RtpReorderBuffer& buffer) {
  aheadPending = false;
  if (aheadCount == 0) return;
  const uint64_t freshAfter = camera.lastOrder;
  const size_t scattered = ScatteredOf(camera.ssrc);
  const int needed = RunNeededAhead(scattered);
  // A run that goes on in the table lies among all the SSRC's numbers.
  const int neededBeyond = RunNeeded(scattered);
  // The end of the first run of needed that came since the camera last
  // advanced, or -1; the run of needed itself lies in [coreFrom, coreTo].
  int coreFrom = 0, coreTo = 0;
  auto runEnd = [&]() -> int {
    int inRow = 0;
    for (int d = 1; d <= kNearAhead; ++d) {
      const uint16_t seq = static_cast<uint16_t>(camera.next + d);
      const Slot& slot = ahead[seq & kSlotMask];
      if (!slot.used || slot.seq != seq || slot.order <= freshAfter) {
        inRow = 0;
        continue;
      }
      ++inRow;
      if (d == kNearAhead && inRow < needed) {
        // The run goes on beyond the slots, in the table (read while the
        // stream stood further back): it counts as one with them.
        const auto beyond = byFirst.find(Key(camera.ssrc, static_cast<uint16_t>(seq + 1)));
        if (beyond != byFirst.end() && sources[size_t(beyond->second)].firstMs >= camera.lastMs &&
            inRow + sources[size_t(beyond->second)].run >= neededBeyond) {
          coreFrom = d - inRow + 1;
          coreTo = d;
          return d;
        }
      }
      if (inRow < needed) continue;
      coreFrom = d - inRow + 1;
      coreTo = d;
      // What follows it in a row and came since goes with it (older ones
      // there are strays that landed before).
      while (d < kNearAhead) {
        const uint16_t after = static_cast<uint16_t>(camera.next + d + 1);
        const Slot& more = ahead[after & kSlotMask];
        if (!more.used || more.seq != after || more.order <= freshAfter) break;
        ++d;
      }
      return d;
    }
    return -1;
  };
  int end = runEnd();
  if (end < 0) return;
  if (nowMs - camera.lastMs < IntervalMs()) {
    aheadPending = true;  // its next packet may yet come: the hole may be a delay
    return;
  }
  uint64_t newestMs = camera.lastMs, newestOrder = camera.lastOrder;
  for (; end >= 0; end = runEnd()) {
    const uint64_t coreEndMs = ahead[static_cast<uint16_t>(camera.next + coreTo) & kSlotMask].packet.arrivalTickMs;
    // The stream went on past a hole: what lies in the hole carries its
    // numbers and goes with it.
    for (int d = 0; d <= end; ++d) {
      const uint16_t seq = static_cast<uint16_t>(camera.next + d);
      Slot& slot = ahead[seq & kSlotMask];
      if (!slot.used || slot.seq != seq) {
        // A run read while the stream stood further back lies beyond the
        // slots, in the table: it goes in its place too.
        const auto piece = byFirst.find(Key(camera.ssrc, seq));
        if (piece == byFirst.end()) continue;
        if (d >= coreFrom && d <= coreTo) newestMs = std::max(newestMs, sources[size_t(piece->second)].lastMs);
        const int through = SeqDiff(static_cast<uint16_t>(TakePiece(piece->second, nowMs, buffer) - 1), camera.next);
        if (through > end) end = through;
        d = through;
        continue;
      }
      // The camera's last packet is the end of the run that showed it
      // running, or one of that run that overtook it: one in a hole before
      // it, in a row after it, or that came later than the network's
      // reordering after it may be a stray that landed there since.
      if (d >= coreFrom && d <= coreTo && slot.packet.arrivalTickMs <= coreEndMs + kOverlapMs) {
        newestMs = std::max(newestMs, slot.packet.arrivalTickMs);
        newestOrder = std::max(newestOrder, slot.order);
      }
      RtpPacket packet = std::move(slot.packet);
      slot.used = false;
      slot.packet = RtpPacket();
      --aheadCount;
      Pass(std::move(packet), nowMs, buffer);
    }
    camera.next = static_cast<uint16_t>(camera.next + end + 1);
    camera.sinceStart += uint64_t(end) + 1;
    // Runs beyond further holes that came meanwhile count too: the camera's
    // last advance stays what it was until all are taken.
    Drain(nowMs, buffer, camera.lastOrder);
  }
  // A run in a row is the stream running; its last packet is the newest of
  // the last run it took (later ones beyond a further hole came since).
  Advanced(newestMs, newestOrder, false);
}

void RtpSourceCheck::NoteGap(uint64_t nowMs, uint64_t gapPerNumber) {
  if (nowMs - camera.windowStartMs >= kIntervalWindowMs) {
    camera.gapBefore = nowMs - camera.windowStartMs < 2 * kIntervalWindowMs ? camera.gapNow : 0;
    camera.gapNow = 0;
    camera.windowStartMs = nowMs;
  }
  camera.gapNow = std::max(camera.gapNow, gapPerNumber);
}

bool RtpSourceCheck::InRhythm(uint64_t gapMs) const {
  return gapMs <= IntervalMs() + std::min(IntervalMs(), kOverlapMs);
}

uint64_t RtpSourceCheck::IntervalMs() const {
  return std::clamp(std::max(camera.gapNow, camera.gapBefore), kMinIntervalMs, kMaxIntervalMs);
}

size_t RtpSourceCheck::ScatteredOf(uint32_t ssrc) const {
  const auto mine = perSsrc.find(ssrc);
  return mine == perSsrc.end() ? 0 : mine->second.scattered;
}

bool RtpSourceCheck::Clean(uint32_t ssrc, uint64_t nowMs) const {
  const auto mine = perSsrc.find(ssrc);
  if (mine == perSsrc.end()) return true;
  return mine->second.scattered <= kQuietSources &&
         (!mine->second.copies || nowMs - mine->second.copyMs >= kSourceMs);
}

void RtpSourceCheck::SetRun(Source& s, int run) {
  Noise& noise = perSsrc[s.ssrc];
  if (s.run < kDeliverRun) noise.scattered -= size_t(s.run);
  s.run = run;
  if (s.run < kDeliverRun) noise.scattered += size_t(s.run);
}

void RtpSourceCheck::NoteCopy(uint32_t ssrc, uint64_t nowMs) {
  Noise& noise = perSsrc[ssrc];
  noise.copies = true;
  noise.copyMs = nowMs;
}

// ---- Every other source -------------------------------------------------------

int32_t RtpSourceCheck::Hold(RtpPacket&& packet, uint64_t nowMs, bool behind) {
  const uint32_t ssrc = packet.ssrc;
  const uint16_t seq = packet.sequence;
  const uint16_t after = static_cast<uint16_t>(seq + 1);
  int32_t id = -1;
  const auto continued = byNext.find(Key(ssrc, seq));
  if (continued != byNext.end()) {
    id = Continued(continued->second, nowMs);
    // It came long after the run's last packet: a copy of that one that
    // came nearer this one may yet continue it from here (TakeTail).
    Source& c = sources[size_t(id)];
    if (c.run > 0 && nowMs > c.lastMs + kOverlapMs) {
      if (c.broken) Unbreak(id);
      c.broken = true;
      c.breakCopyMs = c.lastMs;
      c.breakTailMs = nowMs;
      c.breakAt = static_cast<uint16_t>(seq - 1);
      byBreak[Key(ssrc, c.breakAt)] = id;
    }
  } else {
    const auto same = byNext.find(Key(ssrc, after));
    if (same != byNext.end()) {
      NoteCopy(ssrc, nowMs);
      if (sources[size_t(same->second)].run > 1) {
        // A second copy of a run's last packet: the later stays. Where the
        // first came before the packet it follows (a stray that landed just
        // ahead of it, taken for one overtaking it), the run lives on with
        // the later one.
        ++strays;
        Source& s = sources[size_t(same->second)];
        uint64_t copyMs = 0, beforeMs = 0;
        RtpPacket* copy = nullptr;
        for (RtpPacket& held : s.held) {
          if (held.sequence == seq) {
            copy = &held;
            copyMs = held.arrivalTickMs;
          } else if (held.sequence == static_cast<uint16_t>(seq - 1)) {
            beforeMs = held.arrivalTickMs;
          }
        }
        if (copy != nullptr) {
          s.heldBytes += packet.data.size() - copy->data.size();
          heldBytes += packet.data.size() - copy->data.size();
          *copy = std::move(packet);
          ReplacedCopy(s, copyMs);
          // The copy that went may have been its oldest packet.
          if (copyMs <= s.oldestMs) s.oldestMs = OldestArrival(s.held);
          if (copyMs < beforeMs) {
            s.lastMs = nowMs;
            Touch(same->second);
          }
        }
        return -1;
      }
      // Of two lone packets with one number the later stays.
      Remove(same->second, true);
    } else if (const auto begins = byFirst.find(Key(ssrc, seq)); begins != byFirst.end()) {
      // A second copy of a run's first packet: the one that came nearer the
      // packet after it takes its place (a stray that landed there long
      // before the stream reached it gives way), and the run dates from what
      // it holds. The other begins a run of its own: the packet after it may
      // have been a stray's copy too, and what follows tells.
      NoteCopy(ssrc, nowMs);
      Source& s = sources[size_t(begins->second)];
      RtpPacket* copy = nullptr;
      uint64_t afterMs = 0;
      for (RtpPacket& held : s.held) {
        if (held.sequence == seq) copy = &held;
        if (held.sequence == after) afterMs = held.arrivalTickMs;
      }
      const auto distance = [&](uint64_t ms) { return ms > afterMs ? ms - afterMs : afterMs - ms; };
      if (copy != nullptr && distance(nowMs) < distance(copy->arrivalTickMs)) {
        const uint64_t copyMs = copy->arrivalTickMs;
        std::swap(*copy, packet);
        s.heldBytes += copy->data.size() - packet.data.size();
        heldBytes += copy->data.size() - packet.data.size();
        ReplacedCopy(s, copyMs);
        Redate(s);
      }
    }
    id = Open(ssrc, behind);
  }
  const uint64_t lastMs = sources[size_t(id)].run > 0 ? sources[size_t(id)].lastMs : nowMs;
  Grow(id, std::move(packet), nowMs);
  // A run that begins with a copy of this number loses that copy when this
  // one came nearer the packet after it (as at a run's start): a stray
  // landed there, and the stream's packet after it continued it.
  const auto copy = byFirst.find(Key(ssrc, seq));
  if (copy != byFirst.end() && copy->second != id && FirstStale(sources[size_t(copy->second)], nowMs)) {
    DropFirst(copy->second);
  }
  // The run that begins at the next number joins it when it overtook this
  // packet: it came since the run's last one, or within the network's
  // reordering of this one, which came after the previous pass (older ones
  // are strays that landed there). So does the run after that one, and on,
  // where it too came within the network's reordering of this one. Of runs
  // that share a first number, the longest counts as having come since the
  // run's last one; any that came within the network's reordering joins, the
  // longest of those (a stray pair that began there long before does not
  // hide the stream's next packet). A run whose packets came long after its
  // copy of the number reached gives up the rest to this one (TakeTail).
  for (bool next = false;; next = true) {
    if (TakeTail(id)) continue;
    const auto following = byFirst.find(Key(ssrc, sources[size_t(id)].next));
    if (following == byFirst.end()) break;
    int32_t joins = -1;
    for (int32_t v = following->second; v >= 0; v = sources[size_t(v)].sameFirst) {
      const uint64_t oldest = sources[size_t(v)].oldestMs;
      const bool sinceLast = !next && oldest >= lastMs && v == following->second;
      if (v == id || (!sinceLast && oldest + kOverlapMs < std::min(nowMs, lastTickMs))) continue;
      if (joins < 0 || sources[size_t(v)].run > sources[size_t(joins)].run) joins = v;
    }
    if (joins < 0) break;
    // Where a run whose first number is the one right after this packet
    // came before it, beyond the network's reordering, they did not come in
    // order (a lone stray that landed on a stream's next number long before
    // is no sign of that: the camera's stream meets those among a flood).
    const Source& f = sources[size_t(joins)];
    if (f.run > 1 && FirstArrival(f) + kOverlapMs < std::min(nowMs, lastTickMs)) {
      sources[size_t(id)].unordered = true;
    }
    Merge(id, joins);
  }
  Bound(id);
  return id;
}

int32_t RtpSourceCheck::Open(uint32_t ssrc, bool behind) {
  int32_t id;
  if (!freeSources.empty()) {
    id = freeSources.back();
    freeSources.pop_back();
  } else {
    id = static_cast<int32_t>(sources.size());
    sources.emplace_back();
  }
  Source& s = sources[size_t(id)];
  s.used = true;
  s.keyed = false;
  s.behind = behind;
  s.listed = false;
  s.run = 0;
  s.unordered = false;
  s.ssrc = ssrc;
  ++perSsrc[ssrc].sources;
  s.firstMs = s.lastMs = s.gapMs = 0;
  s.sinceCamera = 0;
  s.countedFrom = 0;
  s.broken = false;
  s.heldBytes = 0;
  s.held.clear();
  s.list = 0;
  s.older = s.newer = -1;
  ++sourceCount;
  return id;
}

void RtpSourceCheck::Grow(int32_t id, RtpPacket&& packet, uint64_t nowMs) {
  Source& s = sources[size_t(id)];
  Noise& noise = perSsrc[s.ssrc];
  if (s.run == 0) s.oldestMs = nowMs;
  if (s.run == 0 || (camera.known && s.firstMs + kOverlapMs < camera.runMs && s.run < DeliverRun(s))) {
    // A piece shorter than a run that delivers, that came while the camera's
    // stream ran, is no start of a run that began since (strays land in
    // pairs too, and in longer runs on an SSRC they flood).
    s.firstMs = nowMs;
    s.firstHeld = noise.held;
    s.gapMs = 0;
  } else {
    s.gapMs = std::max(s.gapMs, nowMs - s.lastMs);
  }
  ++noise.held;
  // Another run that reaches that number too holds a second copy of this one.
  if (Rekey(id, s.run > 0 ? s.first : packet.sequence, static_cast<uint16_t>(packet.sequence + 1), s.run + 1)) {
    NoteCopy(s.ssrc, nowMs);
  }
  SetRun(s, s.run + 1);
  s.lastMs = nowMs;
  CountSinceCamera(s);
  Keep(s, std::move(packet));
  if (s.held.size() > kMaxHeldPerSource) DropHeld(s, s.held.size() - kMaxHeldPerSource, true);
  TrimStale(s);
  Touch(id);
  List(id, nowMs);
}

bool RtpSourceCheck::FirstStale(const Source& s, uint64_t copyMs) const {
  uint64_t firstMs = 0, secondMs = 0;
  bool firstFound = false, secondFound = false;
  for (const RtpPacket& p : s.held) {
    if (p.sequence == s.first) {
      firstMs = p.arrivalTickMs;
      firstFound = true;
    } else if (p.sequence == static_cast<uint16_t>(s.first + 1)) {
      secondMs = p.arrivalTickMs;
      secondFound = true;
    }
  }
  const auto distance = [&](uint64_t ms) { return ms > secondMs ? ms - secondMs : secondMs - ms; };
  return firstFound && secondFound && distance(copyMs) < distance(firstMs);
}

uint64_t RtpSourceCheck::FirstArrival(const Source& s) {
  for (const RtpPacket& p : s.held) {
    if (p.sequence == s.first) return p.arrivalTickMs;
  }
  return s.oldestMs;
}

void RtpSourceCheck::DropFirst(int32_t id) {
  Source& s = sources[size_t(id)];
  NoteCopy(s.ssrc, s.lastMs);
  const uint16_t first = s.first;
  const auto it = std::find_if(s.held.begin(), s.held.end(), [&](const RtpPacket& p) { return p.sequence == first; });
  if (it != s.held.end()) {
    s.heldBytes -= it->data.size();
    heldBytes -= it->data.size();
    --heldPackets;
    ++strays;
    s.held.erase(it);
  }
  Redate(s);
  Rekey(id, static_cast<uint16_t>(first + 1), s.next, s.run - 1);
  SetRun(s, s.run - 1);
}

void RtpSourceCheck::Keep(Source& s, RtpPacket&& packet) {
  s.heldBytes += packet.data.size();
  heldBytes += packet.data.size();
  ++heldPackets;
  s.held.push_back(std::move(packet));
}

void RtpSourceCheck::CountSinceCamera(Source& s) {
  if (s.countedFrom != camera.runOrder) {
    s.sinceCamera = 0;  // the camera ran since
    s.countedFrom = camera.runOrder;
  }
  ++s.sinceCamera;
}

void RtpSourceCheck::ReplacedCopy(Source& s, uint64_t copyMs) {
  // The copy it took the place of came before the camera last ran, and was
  // not counted since: this one is.
  if (camera.known && copyMs <= camera.runMs) CountSinceCamera(s);
}

void RtpSourceCheck::Redate(Source& s) {
  // A stray's copy at its start went: it dates from the packets it holds.
  if (s.held.empty()) return;
  s.oldestMs = OldestArrival(s.held);
  s.firstMs = std::max(s.firstMs, s.oldestMs);
  // Its gaps, too, are those of the packets it holds: the longest wait for
  // a number after the one before it.
  std::vector<std::pair<int, uint64_t>> byNumber;
  byNumber.reserve(s.held.size());
  for (const RtpPacket& p : s.held) byNumber.emplace_back(SeqDiff(p.sequence, s.first), p.arrivalTickMs);
  std::sort(byNumber.begin(), byNumber.end());
  s.gapMs = 0;
  for (size_t i = 1; i < byNumber.size(); ++i) {
    if (byNumber[i].second > byNumber[i - 1].second) {
      s.gapMs = std::max(s.gapMs, byNumber[i].second - byNumber[i - 1].second);
    }
  }
}

void RtpSourceCheck::Merge(int32_t id, int32_t following) {
  Source& s = sources[size_t(id)];
  Source& f = sources[size_t(following)];
  const int since = SinceCamera(f);
  const int run = f.run;
  const uint16_t next = f.next;
  const uint64_t firstArrivalMs = f.firstMs, lastMs = f.lastMs, firstHeld = f.firstHeld;
  s.oldestMs = std::min(s.oldestMs, f.oldestMs);
  s.unordered = s.unordered || f.unordered;
  // Where they meet, the gap is how long after this one the next number
  // came (none when it overtook).
  s.gapMs = std::max({s.gapMs, f.gapMs, f.oldestMs > s.lastMs ? f.oldestMs - s.lastMs : 0});
  std::vector<RtpPacket> packets = TakeHeld(f);
  Remove(following, false);
  Rekey(id, s.first, next, s.run + run);
  SetRun(s, s.run + run);
  s.sinceCamera = SinceCamera(s) + since;
  s.countedFrom = camera.runOrder;
  // A lone packet that joins does not move when the run began: it may be a
  // stray that landed there long before.
  if (run > 1 && firstArrivalMs < s.firstMs) {
    s.firstMs = firstArrivalMs;
    s.firstHeld = firstHeld;
  }
  s.lastMs = std::max(s.lastMs, lastMs);
  for (RtpPacket& packet : packets) Keep(s, std::move(packet));
  if (s.held.size() > kMaxHeldPerSource) DropHeld(s, s.held.size() - kMaxHeldPerSource, true);
  Touch(id);
  List(id, s.lastMs);
}

void RtpSourceCheck::Unbreak(int32_t id) {
  Source& s = sources[size_t(id)];
  if (!s.broken) return;
  s.broken = false;
  const auto it = byBreak.find(Key(s.ssrc, s.breakAt));
  if (it != byBreak.end() && it->second == id) byBreak.erase(it);
}

bool RtpSourceCheck::TakeTail(int32_t id) {
  Source& r = sources[size_t(id)];
  const uint16_t last = static_cast<uint16_t>(r.next - 1);
  const auto it = byBreak.find(Key(r.ssrc, last));
  if (it == byBreak.end() || it->second == id || r.run < kMinSequential) return false;
  const int32_t other = it->second;
  Source& s = sources[size_t(other)];
  const uint16_t tail = r.next;
  if (SeqDiff(tail, s.first) <= 0 || SeqDiff(s.next, tail) <= 0) return false;
  // Its copy of that number came within the network's reordering of the
  // other's packet after it, and nearer than the other's own copy: the
  // packet after it was overtaken by this one, not a stray's late successor.
  uint64_t copyMs = 0;
  bool found = false;
  for (const RtpPacket& p : r.held) {
    if (p.sequence == last) {
      copyMs = p.arrivalTickMs;
      found = true;
    }
  }
  const auto distance = [&](uint64_t ms) { return ms > s.breakTailMs ? ms - s.breakTailMs : s.breakTailMs - ms; };
  if (!found || distance(copyMs) > kOverlapMs || distance(copyMs) >= distance(s.breakCopyMs)) return false;
  Unbreak(other);
  NoteCopy(s.ssrc, copyMs);
  const int tailRun = SeqDiff(s.next, tail);
  const uint16_t tailNext = s.next;
  std::vector<RtpPacket> packets = TakeHeld(s);
  std::vector<RtpPacket> moved;
  uint64_t headLastMs = 0, tailLastMs = 0;
  for (RtpPacket& p : packets) {
    if (SeqDiff(p.sequence, tail) >= 0) {
      tailLastMs = std::max(tailLastMs, p.arrivalTickMs);
      moved.push_back(std::move(p));
    } else {
      headLastMs = std::max(headLastMs, p.arrivalTickMs);
      Keep(s, std::move(p));
    }
  }
  const int since = std::min(SinceCamera(s), tailRun);
  Rekey(other, s.first, tail, s.run - tailRun);
  SetRun(s, s.run - tailRun);
  s.sinceCamera = SinceCamera(s) - since;
  s.lastMs = headLastMs > 0 ? headLastMs : s.breakCopyMs;
  Redate(s);
  Touch(other);
  for (RtpPacket& p : moved) Keep(r, std::move(p));
  Rekey(id, r.first, tailNext, r.run + tailRun);
  SetRun(r, r.run + tailRun);
  r.sinceCamera = SinceCamera(r) + since;
  r.countedFrom = camera.runOrder;
  r.lastMs = std::max(r.lastMs, tailLastMs);
  Redate(r);
  if (r.held.size() > kMaxHeldPerSource) DropHeld(r, r.held.size() - kMaxHeldPerSource, true);
  Touch(id);
  List(id, r.lastMs);
  return true;
}

bool RtpSourceCheck::KeyIn(std::unordered_map<uint64_t, int32_t>& keys, uint64_t key, int32_t Source::*same,
                          int32_t id, int run) {
  const auto [it, added] = keys.try_emplace(key, id);
  if (added) {
    sources[size_t(id)].*same = -1;
    return false;
  }
  // The longer heads the chain: the stream's next packet meets it first.
  const int32_t head = it->second;
  if (sources[size_t(head)].run <= run) {
    sources[size_t(id)].*same = head;
    it->second = id;
  } else {
    sources[size_t(id)].*same = sources[size_t(head)].*same;
    sources[size_t(head)].*same = id;
  }
  return true;
}

void RtpSourceCheck::KeyOut(std::unordered_map<uint64_t, int32_t>& keys, uint64_t key, int32_t Source::*same,
                           int32_t id) {
  const auto it = keys.find(key);
  if (it == keys.end()) return;
  int32_t rest = sources[size_t(id)].*same;
  sources[size_t(id)].*same = -1;
  if (it->second != id) {
    for (int32_t v = it->second; v >= 0; v = sources[size_t(v)].*same) {
      if (sources[size_t(v)].*same == id) {
        sources[size_t(v)].*same = rest;
        break;
      }
    }
    return;
  }
  if (rest < 0) {
    keys.erase(it);
    return;
  }
  // The longest of the others heads it now.
  int32_t longest = rest;
  for (int32_t v = rest; v >= 0; v = sources[size_t(v)].*same) {
    if (sources[size_t(v)].run > sources[size_t(longest)].run) longest = v;
  }
  if (longest != rest) {
    for (int32_t v = rest; v >= 0; v = sources[size_t(v)].*same) {
      if (sources[size_t(v)].*same == longest) {
        sources[size_t(v)].*same = sources[size_t(longest)].*same;
        break;
      }
    }
    sources[size_t(longest)].*same = rest;
  }
  it->second = longest;
}

void RtpSourceCheck::Unkey(int32_t id) {
  Source& s = sources[size_t(id)];
  if (!s.keyed) return;
  KeyOut(byNext, Key(s.ssrc, s.next), &Source::sameNext, id);
  KeyOut(byFirst, Key(s.ssrc, s.first), &Source::sameFirst, id);
  s.keyed = false;
}

bool RtpSourceCheck::Rekey(int32_t id, uint16_t first, uint16_t next, int run) {
  Unkey(id);
  Source& s = sources[size_t(id)];
  s.first = first;
  s.next = next;
  s.keyed = true;
  // Two runs may reach one number (strays that continue a copy of the
  // stream's last one, or a stray run the camera's packets land on): both
  // are kept, and the packet that comes there chooses (Continued).
  KeyIn(byFirst, Key(s.ssrc, first), &Source::sameFirst, id, run);
  return KeyIn(byNext, Key(s.ssrc, next), &Source::sameNext, id, run);
}

int32_t RtpSourceCheck::Continued(int32_t head, uint64_t nowMs) const {
  // The longest in whose rhythm it came: within the run's longest gap per
  // number, or the camera's interval (any camera's while none is known: a
  // run within one picture shows none of its own), and the network's
  // reordering, of its last packet or of the pass before (a busy machine
  // reads late); a lone packet has none yet. A stray run's gaps are seconds
  // apart among a flood, the camera's its interval.
  const uint64_t interval = camera.known ? IntervalMs() : kMaxIntervalMs;
  auto fits = [&](const Source& s) {
    return s.run < 2 || std::min(nowMs, lastTickMs) <= s.lastMs + std::max(s.gapMs, interval) + kOverlapMs;
  };
  int32_t best = -1;
  for (int32_t v = head; v >= 0; v = sources[size_t(v)].sameNext) {
    if (fits(sources[size_t(v)]) && (best < 0 || sources[size_t(v)].run > sources[size_t(best)].run)) best = v;
  }
  return best >= 0 ? best : head;
}

void RtpSourceCheck::List(int32_t id, uint64_t nowMs) {
  Source& s = sources[size_t(id)];
  // The announced number came, or a run that meets it goes on: the hint
  // holds while they keep coming. The first lone packet there holds it too
  // (a slow camera's second comes a second later, the first may have been
  // lost); later lone ones do not (strays of a flood land there).
  if (hints.seqNamed && !camera.known && MeetsSeqHint(s)) {
    Noise& noise = perSsrc[s.ssrc];
    noise.metSeq = true;
    noise.metSeqMs = nowMs;
    if (s.run >= kMinSequential || FromAnnounced(s) > 0 || !seqMet) {
      seqMet = true;
      seqMetMs = nowMs;
    }
  }
  if (!s.listed && s.run >= DeliverRun(s)) {
    s.listed = true;
    delivering.push_back(id);
  }
}

bool RtpSourceCheck::Resends(const Source& s) const {
  const Slot& start = ahead[s.first & kSlotMask];
  return s.ssrc == camera.ssrc &&
         (SeqDiff(s.first, camera.next) < 0 || (start.used && start.seq == s.first));
}

bool RtpSourceCheck::BeganSinceCamera(const Source& s) const {
  // Within the network's reordering of its last packet in rhythm, or later.
  return s.firstMs + kOverlapMs >= camera.runMs && s.firstMs >= camera.firstMs;
}

int RtpSourceCheck::SinceCamera(const Source& s) const {
  // Counted from the camera's last packet in its rhythm.
  return s.countedFrom == camera.runOrder ? s.sinceCamera : 0;
}

int RtpSourceCheck::DeliverRun(const Source& s) const {
  // Random numbers its SSRC carried while the run gathered count too: a
  // chance run that keeps growing is kept, and grows at most as they land.
  const auto mine = perSsrc.find(s.ssrc);
  const uint64_t during = mine == perSsrc.end() ? 0 : mine->second.held - s.firstHeld;
  const uint64_t others = during > uint64_t(s.run) ? during - uint64_t(s.run) : 0;
  const size_t scattered = std::max<size_t>(ScatteredOf(s.ssrc), size_t(others));
  const int needed = s.unordered ? RunNeededAnyOrder(scattered) : RunNeeded(scattered);
  // Two from the number RTP-Info announced stand in for the rest, on the
  // SSRC it names.
  if (!camera.known && FromAnnounced(s) > 0) {
    const int announced = std::min(needed, kMinSequential + SeqDiff(hints.seq, s.first));
    if (announced < needed && !AnnouncedFor(s.ssrc)) return needed;
    return announced;
  }
  return needed;
}

bool RtpSourceCheck::AnnouncedFor(uint32_t ssrc) const {
  // An SSRC that carries random numbers, while one that carries a clean
  // stream met the number too: a flood's strays land there by chance.
  if (Clean(ssrc, lastTickMs)) return true;
  for (const auto& [other, noise] : perSsrc) {
    if (other != ssrc && noise.metSeq && noise.metSeqMs + kSourceMs > lastTickMs && Clean(other, lastTickMs)) {
      return false;
    }
  }
  return true;
}

void RtpSourceCheck::DropHeld(Source& s, size_t count, bool countStrays) {
  if (count == 0) return;
  for (size_t i = 0; i < count; ++i) {
    s.heldBytes -= s.held[i].data.size();
    heldBytes -= s.held[i].data.size();
  }
  heldPackets -= count;
  // A lone packet just behind the camera's is most likely its own, late:
  // its hole was counted as lost already.
  if (countStrays && !(s.behind && s.run <= 1)) strays += count;
  s.held.erase(s.held.begin(), s.held.begin() + static_cast<std::ptrdiff_t>(count));
}

std::vector<RtpPacket> RtpSourceCheck::TakeHeld(Source& s) {
  std::vector<RtpPacket> packets = std::move(s.held);
  s.held.clear();
  heldPackets -= packets.size();
  heldBytes -= s.heldBytes;
  s.heldBytes = 0;
  return packets;
}

void RtpSourceCheck::TrimStale(Source& s) {
  // A source that began while the camera's ran never takes over: what it
  // holds is of no use, unless it is a piece of the camera's own stream
  // next to it (split off by a loss, or overtaken at its start).
  if (!camera.known || s.firstMs + kOverlapMs >= camera.runMs || s.held.empty()) return;
  if (s.ssrc == camera.ssrc) {
    const uint16_t start = static_cast<uint16_t>(camera.next - std::min<uint64_t>(camera.sinceStart, 0x7FFF));
    const int behind = SeqDiff(start, s.next);
    const int ahead = SeqDiff(s.first, camera.next);
    if ((behind >= 0 && behind <= kNearAhead) || (ahead >= 0 && ahead <= kNearAhead)) return;
  }
  DropHeld(s, s.held.size(), true);
}

void RtpSourceCheck::Remove(int32_t id, bool countStrays) {
  Source& s = sources[size_t(id)];
  DropHeld(s, s.held.size(), countStrays);
  std::vector<RtpPacket>().swap(s.held);
  Unkey(id);
  Unbreak(id);
  SetRun(s, 0);
  const auto mine = perSsrc.find(s.ssrc);
  if (mine != perSsrc.end() && --mine->second.sources == 0) perSsrc.erase(mine);
  if (s.listed) delivering.erase(std::find(delivering.begin(), delivering.end(), id));
  Unlink(id);
  s.used = false;
  s.listed = false;
  freeSources.push_back(id);
  --sourceCount;
}

void RtpSourceCheck::Unlink(int32_t id) {
  Source& s = sources[size_t(id)];
  Lru& lru = lists[s.list];
  const bool linked = s.older >= 0 || s.newer >= 0 || lru.oldest == id;
  if (s.older >= 0) sources[size_t(s.older)].newer = s.newer;
  if (s.newer >= 0) sources[size_t(s.newer)].older = s.older;
  if (lru.oldest == id) lru.oldest = s.newer;
  if (lru.newest == id) lru.newest = s.older;
  s.older = s.newer = -1;
  if (linked) --lru.count;
}

void RtpSourceCheck::Touch(int32_t id) {
  Source& s = sources[size_t(id)];
  const uint8_t list = Protected(s) ? 1 : 0;
  if (s.list == list && lists[list].newest == id) return;
  Unlink(id);
  s.list = list;
  Lru& lru = lists[list];
  s.older = lru.newest;
  if (lru.newest >= 0) sources[size_t(lru.newest)].newer = id;
  lru.newest = id;
  if (lru.oldest < 0) lru.oldest = id;
  ++lru.count;
}

void RtpSourceCheck::Relist() {
  // The camera's SSRC changed: sources move between the lists (rare: a
  // choice of the camera's source, not a packet).
  for (uint8_t list = 0; list < 2; ++list) {
    std::vector<int32_t> moving;
    for (int32_t v = lists[list].oldest; v >= 0; v = sources[size_t(v)].newer) {
      if ((Protected(sources[size_t(v)]) ? 1 : 0) != list) moving.push_back(v);
    }
    for (const int32_t v : moving) Touch(v);
  }
}

bool RtpSourceCheck::Protected(const Source& s) const {
  return (camera.known && s.ssrc == camera.ssrc) || (hints.ssrcNamed && s.ssrc == hints.ssrc);
}

void RtpSourceCheck::Bound(int32_t keep) {
  while (sourceCount > kMaxSources || heldPackets > kMaxHeldPackets || heldBytes > kMaxHeldBytes) {
    // The least recently grown of the larger side goes: a flood of other
    // SSRCs never pushes out the camera's or the named SSRC's sources, nor
    // a flood on those SSRCs another's (a new encoder's first packets).
    int32_t victim = -1;
    const size_t larger = lists[1].count > lists[0].count ? 1 : 0;
    for (const size_t side : {larger, 1 - larger}) {
      if (victim >= 0) break;
      const Lru& lru = lists[side];
      victim = lru.oldest != keep ? lru.oldest : lru.oldest >= 0 ? sources[size_t(lru.oldest)].newer : -1;
    }
    if (victim < 0) return;
    Remove(victim, true);
  }
}

void RtpSourceCheck::Expire(uint64_t nowMs) {
  for (const Lru& lru : lists) {
    while (lru.oldest >= 0 && sources[size_t(lru.oldest)].lastMs + kSourceMs < nowMs) Remove(lru.oldest, true);
  }
}

// ---- Choosing the camera's source ------------------------------------------------

bool RtpSourceCheck::SeqHintHeld(uint64_t nowMs) const {
  return hints.seqNamed &&
         (nowMs < firstMs + kSeqHintMs || (seqMet && nowMs - seqMetMs < kSourceMs));
}

bool RtpSourceCheck::SsrcHintHeld(uint64_t nowMs) const {
  return hints.ssrcNamed &&
         (nowMs < firstMs + kHintMs || (namedSeen && nowMs - namedLastMs < kSourceMs));
}

int RtpSourceCheck::FromAnnounced(const Source& s) const {
  if (!hints.seqNamed || SeqDiff(hints.seq, s.first) < 0) return 0;
  return std::max(0, SeqDiff(s.next, hints.seq));
}

bool RtpSourceCheck::MeetsSeqHint(const Source& s) const {
  if (!hints.seqNamed) return false;
  const int d = SeqDiff(s.first, hints.seq);
  return (d >= 0 && d < kAnnouncedAhead) || FromAnnounced(s) > 0;
}

bool RtpSourceCheck::Eligible(const Source& s, uint64_t nowMs) const {
  // The named SSRC counts once its packets come (a stray does not carry
  // it); RTP-Info's number picks among the places, alone while the named
  // SSRC has not come (SETUP names a wrong one more often).
  const bool named = SsrcHintHeld(nowMs);
  if (named && namedSeen && s.ssrc != hints.ssrc) return false;
  if (SeqHintHeld(nowMs)) return MeetsSeqHint(s);
  return !named || s.ssrc == hints.ssrc;
}

uint64_t RtpSourceCheck::SilenceNeeded(const Source& s) const {
  if (camera.bye) return 0;
  if (s.ssrc != camera.ssrc) return std::max(kOtherSsrcMs, 3 * IntervalMs());
  return 2 * IntervalMs();
}

void RtpSourceCheck::Decide(uint64_t nowMs, RtpReorderBuffer& buffer) {
  int32_t best = -1;
  for (const int32_t id : delivering) {
    const Source& s = sources[size_t(id)];
    const int run = DeliverRun(s);
    if (s.run < run) continue;
    if (!camera.known) {
      // The first to deliver among those the hints allow.
      if (!Eligible(s, nowMs)) continue;
      best = id;
      break;
    }
    // It began as the camera's stopped and delivers since; another SSRC
    // carries it alone (an encoder's stream, not a flood); the camera's has
    // been silent long enough. Of several, the one that began to deliver
    // first.
    if (!BeganSinceCamera(s)) continue;
    if (SinceCamera(s) < std::max(run, kDeliverRun)) continue;
    // It still delivers: its last packet came within two of its gaps (a run
    // in one burst shows no rhythm of its own: the camera's then).
    if (nowMs - s.lastMs > 2 * std::max(s.gapMs, IntervalMs())) continue;
    if (s.ssrc != camera.ssrc && !Clean(s.ssrc, nowMs)) continue;
    if (nowMs - camera.runMs < SilenceNeeded(s)) continue;
    best = id;
    break;
  }
  if (best >= 0) Choose(best, nowMs, buffer);
}

void RtpSourceCheck::Choose(int32_t id, uint64_t nowMs, RtpReorderBuffer& buffer) {
  Source& s = sources[size_t(id)];
  bool restart = false;
  std::vector<RtpPacket> lead;  // the packets just before its start, last first
  if (camera.known) {
    TrimStale(s);
    // Where it sends again a number that waits in the slots, it restarted
    // behind the old stream's tail there.
    if (s.ssrc == camera.ssrc && !Resends(s)) {
      // The old stream's slots reach up to the new place: the packets just
      // before its start that waited there are its own (it restarted a
      // little ahead) and go with it.
      for (uint16_t seq = static_cast<uint16_t>(s.first - 1);; --seq) {
        Slot& slot = ahead[seq & kSlotMask];
        if (!slot.used || slot.seq != seq || SeqDiff(seq, camera.next) <= 0 ||
            slot.order <= camera.lastOrder) {
          break;
        }
        lead.push_back(std::move(slot.packet));
        slot.used = false;
        slot.packet = RtpPacket();
        --aheadCount;
      }
    }
    const uint16_t reached = PassAhead(nowMs, buffer);
    if (s.ssrc != camera.ssrc) {
      restart = true;  // numbers of another source say nothing of the old ones
    } else {
      // The buffer would take them for late ones (behind the old stream and
      // its tail), or jump.
      const int d = SeqDiff(s.first, reached);
      restart = d < 0 || d > kMaxDropout;
    }
  }
  const uint32_t ssrc = s.ssrc;
  const uint16_t first = !lead.empty() ? lead.back().sequence : s.held.empty() ? s.first : s.held.front().sequence;
  const uint16_t next = s.next;
  const uint64_t gapMs = s.gapMs;
  const uint64_t firstArrivalMs = s.firstMs;
  uint64_t startMs = s.held.empty() ? s.firstMs : OldestArrival(s.held);
  for (const RtpPacket& packet : lead) startMs = std::min(startMs, packet.arrivalTickMs);
  std::vector<RtpPacket> run = TakeHeld(s);
  Remove(id, false);
  camera = Camera{};
  camera.known = true;
  camera.ssrc = ssrc;
  camera.next = camera.gapNext = next;
  camera.firstMs = firstArrivalMs;
  camera.lastMs = camera.runMs = camera.chosenMs = nowMs;
  camera.lastOrder = camera.runOrder = order;
  camera.sinceStart = static_cast<uint16_t>(next - first);
  camera.windowStartMs = nowMs;
  camera.gapNow = gapMs;
  Relist();
  if (restart) buffer.Restart();
  for (auto packet = lead.rbegin(); packet != lead.rend(); ++packet) Pass(std::move(*packet), nowMs, buffer);
  for (RtpPacket& packet : run) Pass(std::move(packet), nowMs, buffer);
  Chain(first, startMs, nowMs, buffer);
  Drain(nowMs, buffer, camera.lastOrder);
}

void RtpSourceCheck::ChainBehind(uint16_t first, uint64_t nowMs, RtpReorderBuffer& buffer) {
  const size_t count = ScatteredOf(camera.ssrc);
  const int needed = RunNeeded(count);
  // Pieces of the same stream split from it by losses (runs), what ends right
  // before it (one run with it) and, on an SSRC that carries no random
  // numbers, packets that came within the buffer's hold (overtaken at its
  // start), with everything between them and it: the buffer still puts them
  // in their place.
  // A run that ends with a copy of the first number (one of the two copies
  // is a stray's) is one with it too; the buffer keeps the copy it has.
  for (;;) {
    int farthest = -2;
    for (int back = -1; back <= kNearAhead; ++back) {
      const auto it = byNext.find(Key(camera.ssrc, static_cast<uint16_t>(first - back)));
      if (it == byNext.end()) continue;
      const Source& s = sources[size_t(it->second)];
      const bool recent = count <= kQuietSources && s.lastMs + buffer.holdMs > nowMs;
      if (back <= 0 || s.run >= needed || recent) farthest = back;
    }
    if (farthest < -1) return;
    uint16_t newFirst = first;
    for (int back = -1; back <= farthest; ++back) {
      const auto it = byNext.find(Key(camera.ssrc, static_cast<uint16_t>(first - back)));
      if (it == byNext.end()) continue;
      Source& s = sources[size_t(it->second)];
      if (SeqDiff(s.first, newFirst) < 0) newFirst = s.first;
      std::vector<RtpPacket> packets = TakeHeld(s);
      Remove(it->second, false);
      for (RtpPacket& packet : packets) {
        if (buffer.Accepts(packet.sequence)) Pass(std::move(packet), nowMs, buffer);
      }
    }
    first = newFirst;
    camera.sinceStart = std::max<uint64_t>(camera.sinceStart, static_cast<uint16_t>(camera.next - first));
  }
}

void RtpSourceCheck::Chain(uint16_t first, uint64_t startMs, uint64_t nowMs, RtpReorderBuffer& buffer) {
  ChainBehind(first, nowMs, buffer);
  const int needed = RunNeeded(ScatteredOf(camera.ssrc));
  // Ahead: runs of the same stream beyond losses, with what lies between;
  // the buffer counts the holes. A run that began behind the next number
  // (strays that landed just before a lost packet of the stream, which its
  // next packet continued) goes on with it as a piece that begins there.
  for (bool found = true; found;) {
    found = false;
    for (int e = 1; e <= kNearAhead + 1 && !found; ++e) {
      const auto it = byNext.find(Key(camera.ssrc, static_cast<uint16_t>(camera.next + e)));
      if (it == byNext.end() || e < needed || SeqDiff(sources[size_t(it->second)].first, camera.next) >= 0) continue;
      const uint16_t next = TakePiece(it->second, nowMs, buffer);
      camera.sinceStart += static_cast<uint16_t>(next - camera.next);
      camera.next = next;
      found = true;
    }
    for (int d = 0; d <= kNearAhead && !found; ++d) {
      const auto it = byFirst.find(Key(camera.ssrc, static_cast<uint16_t>(camera.next + d)));
      if (it == byFirst.end()) continue;
      if (sources[size_t(it->second)].run < needed) continue;
      const int32_t piece = it->second;
      for (int e = 0; e < d; ++e) {
        const auto between = byFirst.find(Key(camera.ssrc, static_cast<uint16_t>(camera.next + e)));
        if (between != byFirst.end()) TakePiece(between->second, nowMs, buffer);
      }
      const uint16_t next = TakePiece(piece, nowMs, buffer);
      camera.sinceStart += static_cast<uint16_t>(next - camera.next);
      camera.next = next;
      found = true;
    }
  }
  // Lone packets and short runs just ahead wait in slots; they join when the
  // stream reaches them within the buffer's hold. Of a run that began
  // behind the next number, what lies behind it copies numbers the stream
  // passed: those are strays, and so is what came before the stream began
  // (beyond the network's reordering: an old stream's packets that a
  // restart behind reaches again).
  for (int d = 1; d <= kNearAhead + 1; ++d) {
    const auto it = byNext.find(Key(camera.ssrc, static_cast<uint16_t>(camera.next + d)));
    if (it == byNext.end()) continue;
    Source& s = sources[size_t(it->second)];
    std::vector<RtpPacket> packets = TakeHeld(s);
    Remove(it->second, false);
    for (RtpPacket& packet : packets) {
      if (packet.arrivalTickMs + kOverlapMs < startMs || SeqDiff(packet.sequence, camera.next) < 0) {
        ++strays;
        continue;
      }
      if (!PutSlot(packet, 0)) ++strays;
    }
  }
}

uint16_t RtpSourceCheck::PassAhead(uint64_t nowMs, RtpReorderBuffer& buffer) {
  // Its packets beyond a hole at its end came after its last one, or
  // overtook it by no more than the buffer's hold (counted from the pass
  // before the one that read it: a busy machine reads late), each within an
  // interval a number and the network's reordering of the one before (the
  // stream stopped after them), and follow it with holes of a lost packet
  // or two; strays landed anywhere else.
  int last = 0;  // the last tail packet's place beyond next (0: none yet)
  uint64_t lastMs = camera.lastMs;
  for (int d = 1; d <= kNearAhead; ++d) {
    const uint16_t seq = static_cast<uint16_t>(camera.next + d);
    Slot& slot = ahead[seq & kSlotMask];
    if (!slot.used || slot.seq != seq) continue;
    const uint64_t arrivalMs = slot.packet.arrivalTickMs;
    const int numbers = last == 0 ? d + 1 : d - last;  // since the packet before (the camera's is next - 1)
    const bool tail = d - last <= kTailHole + 1 && arrivalMs + buffer.holdMs > camera.lastAfterMs &&
                      arrivalMs <= lastMs + uint64_t(numbers) * IntervalMs() + kOverlapMs;
    if (tail) lastMs = std::max(lastMs, arrivalMs);
    RtpPacket packet = std::move(slot.packet);
    slot.used = false;
    slot.packet = RtpPacket();
    --aheadCount;
    if (tail) {
      last = d;
      Pass(std::move(packet), nowMs, buffer);
    } else {
      ++strays;
    }
  }
  aheadPending = false;
  return static_cast<uint16_t>(last == 0 ? camera.next : camera.next + last + 1);
}

}  // namespace rtsp
