// Puts one track's RTP packets back into sequence order and tells how many
// were lost in front of each released one. Sequence numbers are extended past
// 65535 as RFC 3550 A.1 counts them (cycles * 65536 + sequence).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/rtp_packet.h"

namespace rtsp {

class RtpReorderBuffer {
 public:
  // The session uses maxPackets 256 and holdMs 150.
  RtpReorderBuffer(uint64_t maxPackets, uint64_t holdMs);

  // Drops late packets (after output passed them) silently. A packet that
  // came ahead of a hole, or in order but with a timestamp far off the
  // stream's, is held until the packet after it is here (or it waited
  // holdMs): a stray packet may have taken its number first. While the track
  // shows strays (see StraysSeen) every packet is held so. A second packet
  // of a held number is compared with it: the one whose timestamp fits its
  // neighbours' stays; alike by time, the one whose leading payload byte and
  // payload type its neighbours share (the fragments of one picture, or the
  // frames of one sound stream, begin alike; a stray's payload does not);
  // alike in that too, the one that came in order, else the one held.
  // A packet that does not follow the stream (not the next number in
  // order, and more than kNearAhead ahead of the highest number or with a
  // timestamp more than kMaxTimestampStep off the last one) waits on
  // probation until the packets numbered after it come with near timestamps
  // (three in a row); runs that never complete are forgotten, so a flood of
  // stray packets on the track's port costs the stream nothing. How far
  // ahead a packet is taken counts from the stream's own numbers, so strays
  // taken ahead do not widen it. While strays are about on a track whose
  // packets begin alike (three of the last four released), one that begins
  // otherwise is taken only in the next place, and held there like one off
  // the stream's time: strays carrying the stream's timestamps are told by
  // their payloads. A step of
  // more than 3000 ahead or 1000 back restarts the numbering (a camera
  // restart) once four packets in a row carry the new numbers, and counts
  // what was held, and the holes between, as lost.
  void Insert(RtpPacket&& packet);
  // Releases the next packet when it is due: at once when it is the expected
  // one and not held as above, else after it waited holdMs or when
  // maxPackets are held; before the first release the whole buffer waits
  // holdMs from the first arrival. While strays are seen (or packets off
  // the stream wait on probation), the first release starts at the run of
  // packets that joins the first one received, or at a longer run of
  // consecutive numbers (the first packet then was a stray); what lies below
  // it is dropped as strays, and whatever was held ahead of a hole stays
  // held. While strays are seen, a packet beyond a hole gives up the hole
  // only once a packet numbered after it is here (the stream went on past
  // it; a stray ahead of the stream has the stream's packets come below
  // it); one that waited holdMs and two of the track's packet steps
  // (SpacingMs) with nothing after it, the stream paused, is dropped as a
  // stray. A packet held for its timestamp
  // is released once the packet after it is here or it waited holdMs,
  // unless strays are seen and the stream
  // went on without it (the packet after it near the stream's time) or
  // paused as above: then it is dropped as a stray. A track without strays
  // so loses no packet it sent, whatever its clock does. lost is the number
  // of packets given up in front of this one.
  bool Pop(RtpPacket& out, uint32_t& lost, uint64_t nowMs);
  // Forgets everything but maxPackets and holdMs.
  void Reset();

  static constexpr int64_t kNearAhead = 32;
  static constexpr int64_t kMaxTimestampStep = int64_t(1) << 20;  // 11.6 s at 90 kHz
  static constexpr size_t kProbationSlots = 64;
  // How long after the last stray a track still holds every packet for its
  // follower.
  static constexpr uint64_t kStrayMemoryMs = 5000;
  // The slowest track's packet step that is waited for (one picture a
  // second).
  static constexpr uint64_t kLongestSpacingMs = 1000;

  std::map<int64_t, RtpPacket> packets;  // by extended sequence number
  bool started = false;
  bool outputStarted = false;
  uint64_t firstArrivalMs = 0;
  int64_t nextSeq = 0;
  int64_t highestSeq = 0;
  int32_t pendingLost = 0;   // losses from jumps not yet reported
  uint64_t maxPackets;
  uint64_t holdMs;
  // Packets given up since the last reset: gaps skipped and, at a jump, the
  // span that was held (feeds RTCP and the session's loss counter).
  uint64_t lostTotal = 0;
  uint64_t received = 0;
  // Packets dropped as strays since the last reset: forgotten on probation,
  // a second packet of one number unlike the first (whichever of the two
  // gave way), one outside the stream's run at the first release, one alone
  // beyond a hole when the stream paused, or held for a timestamp off the
  // stream's that the stream went on without.
  uint64_t strays = 0;
  // Packets waiting on probation now.
  uint64_t onProbation() const { return probationHeld; }
  // Strays were seen within kStrayMemoryMs before nowMs: a second packet of
  // one number unlike the first, or a run forgotten on probation (a packet
  // dropped for a stray tells nothing new). A clean track releases a packet
  // in order as soon as it is here; one with strays keeps
  // it until the packet after it is here (one packet interval more, at most
  // holdMs), so that a stray that took its number first can still be told
  // from it.
  bool StraysSeen(uint64_t nowMs) const;

