// Tells which RTP packets on a track's port are the camera's, in front of the
// reorder buffer. Nothing but the SSRC, the sequence number and the order and
// time of arrival is looked at, with what the session was told: the SSRC SETUP
// named and the first number PLAY's RTP-Info announced.
//
// Model. A source is an SSRC and a place in its numbers, with the state RFC
// 3550 A.1 keeps for it: the number that continues it and how many came in
// sequence. A packet continues the source of its SSRC whose next number it
// carries. Every run that reaches a number is kept (strays that continue a
// copy of a number, or a stray run the camera's packets land on), and the
// packet that comes there chooses: the longest in whose rhythm it came,
// within the run's longest gap per number, or the camera's interval (any
// camera's while none is known), and the network's reordering of its last
// packet or of the pass before (a lone packet has no rhythm yet; of none,
// the longest); a stray run among a flood gathers over seconds, the
// camera's in its interval. Runs that share a number hold copies of the one
// before; where a run is looked up by a number otherwise, the longest
// counts. The source that begins at the number after the packet joins them
// (packets of one picture overtake each other; of several that begin there,
// the longest that came within the network's reordering of the packet, or
// the longest of all where it came since the run's last packet), and the
// one after that where it too came within the network's reordering of the
// packet; any other opens a source of its own (A.1's bad_seq, kept for many
// places at once). A source passes probation with A.1's two packets in
// sequence and delivers once its run is longer than strays of
// its SSRC make by chance: three while its SSRC has at most kQuietSources
// sources, more as it carries random numbers (RunNeeded of the most of those
// held at a time and those that came while the run gathered: a chance run that
// keeps growing is kept past kSourceMs, so the run's own span counts; A.1
// allows the stricter check). That count is of runs that came in order; a run
// that joined one of two or more that came before the number just behind it,
// beyond the network's reordering, came out of order, and strays make such
// runs in all the orders the joins admit (RunNeededAnyOrder; a lone packet
// that landed ahead long before does not count: a stream's run meets strays
// on its next numbers among a flood). A run dates from its first packet; one shorter
// than a run that delivers, that came while the camera's stream ran, dates
// from the packet that grew it since (strays land in pairs, and in longer runs
// on an SSRC they flood). A run that holds the number PLAY's RTP-Info
// announced delivers with two from it, or with the run it would need anyway if
// that is shorter: the announcement stands in for the rest, on an SSRC it
// may name: one that carries one clean stream, or any while no such SSRC
// meets that number (a flood's strays land on it by chance, a stream's own
// packets do not).
//
// One source is the camera's. Its packets go to the buffer: its next number at
// once; one behind it (reordered, not before it began) while the buffer can
// still place it, unless a run of its SSRC that began as it stopped running
// reaches that number and with it stands out from the strays that land among
// those numbers (RunNeededAhead), where the camera restarted behind: it joins
// that run. Its next kNearAhead numbers beyond a hole wait in slots and
// join as the stream reaches them (if they came since its step before, or
// within the buffer's hold: older ones are strays), or with a run of them that
// came since, once it has been silent a picture interval (it went on past a
// loss). That run is as long as strays of its SSRC make by chance among those
// numbers (RunNeededAhead), or among all of them where it goes on beyond the
// slots, in the table; the camera's last packet is then the run's end, or one
// of the run that overtook it. Of two packets with one number in a slot, the
// earlier stays while it came since the camera's last packet or within the
// network's reordering of the later, and joins as the later would; else the
// later (the camera's packets come as its stream nears them, strays whenever).
// The later copy that does not stay begins a run of its own in the table (a
// restart behind the numbers that wait there sends them again). Of two
// copies at a run's end, the later stays (its oldest packet is then one it
// holds); at its start, the one that came nearer the packet after it takes
// the run's place, the run dates from what it holds, and the other begins a
// run of its own (the packet after it may have been a stray's copy too); so
// too where one run reaches a number another begins with, and where a run
// of two or more reaches a number another run holds whose packet after it
// came later than the network's reordering: the copy that came within the
// network's reordering of that packet, and nearer than the other's,
// continues it from there, and the other ends at that number (the camera's
// packet overtaken by its next, which continued a stray run gathered over
// seconds). A run that began behind the camera's next number and goes on
// beyond it, found as the camera's source is chosen (strays just before a
// lost packet that the stream's next one continued), goes with it from that
// number on as a piece just ahead does where that part is as long, else
// waits in the slots from there: what lies behind copies numbers the stream
// passed.
//
// Which source is the camera's: at the start, the first to deliver among those
// that meet the hints still held, in their order of trust: PLAY's RTP-Info
// (its run begins within kAnnouncedAhead of that number; one that begins at
// that very number delivers with two), then the SSRC SETUP named, which also
// rules out other SSRCs once its packets came (a stray does not carry it;
// cameras name a wrong one more often than they announce a wrong number). A
// hint that no packet met within kHintMs of the first (kSeqHintMs for
// RTP-Info's) is given up; one that was met is held while what met it keeps
// coming. Pieces of the chosen stream just ahead, split from it by losses, go
// with it (short ones that came before it began are not its own). Afterwards
// another source replaces the camera's only when it began as the camera's
// stopped running (within kOverlapMs of its last packet in rhythm; a lone
// packet after a silence longer than an interval and its jitter, at most
// another interval or kOverlapMs, a stray landing on its next number, is no
// sign of life until the next one confirms it) and delivers since (a packet
// that took a stray's place counts), still does, and the camera's has been
// silent as long as the move needs; the further the move, the longer:
//   - its own SSRC elsewhere, ahead or behind (a restart): two intervals;
//     none for a run that begins at a number the camera passed or holds in
//     its slots and delivers with a packet that reaches the camera's next
//     number, a hole behind it or a number the slots hold or wait for (the
//     camera restarted behind what it sent);
//   - another SSRC, carrying one clean stream (a new encoder): max(1 s,
//     three intervals), or none once the camera's SSRC said BYE (RFC 3550
//     6.6).
// A stream that ran beside the camera's all along, or began before it, never
// takes over: a camera that stops ends the session at the video time-out
// instead. A picture interval is the longest gap between two of the camera's
// packets that came each as its next number, the second before the number
// beyond it (one that came after it was late, or a stray in a loss's hole),
// over the last few seconds (from the later copy of the first, when one came
// in its rhythm: a copy after a silence is a lone packet as well), kept
// within [kMinIntervalMs, kMaxIntervalMs]; a run's own gaps are those between
// neighbouring numbers.
// The old stream's packets beyond a hole at its end go with it at a move when
// they came no more than the buffer's hold before the pass ahead of the one
// that read its last packet (a busy machine reads late), each within an
// interval a number (and the network's reordering) of the one before; a source
// that sends one of those numbers again restarted behind that tail. On a move
// to another SSRC, behind (the tail too), or beyond A.1's MAX_DROPOUT ahead,
// the buffer restarts its numbering (it first lets out what it holds of the
// old source, and the old one's next numbers that waited in slots go before);
// a move ahead within it leaves the gap to the buffer as a loss, as A.1 counts
// it. The new source's held packets go to the buffer with it, and what of it
// came just behind its start joins while the buffer's hold for the start runs,
// so nothing it sent is lost.
//
// Bounds. A source that has not grown for kSourceMs is forgotten. Per track at
// most kMaxSources sources hold at most kMaxHeldPackets packets and
// kMaxHeldBytes bytes, a source at most kMaxHeldPerSource; beyond, the least
// recently grown of the larger side go (one side the camera's and the named
// SSRC, the other every other SSRC), so a flood of other SSRCs never pushes
// them out, nor a flood on them a new encoder's first packets. The camera's
// own run is not in that table at all, and a source that began while the
// camera's ran (it can never take over) holds nothing, unless it is a piece of
// the camera's own stream next to it. Memory per track: at most kMaxHeldBytes
// of packets in the table, 2 * kNearAhead slots (about 25 kB empty, a packet
// each when full: about 360 kB of 1,400-byte packets), and about 300 bytes for
// each of at most kMaxSources sources with their keys (about 5 MB): at most
// about 22 MB under a flood, a few kB without one.
//
// What cannot be told: a flood of random numbers on the camera's own SSRC,
// without RTP-Info, needs the camera's longer run (four among a few hundred
// places, six among a few thousand, up to eighteen among the 170,000 a 1 fps
// camera's run spans beside 10,000 a second) before it starts, which a slow
// camera sends only after seconds (7 s beside 1,000 a second, 17 s beside
// 10,000 at one packet a picture); without any hint, a foreign stream that
// delivers first is taken for the camera's; a flood on another SSRC whose
// strays land on RTP-Info's number and the next before any of the camera's
// packets came is taken as such a flood on the camera's own SSRC would be.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/rtp_packet.h"
#include "engine/rtp_reorder.h"

