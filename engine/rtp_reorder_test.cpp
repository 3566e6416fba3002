#include "engine/rtp_reorder.h"

#include <gtest/gtest.h>

namespace {

rtsp::RtpPacket Packet(uint16_t sequence, uint64_t arrivalMs) {
  rtsp::RtpPacket p;
  p.sequence = sequence;
  p.arrivalTickMs = arrivalMs;
  return p;
}

struct Released {
  int64_t sequence;
  uint32_t lost;
  bool operator==(const Released&) const = default;
};

std::vector<Released> PopAll(rtsp::RtpReorderBuffer& buffer, uint64_t nowMs) {
  std::vector<Released> out;
  rtsp::RtpPacket p;
  uint32_t lost = 0;
  while (buffer.Pop(p, lost, nowMs)) out.push_back({p.sequence, lost});
  return out;
}

class RtpReorder : public ::testing::Test {
 protected:
  rtsp::RtpReorderBuffer buffer{256, 150};
};

TEST_F(RtpReorder, OutOfOrderReleasedInOrderAfterInitialHold) {
  buffer.Insert(Packet(10, 1000));
  buffer.Insert(Packet(12, 1020));
  buffer.Insert(Packet(11, 1040));
  EXPECT_TRUE(PopAll(buffer, 1149).empty());
  EXPECT_EQ(PopAll(buffer, 1150), (std::vector<Released>{{10, 0}, {11, 0}, {12, 0}}));
  EXPECT_EQ(buffer.lostTotal, 0u);
  EXPECT_EQ(buffer.received, 3u);
}

TEST_F(RtpReorder, GapWaitsHoldThenCountsLoss) {
  buffer.Insert(Packet(10, 1000));
  buffer.Insert(Packet(12, 1100));
  EXPECT_EQ(PopAll(buffer, 1150), (std::vector<Released>{{10, 0}}));
  EXPECT_TRUE(PopAll(buffer, 1249).empty());
  EXPECT_EQ(PopAll(buffer, 1250), (std::vector<Released>{{12, 1}}));
  EXPECT_EQ(buffer.lostTotal, 1u);
}

TEST_F(RtpReorder, FullBufferStopsWaiting) {
  rtsp::RtpReorderBuffer small(4, 150);
  small.Insert(Packet(1, 0));
  small.Insert(Packet(3, 0));
  small.Insert(Packet(4, 0));
  EXPECT_TRUE(PopAll(small, 10).empty());
  small.Insert(Packet(5, 0));
  // Four held: the initial hold ends; then three are left, so the gap waits.
  EXPECT_EQ(PopAll(small, 10), (std::vector<Released>{{1, 0}}));
  small.Insert(Packet(6, 20));
  EXPECT_EQ(PopAll(small, 20), (std::vector<Released>{{3, 1}, {4, 0}, {5, 0}, {6, 0}}));
  EXPECT_EQ(small.lostTotal, 1u);
}

TEST_F(RtpReorder, LateAndDuplicatePacketsDropped) {
  buffer.Insert(Packet(10, 0));
  buffer.Insert(Packet(12, 0));
  buffer.Insert(Packet(12, 0));
  EXPECT_EQ(buffer.packets.size(), 2u);
  EXPECT_EQ(PopAll(buffer, 1000), (std::vector<Released>{{10, 0}, {12, 1}}));
  buffer.Insert(Packet(11, 1000));
  EXPECT_TRUE(buffer.packets.empty());
  EXPECT_EQ(buffer.received, 2u);
}

TEST_F(RtpReorder, EarlierPacketBeforeFirstReleaseIsKept) {
  buffer.Insert(Packet(10, 0));
  buffer.Insert(Packet(9, 10));
  EXPECT_EQ(PopAll(buffer, 150), (std::vector<Released>{{9, 0}, {10, 0}}));
}

TEST_F(RtpReorder, SequenceWrapExtends) {
  buffer.Insert(Packet(65535, 0));
  buffer.Insert(Packet(0, 0));
  EXPECT_EQ(buffer.highestSeq, 65536);
  ASSERT_EQ(buffer.packets.size(), 2u);
  EXPECT_EQ(buffer.packets.begin()->first, 65535);
  EXPECT_EQ(buffer.packets.rbegin()->first, 65536);
  EXPECT_EQ(PopAll(buffer, 150), (std::vector<Released>{{65535, 0}, {0, 0}}));
}

TEST_F(RtpReorder, JumpRestartsNumberingAndReportsPendingLoss) {
  buffer.Insert(Packet(97, 0));
  EXPECT_EQ(PopAll(buffer, 150).size(), 1u);
  buffer.Insert(Packet(98, 200));
  buffer.Insert(Packet(99, 200));
  buffer.Insert(Packet(100, 200));
  EXPECT_EQ(PopAll(buffer, 200).size(), 3u);
  // 101 is missing, so these three wait behind it.
  buffer.Insert(Packet(102, 300));
  buffer.Insert(Packet(103, 300));
  buffer.Insert(Packet(104, 300));
  EXPECT_TRUE(PopAll(buffer, 300).empty());
  buffer.Insert(Packet(5000, 310));
  EXPECT_EQ(buffer.packets.size(), 1u);
  EXPECT_EQ(buffer.pendingLost, 4);
  EXPECT_FALSE(buffer.outputStarted);
  EXPECT_TRUE(PopAll(buffer, 459).empty());  // a new initial hold
  EXPECT_EQ(PopAll(buffer, 460), (std::vector<Released>{{5000, 4}}));
  // 101 to 104 were given up: the counter says so (the missing 101 and the
  // three that waited behind it).
  EXPECT_EQ(buffer.lostTotal, 4u);
  EXPECT_EQ(buffer.highestSeq, 5000);
}

// A flood of packets whose numbers leap about: each leap throws away what
// was held, and every packet thrown away is counted.
TEST_F(RtpReorder, EveryPacketThrownAwayAtJumpsIsCounted) {
  uint16_t seq = 100;
  uint64_t inserted = 0;
  for (int i = 0; i < 50; ++i) {
    for (int k = 0; k < 3; ++k, ++inserted) buffer.Insert(Packet(seq++, 10));
    seq = static_cast<uint16_t>(seq + 20000);
  }
  uint64_t released = PopAll(buffer, 1000).size();
  EXPECT_EQ(released, 3u);                   // only the last three survive
  EXPECT_EQ(buffer.lostTotal, inserted - 3);  // 49 leaps of 3 held packets
}

TEST_F(RtpReorder, ResetKeepsLimits) {
  buffer.Insert(Packet(1, 0));
  buffer.Reset();
  EXPECT_TRUE(buffer.packets.empty());
  EXPECT_FALSE(buffer.started);
  EXPECT_EQ(buffer.received, 0u);
  EXPECT_EQ(buffer.maxPackets, 256u);
  EXPECT_EQ(buffer.holdMs, 150u);
}

}  // namespace