 private:
  // Packets in a row (consecutive numbers, near timestamps) that do not
  // follow the stream yet.
  struct Probation {
    size_t count = 0;  // 0: free
    std::array<RtpPacket, 3> packets;
  };
  void Accept(RtpPacket&& packet, int64_t e);
  // The timestamp lies near the stream's: the last one taken, or that of the
  // packet held just before number e.
  bool NearStream(uint32_t timestamp, int64_t e) const;
  // On a track whose packets begin alike, the packet begins otherwise.
  bool Unlike(const RtpPacket& packet) const;
  // Takes note of how a released packet begins.
  void LearnLead(const RtpPacket& released);
  // Moves inOrderSeq past e and past the held packets that follow it.
  void AdvanceInOrder(int64_t e);
  // For a second packet of number e: true when it should take the place of
  // the one held.
  bool Displaces(const RtpPacket& packet, bool inOrder, int64_t e) const;
  // The nearest packets held before and after number e that are not
  // unconfirmed (null: none; before it, the last released stands in).
  struct Neighbours {
    const RtpPacket* before = nullptr;
    const RtpPacket* after = nullptr;
  };
  Neighbours Around(int64_t e) const;
  // How many of the packets around (or the last released) begin as this
  // payload does.
  int Kinship(const RtpPacket& packet, const Neighbours& around) const;
  void CountStray(uint64_t nowMs, uint64_t count = 1);
  // The longest step between the arrivals of packets released one after
  // the other, over the last few (at most kLongestSpacingMs).
  uint64_t SpacingMs() const;
  // The first release: where output starts; drops what lies below it.
  int64_t FirstReleased(uint64_t nowMs);
  // How far a timestamp lies outside those of the packets around (or the
  // last released): 0 inside.
  int64_t Misfit(uint32_t timestamp, const Neighbours& around) const;
  void Restart(uint16_t sequence, uint64_t arrivalMs);
  // Takes the packet onto probation; true with the whole run in run once
  // enough packets in a row came (three, four for new numbering).
  bool OnProbation(RtpPacket& packet, bool newNumbering, std::vector<RtpPacket>& run);

  // Every number up to here was accepted or given up. A packet accepted
  // further ahead, or with a timestamp far off the last one, is unconfirmed
  // until it leaves: a real packet of its number may still come.
  int64_t inOrderSeq = 0;
  std::set<int64_t> unconfirmed;
  bool haveTimestamp = false;
  uint32_t lastTimestamp = 0;  // of the last packet accepted
  bool haveReleased = false;
  uint32_t releasedTimestamp = 0;  // of the last packet released
  int releasedLead = -1;           // its first payload byte (-1: none)
  uint8_t releasedType = 0;        // its payload type
  // How the last packets released began (first byte, payload type), and
  // the way most of them share, if any: the stream's.
  std::array<std::pair<int, uint8_t>, 4> recentLeads{};
  uint64_t recentCount = 0;
  bool leadsTell = false;
  int streamLead = -1;
  uint8_t streamType = 0;
  // The highest number the stream reached: released, accepted in order, or
  // accepted next to a held packet. Packets are taken up to kNearAhead
  // beyond it.
  int64_t streamSeq = 0;
  int64_t firstSeq = 0;            // number of the first packet since the (re)start
  bool strayed = false;            // a stray was dropped since the last reset
  uint64_t lastStrayMs = 0;        // when the last one was
  uint64_t probationHeld = 0;
  int64_t releasedSeq = 0;           // number of the last packet released
  uint64_t releasedArrivalMs = 0;    // and when it came
  std::array<uint64_t, 16> steps{};  // arrival steps of the last packets released in a row
  size_t nextStep = 0;
  bool stepKnown = false;
  std::array<Probation, kProbationSlots> probation;
  size_t nextSlot = 0;  // the slot taken next when no run continues
};

}  // namespace rtsp