namespace rtsp {

// What the session was told of the camera's stream before its packets.
struct RtpSourceHints {
  bool ssrcNamed = false;  // SETUP's Transport named an SSRC
  uint32_t ssrc = 0;
  bool seqNamed = false;   // PLAY's RTP-Info announced the first number
  uint16_t seq = 0;
};

class RtpSourceCheck {
 public:
  RtpSourceCheck();
  // Forgets everything and starts over with these hints.
  void Reset(const RtpSourceHints& hints);
  // The first number RTP-Info announced; it comes with the PLAY reply, when
  // packets may already have come.
  void NameFirstSequence(uint16_t seq);
  // Takes one parsed packet of the track's payload type; what now belongs
  // to the camera's stream goes to buffer.
  void Feed(RtpPacket&& packet, RtpReorderBuffer& buffer);
  // Once per pass of the receive loop, after its packets and before the
  // buffer is popped: the camera's source is chosen or replaced here, once
  // the pass read all that waited (packets of one picture that overtook each
  // other join their run first), and moves that waited for time are made.
  void Tick(uint64_t nowMs, RtpReorderBuffer& buffer);
  // An RTCP BYE named this SSRC.
  void NoteBye(uint32_t ssrc);

  // The run that delivers on an SSRC with this many scattered packets (in
  // pieces shorter than a run): one that long lies among them by chance
  // seldom.
  static int RunNeeded(size_t scattered);
  // The same for a run that came out of order beyond the network's
  // reordering: strays gather a run in many more orders than one.
  static int RunNeededAnyOrder(size_t scattered);
  // The same among the camera's next kNearAhead numbers: a run there stands
  // out from the SSRC's scattered packets that land among them.
  static int RunNeededAhead(size_t scattered);

