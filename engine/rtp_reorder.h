// Puts one track's RTP packets back into sequence order and tells how many
// were lost in front of each released one. Sequence numbers are extended past
// 65535 as RFC 3550 A.1 counts them (cycles * 65536 + sequence).
#pragma once

#include <cstdint>
#include <map>

#include "engine/rtp_packet.h"

namespace rtsp {

class RtpReorderBuffer {
 public:
  // The session uses maxPackets 256 and holdMs 150.
  RtpReorderBuffer(uint64_t maxPackets, uint64_t holdMs);

  // Never refuses a packet, except late ones (after output passed them) and
  // duplicates, which are dropped silently. A step of more than 3000 ahead or
  // 1000 back restarts the numbering (a camera restart) and counts what was
  // held, and the holes between, as lost.
  void Insert(RtpPacket&& packet);
  // Releases the next packet when it is due: at once when it is the expected
  // one, else after it waited holdMs or when maxPackets are held; before the
  // first release the whole buffer waits holdMs from the first arrival.
  // lost is the number of packets given up in front of this one.
  bool Pop(RtpPacket& out, uint32_t& lost, uint64_t nowMs);
  // Forgets everything but maxPackets and holdMs.
  void Reset();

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
};

}  // namespace rtsp
