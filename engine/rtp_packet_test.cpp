#include "engine/rtp_packet.h"

#include <gtest/gtest.h>

#include "tests/support/rtp_cases.h"

namespace {

TEST(RtpPacket, Table) {
  for (const testcases::RtpCase& c : testcases::RtpCases()) {
    SCOPED_TRACE(c.name);
    rtsp::RtpPacket packet;
    packet.data.assign(c.bytes.begin(), c.bytes.end());
    ASSERT_EQ(packet.Parse(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(packet.payloadType, c.payloadType);
    EXPECT_EQ(packet.marker, c.marker);
    EXPECT_EQ(packet.sequence, c.sequence);
    EXPECT_EQ(packet.timestamp, c.timestamp);
    EXPECT_EQ(packet.ssrc, c.ssrc);
    EXPECT_EQ(packet.payloadOffset, c.payloadOffset);
    EXPECT_EQ(packet.payloadSize, c.payloadSize);
    EXPECT_LE(packet.payloadOffset + packet.payloadSize, packet.data.size());
  }
}

}  // namespace
