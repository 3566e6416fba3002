#include "engine/rtp_reorder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

rtsp::RtpPacket Packet(uint16_t sequence, uint64_t arrivalMs, uint32_t timestamp = 0,
                       uint8_t payload = 0) {
  rtsp::RtpPacket p;
  p.sequence = sequence;
  p.arrivalTickMs = arrivalMs;
  p.timestamp = timestamp;
  p.data = {payload};
  p.payloadSize = 1;
  return p;
}

struct Released {
  int64_t sequence;
  uint32_t lost;
  bool operator==(const Released&) const = default;
};

void PrintTo(const Released& r, std::ostream* os) { *os << r.sequence << " lost " << r.lost; }

std::vector<Released> PopAll(rtsp::RtpReorderBuffer& buffer, uint64_t nowMs) {
  std::vector<Released> out;
  rtsp::RtpPacket p;
  uint32_t lost = 0;
  while (buffer.Pop(p, lost, nowMs)) {
    out.push_back({p.sequence, lost});
  }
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

// A packet that comes later into a hole does not make the hole in front of it
// wait again: that hole showed when the packet beyond both came.
TEST_F(RtpReorder, PacketIntoAHoleDoesNotRestartItsHold) {
  buffer.Insert(Packet(10, 1000));
  EXPECT_EQ(PopAll(buffer, 1150), (std::vector<Released>{{10, 0}}));
  buffer.Insert(Packet(20, 1200));
  buffer.Insert(Packet(15, 1300));
  EXPECT_TRUE(PopAll(buffer, 1349).empty());
  // 16-19 showed missing at 1200 as well.
  EXPECT_EQ(PopAll(buffer, 1350), (std::vector<Released>{{15, 4}, {20, 4}}));
  EXPECT_EQ(buffer.lostTotal, 8u);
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
  // 98 is missing, so these three wait behind it.
  buffer.Insert(Packet(99, 200));
  buffer.Insert(Packet(100, 200));
  buffer.Insert(Packet(101, 200));
  EXPECT_TRUE(PopAll(buffer, 200).empty());
  buffer.Insert(Packet(5000, 210));
  EXPECT_EQ(buffer.packets.size(), 1u);
  EXPECT_EQ(buffer.pendingLost, 4);
  EXPECT_FALSE(buffer.outputStarted);
  EXPECT_TRUE(PopAll(buffer, 359).empty());  // a new initial hold
  buffer.Insert(Packet(5001, 300));
  EXPECT_EQ(PopAll(buffer, 360), (std::vector<Released>{{5000, 4}, {5001, 0}}));
  EXPECT_EQ(buffer.lostTotal, 0u);  // jumps reach the caller through lost alone
  EXPECT_EQ(buffer.highestSeq, 5001);
  // 1000 back is still a late packet; 1001 back is a jump.
  buffer.Insert(Packet(4002, 400));
  EXPECT_TRUE(buffer.packets.empty());
  buffer.Insert(Packet(4001, 400));
  EXPECT_EQ(buffer.packets.size(), 1u);
  EXPECT_EQ(buffer.pendingLost, 1);
}

// A restart the numbers cannot show: what is held goes out at once, the
// hole in front of it counted (nothing will fill it now), and the next
// packet starts numbering and hold again, even a little behind.
TEST_F(RtpReorder, RestartStartsAgainAtTheNextPacket) {
  buffer.Insert(Packet(500, 0));
  EXPECT_EQ(PopAll(buffer, 150).size(), 1u);
  buffer.Insert(Packet(502, 200));
  buffer.Insert(Packet(503, 200));
  buffer.Restart();
  buffer.Insert(Packet(400, 210));
  buffer.Insert(Packet(401, 220));
  EXPECT_EQ(PopAll(buffer, 211), (std::vector<Released>{{502, 1}, {503, 0}}));
  EXPECT_TRUE(PopAll(buffer, 359).empty());
  EXPECT_EQ(PopAll(buffer, 360), (std::vector<Released>{{400, 0}, {401, 0}}));
  EXPECT_EQ(buffer.lostTotal, 1u);
  EXPECT_EQ(buffer.received, 5u);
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