  bool streaming() const { return camera.known; }
  // The camera's SSRC (the named one until the camera's source is known).
  uint32_t ssrc() const { return camera.known ? camera.ssrc : hints.ssrc; }
  size_t held() const { return heldPackets + aheadCount; }
  // Packets held off the camera's stream (its next numbers beyond a hole,
  // most likely its own, are not counted).
  size_t heldOffStream() const { return heldPackets; }
  uint64_t strays = 0;  // packets dropped since the last reset

  // A.1's probation; a run of three delivers while its SSRC has at most
  // kQuietSources scattered packets (random numbers on one SSRC, 16 of them
  // at a time, lie three in a row once in 270: 65536 * (16 / 65536)^3).
  static constexpr int kMinSequential = 2;
  static constexpr int kDeliverRun = 3;
  static constexpr size_t kQuietSources = 16;
  // A.1's bounds: a packet this far behind the camera's next number is tried
  // at the buffer as reordered; a restart ahead within kMaxDropout keeps the
  // numbering (the buffer, whose jump bound it is too, counts the gap).
  static constexpr int kMaxMisorder = 100;
  static constexpr int kMaxDropout = 3000;
  // More than a busy pass reads at once of a 4 Mbit/s camera beyond a hole
  // (300 ms of 400 packets a second); a flood of random numbers on the
  // camera's SSRC lands 128 of every 65536 packets there, which a run as
  // long as RunNeeded asks for does not gather by chance.
  static constexpr int kNearAhead = 128;
  // The holes in the tail of a stream that ends (the packets lost between
  // its last ones): a loss rarely takes more than two in a row.
  static constexpr int kTailHole = 2;
  // A run meets RTP-Info's number when it begins no further on than this:
  // the first packets may be lost or overtaken, and a server may have sent
  // some before the client's play began (a shared stream's first packets
  // came 13-14 numbers on at 4 Mbit/s); a stream of another sender lands
  // there by chance once in 512.
  static constexpr int kAnnouncedAhead = 128;
  // A flood of a new SSRC for every packet at 10,000 a second leaves a 1 fps
  // camera's first packet in place for 1.6 s: its second comes within 1 s
  // plus jitter. 16 MiB holds 1.3 s of such a flood of 1,200-byte packets.
  static constexpr size_t kMaxSources = 16384;
  static constexpr size_t kMaxHeldPackets = 16384;
  static constexpr size_t kMaxHeldBytes = size_t(16) << 20;
  // What a 4 Mbit/s camera sends in the 3 s a 1 fps camera's silence needs
  // before another SSRC takes over (about 1,250 packets of 1,200 bytes).
  static constexpr size_t kMaxHeldPerSource = 2048;
  // A 1 fps camera's next packet comes within a second plus jitter and a
  // busy pass; a source that has not grown for twice that is a stray.
  static constexpr uint64_t kSourceMs = 2000;
  static constexpr uint64_t kHintMs = 1000;
  // RTP-Info's number is held until the slowest camera's second packet came
  // (its first may be lost): a stream taken in its place would hold the
  // session for good, where a wrong number costs this long once and no packet.
  static constexpr uint64_t kSeqHintMs = 2000;
  // Another SSRC takes over after max(kOtherSsrcMs, 3 picture intervals).
  static constexpr uint64_t kOtherSsrcMs = 1000;
  // The fastest cameras send 30 pictures a second, the slowest one: a smaller
  // gap means the packets came in a burst, a longer one a stall.
  static constexpr uint64_t kMinIntervalMs = 33;
  static constexpr uint64_t kMaxIntervalMs = 1000;
  // A new encoder's first packets may overtake the old one's last by the
  // network's reordering, which the buffer's hold allows for; a source that
  // began earlier than that before the camera's last packet in its rhythm
  // ran beside it.
  static constexpr uint64_t kOverlapMs = 150;
  // The longest gap is kept over one to two of these: longer than a 1 fps
  // camera's gap, short enough to follow a camera that speeds up.
  static constexpr uint64_t kIntervalWindowMs = 2000;

