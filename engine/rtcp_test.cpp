#include "engine/rtcp.h"

#include <gtest/gtest.h>

#include "tests/support/rtp_cases.h"

namespace {

TEST(Rtcp, SenderReportAndByeTable) {
  for (const testcases::RtcpCase& c : testcases::RtcpCases()) {
    SCOPED_TRACE(c.name);
    rtsp::RtcpSenderInfo info;
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    std::vector<uint32_t> leaving{0xDEAD};
    EXPECT_EQ(rtsp::ParseRtcpBye(data, c.bytes.size(), leaving), !c.leaving.empty());
    EXPECT_EQ(leaving, c.leaving);
    ASSERT_EQ(rtsp::ParseRtcpSenderReport(data, c.bytes.size(), info), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(info.ssrc, c.ssrc);
    EXPECT_EQ(info.ntpTime, c.ntpTime);
    EXPECT_EQ(info.rtpTimestamp, c.rtpTimestamp);
  }
}

uint32_t At32(const std::vector<uint8_t>& v, size_t i) {
  return (uint32_t(v[i]) << 24) | (uint32_t(v[i + 1]) << 16) | (uint32_t(v[i + 2]) << 8) | v[i + 3];
}

TEST(Rtcp, ReceiverReportLayout) {
  const std::vector<uint8_t> rr =
      rtsp::BuildRtcpReceiverReport(0xA1A2A3A4, 0xB1B2B3B4, 5, 0x0001FFFF, 0x00018000, 0x00010000);
  ASSERT_EQ(rr.size(), 52u);
  EXPECT_EQ(At32(rr, 0), 0x81C90007u);
  EXPECT_EQ(At32(rr, 4), 0xA1A2A3A4u);
  EXPECT_EQ(At32(rr, 8), 0xB1B2B3B4u);
  EXPECT_EQ(At32(rr, 12), 5u);  // fraction 0, cumulative 5
  EXPECT_EQ(At32(rr, 16), 0x0001FFFFu);
  EXPECT_EQ(At32(rr, 20), 0u);
  EXPECT_EQ(At32(rr, 24), 0x00018000u);
  EXPECT_EQ(At32(rr, 28), 0x00010000u);
  EXPECT_EQ(At32(rr, 32), 0x81CA0004u);
  EXPECT_EQ(At32(rr, 36), 0xA1A2A3A4u);
  EXPECT_EQ(rr[40], 1);
  EXPECT_EQ(rr[41], 8);
  EXPECT_EQ(std::string(rr.begin() + 42, rr.begin() + 50), "Tollvane");
  EXPECT_EQ(rr[50], 0);
  EXPECT_EQ(rr[51], 0);
}

// The cumulative loss is signed 24-bit (RFC 3550 6.4.1): a large count must
// not turn into a negative one.
TEST(Rtcp, CumulativeLossClampedToSigned24Bits) {
  struct Case {
    uint32_t lost;
    uint32_t field;
  } cases[] = {{0, 0}, {0x7FFFFE, 0x7FFFFE}, {0x7FFFFF, 0x7FFFFF}, {0x800000, 0x7FFFFF},
               {0xFFFFFF, 0x7FFFFF}, {0xFFFFFFFF, 0x7FFFFF}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> rr = rtsp::BuildRtcpReceiverReport(1, 2, c.lost, 0, 0, 0);
    EXPECT_EQ(At32(rr, 12), c.field) << c.lost;  // fraction lost stays 0
  }
}

TEST(Rtcp, NatPackets) {
  EXPECT_EQ(rtsp::MakeRtpNatPacket(), std::vector<uint8_t>({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(rtsp::MakeRtcpNatPacket(), std::vector<uint8_t>({0x80, 0xC9, 0x00, 0x01, 0, 0, 0, 0}));
}

}  // namespace
