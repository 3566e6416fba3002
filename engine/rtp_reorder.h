// Puts one track's RTP packets back into sequence order and tells how many
// were lost in front of each released one. Sequence numbers are extended past
// 65535 as RFC 3550 A.1 counts them (cycles * 65536 + sequence).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/rtp_packet.h"

namespace rtsp {

class RtpReorderBuffer {
 public:
  // The session uses maxPackets 256 and holdMs 150.
  RtpReorderBuffer(uint64_t maxPackets, uint64_t holdMs);

  // Drops late packets (after output passed them) and duplicates silently;
  // a held packet that came ahead of a hole gives way to one of its number
  // that continues the stream in order (a stray packet took the number
  // first). A packet that does not follow the stream (not the next number
  // in order, and more than kNearAhead ahead of the highest number or with a
  // timestamp more than kMaxTimestampStep off the last one) waits on probation until the packets numbered after it
  // come with near timestamps (three in a row); runs that never complete are
  // forgotten, so a flood of stray packets on the track's port costs the
  // stream nothing. A step of more than 3000 ahead or 1000 back restarts the
  // numbering (a camera restart) once four packets in a row carry the new
  // numbers, and counts what was held, and the holes between, as lost.
  void Insert(RtpPacket&& packet);
  // Releases the next packet when it is due: at once when it is the expected
  // one, else after it waited holdMs or when maxPackets are held; before the
  // first release the whole buffer waits holdMs from the first arrival.
  // lost is the number of packets given up in front of this one.
  bool Pop(RtpPacket& out, uint32_t& lost, uint64_t nowMs);
  // Forgets everything but maxPackets and holdMs.
  void Reset();

  static constexpr int64_t kNearAhead = 32;
  static constexpr int64_t kMaxTimestampStep = int64_t(1) << 20;  // 11.6 s at 90 kHz
  static constexpr size_t kProbationSlots = 64;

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
  uint64_t strays = 0;  // packets forgotten on probation since the last reset
  // Packets waiting on probation now.
  uint64_t onProbation() const;

 private:
  // Packets in a row (consecutive numbers, near timestamps) that do not
  // follow the stream yet.
  struct Probation {
    size_t count = 0;  // 0: free
    std::array<RtpPacket, 3> packets;
  };
  void Accept(RtpPacket&& packet, int64_t e);
  void Restart(uint16_t sequence, uint64_t arrivalMs);
  // Takes the packet onto probation; true with the whole run in run once
  // enough packets in a row came (three, four for new numbering).
  bool OnProbation(RtpPacket& packet, bool newNumbering, std::vector<RtpPacket>& run);

  // Every number up to here was accepted in order or given up; a packet
  // accepted further ahead is in ahead until it leaves.
  int64_t inOrderSeq = 0;
  std::set<int64_t> ahead;
  bool haveTimestamp = false;
  uint32_t lastTimestamp = 0;  // of the last packet accepted
  std::array<Probation, kProbationSlots> probation;
  size_t nextSlot = 0;  // the slot taken next when no run continues
};

}  // namespace rtsp