 private:
  struct Source {
    bool used = false;
    bool behind = false;       // began just behind the camera's next number
    bool listed = false;       // in delivering
    bool keyed = false;        // in byNext and byFirst
    bool unordered = false;    // a run of two or more it joined came before the packet behind it
    int32_t sameNext = -1;     // another source with its next number (byNext's chain)
    int32_t sameFirst = -1;    // another source with its first number (byFirst's chain)
    int run = 0;               // packets in sequence
    uint32_t ssrc = 0;
    uint16_t first = 0;        // number its run began at
    uint16_t next = 0;         // number that continues it
    uint64_t firstMs = 0;      // arrival of the first packet of its run
    uint64_t firstHeld = 0;    // its SSRC's held packets counted before that one
    uint64_t lastMs = 0;       // arrival of its last packet
    uint64_t oldestMs = 0;     // arrival of its earliest packet
    uint64_t gapMs = 0;        // longest gap per number in its run
    bool broken = false;       // its packet after breakAt came long after that one (in byBreak)
    uint16_t breakAt = 0;
    uint64_t breakCopyMs = 0;  // arrival of its packet breakAt
    uint64_t breakTailMs = 0;  // arrival of its packet after it
    int sinceCamera = 0;       // packets of its run since the camera's last one
    uint64_t countedFrom = 0;  // the camera's last packet (order) it counted from
    size_t heldBytes = 0;
    std::vector<RtpPacket> held;
    uint8_t list = 0;          // in lists[1] when Protected
    int32_t older = -1, newer = -1;     // by last growth, within its list
  };
  struct Slot {
    bool used = false;
    uint16_t seq = 0;
    uint64_t order = 0;
    uint64_t seenMs = 0;       // the number's latest arrival (a second copy may come)
    RtpPacket packet;
  };
  struct Camera {
    bool known = false;
    bool bye = false;          // its SSRC said BYE
    uint32_t ssrc = 0;
    uint16_t next = 0;
    uint16_t gapNext = 0;      // next when the last gap was noted
    uint64_t firstMs = 0;      // arrival of the first packet of its source
    uint64_t chosenMs = 0;     // when it became the camera's
    uint64_t lastMs = 0;       // its last packet that advanced it
    uint64_t lastAfterMs = 0;  // the pass before the one that read it (it came after)
    uint64_t copyMs = 0;       // a later copy of its last number came then
    uint64_t lastOrder = 0;
    uint64_t runMs = 0;        // the last that came in its rhythm
    uint64_t runOrder = 0;
    uint64_t loneGapMs = 0;    // the gap before the last packet
    bool loneMeasured = false; // it was a lone packet's gap, noted once the next confirms it
    bool lastDirect = false;   // the last packet came as its next number
    uint64_t sinceStart = 0;   // numbers it advanced since its start
    uint64_t windowStartMs = 0;
    uint64_t gapNow = 0, gapBefore = 0;  // longest gaps per number, this window and the last
  };
  static uint64_t Key(uint32_t ssrc, uint16_t next) { return (uint64_t(ssrc) << 16) | next; }

