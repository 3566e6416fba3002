// Puts one track's RTP packets back into sequence order and tells how many
// were lost in front of each released one.
//
// Model: every packet handed in is the track's own (the source check in
// front of the buffer has sorted out strays). Numbers are extended past 65535
// as RFC 3550 A.1 counts them (cycles * 65536 + sequence). A packet is
// released once every number before it was released, or once the hole in
// front of it showed holdMs ago (the earliest packet held beyond it came
// then; the hole then counts as lost), or when
// maxPackets are held; the first release waits holdMs from the first arrival
// so that packets reordered at the start still come out in order. A step of
// more than 3000 ahead or 1000 back is a jump: what is held is given up and
// numbering starts again at the new packet. Late packets and second copies
// are dropped. Nothing is looked at but the sequence number and the arrival.
// A restart that the numbers cannot show (the source check found the camera
// on another source) releases what is held first, its holes given up, and
// then starts the numbering and the first hold again.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "engine/rtp_packet.h"

namespace rtsp {

class RtpReorderBuffer {
 public:
  // The session uses maxPackets 256 and holdMs 150.
  RtpReorderBuffer(uint64_t maxPackets, uint64_t holdMs);

  void Insert(RtpPacket&& packet);
  // Moves the next due packet into out; lost is the number of packets given
  // up in front of it (a hole skipped, or what a jump threw away).
  bool Pop(RtpPacket& out, uint32_t& lost, uint64_t nowMs);
  // Forgets everything but maxPackets and holdMs.
  void Reset();
  // The stream restarted where its numbers cannot show it (another source,
  // or numbers behind): what is held goes out at the next Pop, its holes
  // given up (nothing will fill them now), and the next packet starts the
  // numbering and the first hold again.
  void Restart();
  // Insert would keep a packet of this number: no jump, not late, and not a
  // second copy of one it holds.
  bool Accepts(uint16_t sequence) const;

  std::map<int64_t, RtpPacket> packets;  // by extended sequence number
  // Held at a restart, in order, each with the loss in front of it.
  std::deque<std::pair<RtpPacket, uint32_t>> releasing;
  bool started = false;
  bool outputStarted = false;
  uint64_t firstArrivalMs = 0;
  int64_t nextSeq = 0;       // expected next (before output starts: the lowest seen)
  int64_t highestSeq = 0;    // highest accepted
  int32_t pendingLost = 0;   // losses from jumps not yet reported
  // The hole at nextSeq showed at holeMs (the earliest arrival held beyond
  // it, found once when the hole reaches the head, lowered by what comes
  // after); valid while holeKnown and nextSeq == holeSeq.
  bool holeKnown = false;
  int64_t holeSeq = 0;
  uint64_t holeMs = 0;
  uint64_t maxPackets;
  uint64_t holdMs;
  uint64_t lostTotal = 0;    // packets skipped over holes since the last reset
  uint64_t received = 0;     // packets accepted since the last reset
};

}  // namespace rtsp