  // The camera's source.
  void Deliver(RtpPacket&& packet, uint64_t nowMs, RtpReorderBuffer& buffer);
  // It went on with a packet that came at arrivalMs; direct: as its next
  // number (not a run taken beyond a hole).
  void Advanced(uint64_t arrivalMs, uint64_t arrivalOrder, bool direct);
  void PutAhead(RtpPacket&& packet, uint64_t nowMs, RtpReorderBuffer& buffer);
  // Takes the packet unless the slot keeps an earlier copy of its number.
  bool PutSlot(RtpPacket& packet, uint64_t arrivalOrder);
  // Passes the next numbers waiting in slots that came after freshAfter
  // (an arrival order) or within the buffer's hold, and runs that begin there.
  void Drain(uint64_t nowMs, RtpReorderBuffer& buffer, uint64_t freshAfter);
  // Takes the camera's next numbers beyond holes while a run of them came
  // since it last advanced and it has been silent a picture interval.
  void TakeAhead(uint64_t nowMs, RtpReorderBuffer& buffer);
  // Passes a piece of the camera's stream found in the table, with the
  // slots among its numbers; returns the number after it.
  uint16_t TakePiece(int32_t id, uint64_t nowMs, RtpReorderBuffer& buffer);
  bool Joins(const Slot& slot, uint64_t holdMs, uint64_t freshAfter) const;
  // The run just behind the camera's next number that a packet near it
  // shows restarted, or -1. A packet of the next number also meets a run
  // that ends a few before it (overtaken); others the run they continue.
  int32_t RestartBehind(uint16_t seq, bool next, uint64_t nowMs, const RtpReorderBuffer& buffer) const;
  void Pass(RtpPacket&& packet, uint64_t nowMs, RtpReorderBuffer& buffer);
  void NoteGap(uint64_t nowMs, uint64_t gapPerNumber);
  uint64_t IntervalMs() const;
  // A packet this long after the one before came in the camera's rhythm:
  // within its interval and the jitter (at most another interval, or the
  // network's reordering).
  bool InRhythm(uint64_t gapMs) const;
  // Packets of an SSRC in pieces shorter than a run: how many random numbers
  // it carries (a camera's stream, lossy or not, has few: its pieces grow).
  size_t ScatteredOf(uint32_t ssrc) const;
  // An SSRC that carries one stream as an encoder sends it: few scattered
  // packets and no second copy of a number for kSourceMs.
  bool Clean(uint32_t ssrc, uint64_t nowMs) const;

  // Every other source.
  // Holds a packet in the source it continues, or a new one; -1 when it was
  // dropped as a second copy.
  int32_t Hold(RtpPacket&& packet, uint64_t nowMs, bool behind);
  int32_t Open(uint32_t ssrc, bool behind);
  void Grow(int32_t id, RtpPacket&& packet, uint64_t nowMs);
  // The first packet of s's run came further from its second than a copy of
  // it that came at copyMs.
  bool FirstStale(const Source& s, uint64_t copyMs) const;
  // When the first packet of s's run came (its oldest where it holds none).
  static uint64_t FirstArrival(const Source& s);
  // The first packet of id's run was a copy of another's: it goes.
  void DropFirst(int32_t id);
  void Redate(Source& s);
  // Holds one more of its packets (the caller keeps kMaxHeldPerSource).
  void Keep(Source& s, RtpPacket&& packet);
  // One more of its packets came since the camera's last packet in rhythm.
  void CountSinceCamera(Source& s);
  // A packet took the place of its copy that came at copyMs.
  void ReplacedCopy(Source& s, uint64_t copyMs);
  // The run of following, which begins right after id's, joins id's.
  void Merge(int32_t id, int32_t following);
  // A run that reached the number after which another run's packets came
  // long after takes them from there when its own packet of that number came
  // within the network's reordering of the next, and nearer than the other's.
  bool TakeTail(int32_t id);
  void Unbreak(int32_t id);
  // run: the one it has with these keys. Returns whether another run
  // reaches next too.
  bool Rekey(int32_t id, uint16_t first, uint16_t next, int run);
  void Unkey(int32_t id);
  // The chains of sources that share a key, the longest at its head; KeyIn
  // returns whether it was shared.
  bool KeyIn(std::unordered_map<uint64_t, int32_t>& keys, uint64_t key, int32_t Source::*same, int32_t id, int run);
  void KeyOut(std::unordered_map<uint64_t, int32_t>& keys, uint64_t key, int32_t Source::*same, int32_t id);
  // Of the runs that reach a packet's number (head: the first of them), the
  // one it continues.
  int32_t Continued(int32_t head, uint64_t nowMs) const;
  // Notes what a source that grew means for the hints and the deliverers.
  void List(int32_t id, uint64_t nowMs);
  void SetRun(Source& s, int run);
  void NoteCopy(uint32_t ssrc, uint64_t nowMs);
  void Remove(int32_t id, bool countStrays);
  void DropHeld(Source& s, size_t count, bool countStrays);
  std::vector<RtpPacket> TakeHeld(Source& s);
  void Touch(int32_t id);
  void Unlink(int32_t id);
  void Relist();
  void TrimStale(Source& s);
  void Bound(int32_t keep);
  void Expire(uint64_t nowMs);
  bool Protected(const Source& s) const;
  // How long a run of s delivers (see the model).
  int DeliverRun(const Source& s) const;
  int SinceCamera(const Source& s) const;
  // It began as the camera's stream stopped running, or later.
  bool BeganSinceCamera(const Source& s) const;
  // It begins at a number of the camera's it passed or that waits in the
  // slots: a restart behind sends them again.
  bool Resends(const Source& s) const;

  // Choosing the camera's source.
  void Decide(uint64_t nowMs, RtpReorderBuffer& buffer);
  bool Eligible(const Source& s, uint64_t nowMs) const;
  bool SeqHintHeld(uint64_t nowMs) const;
  bool SsrcHintHeld(uint64_t nowMs) const;
  bool MeetsSeqHint(const Source& s) const;
  // Packets of s's run from the announced number on (0: it does not hold it).
  int FromAnnounced(const Source& s) const;
  // RTP-Info's number stands in for the rest of a run of this SSRC.
  bool AnnouncedFor(uint32_t ssrc) const;
  uint64_t SilenceNeeded(const Source& s) const;
  void Choose(int32_t id, uint64_t nowMs, RtpReorderBuffer& buffer);
  // With a newly chosen source that begins at first, its first packet
  // having come at startMs: what of its SSRC came just behind it within the
  // buffer's hold and the runs just ahead go with it, and lone packets and
  // short runs just ahead that came since it began wait in slots.
  void Chain(uint16_t first, uint64_t startMs, uint64_t nowMs, RtpReorderBuffer& buffer);
  void ChainBehind(uint16_t first, uint64_t nowMs, RtpReorderBuffer& buffer);
  // The old camera's next numbers that waited in slots (its tail beyond a
  // hole), in order; returns the number after the last one.
  uint16_t PassAhead(uint64_t nowMs, RtpReorderBuffer& buffer);

  RtpSourceHints hints;
  bool anyPacket = false;
  uint64_t firstMs = 0;         // arrival of the first packet
  bool namedSeen = false;
  uint64_t namedLastMs = 0;     // last packet of the named SSRC
  bool seqMet = false;
  uint64_t seqMetMs = 0;        // last packet that met the announced number
  uint64_t order = 0;           // packets counted
  uint64_t lastTickMs = 0;      // the previous pass
  bool aheadPending = false;    // a run waits in the slots for the camera's silence

  Camera camera;
  std::array<Slot, 2 * kNearAhead> ahead;  // the camera's next numbers, by number % size
  size_t aheadCount = 0;

  std::vector<Source> sources;
  std::vector<int32_t> freeSources;
  // Key(ssrc, next) -> the longest source with it, the others chained
  std::unordered_map<uint64_t, int32_t> byNext;
  std::unordered_map<uint64_t, int32_t> byFirst;    // Key(ssrc, first), likewise
  std::unordered_map<uint64_t, int32_t> byBreak;    // Key(ssrc, breakAt) -> the latest source with it
  struct Noise {
    size_t sources = 0;
    size_t scattered = 0;   // packets in pieces shorter than a run
    uint64_t held = 0;      // packets held off the camera's stream, ever
    bool copies = false;    // a second copy of a number came
    uint64_t copyMs = 0;
    bool metSeq = false;    // a source of it met RTP-Info's number
    uint64_t metSeqMs = 0;
  };
  std::unordered_map<uint32_t, Noise> perSsrc;
  // Sources by last growth: others, then the camera's and the named SSRC's
  // (two lists, so that neither a bound nor an expiry scans).
  struct Lru {
    int32_t oldest = -1, newest = -1;
    size_t count = 0;
  };
  Lru lists[2];
  std::vector<int32_t> delivering;  // in the order they began to deliver
  size_t heldPackets = 0;
  size_t heldBytes = 0;
  size_t sourceCount = 0;
};

}  // namespace rtsp
