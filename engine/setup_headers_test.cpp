#include "engine/setup_headers.h"

#include <gtest/gtest.h>

namespace rtsp {
namespace {

struct SessionCase {
  const char* name;
  const char* value;
  const char* id;
  int32_t timeoutSec;
};

TEST(SetupHeadersTest, SessionHeader) {
  const SessionCase cases[] = {
      {"id only", "12345678", "12345678", 0},
      {"timeout", "12345678;timeout=30", "12345678", 30},
      {"timeout any case, blanks", " ABC ; Timeout=8 ", "ABC", 8},
      {"timeout 0 is none", "ABC;timeout=0", "ABC", 0},
      {"timeout not a number", "ABC;timeout=x", "ABC", 0},
      {"timeout with trailing text", "ABC;timeout=45s", "ABC", 45},
      {"huge timeout saturates", "ABC;timeout=99999999999999", "ABC", 2147483647},
      {"other parameters skipped", "ABC;foo=1;timeout=12", "ABC", 12},
      {"empty", "", "", 0},
      {"control characters removed", "AB\x01\x1b[2JC\x7f;timeout=5", "AB[2JC", 5},
  };
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SessionHeader h = ParseSessionHeader(c.value);
    EXPECT_EQ(h.id, c.id);
    EXPECT_EQ(h.timeoutSec, c.timeoutSec);
  }
}

struct TransportCase {
  const char* name;
  const char* value;
  TransportHeader want;
};

TEST(SetupHeadersTest, TransportHeader) {
  auto ports = [](uint16_t rtp, uint16_t rtcp) {
    TransportHeader t;
    t.hasServerPort = true;
    t.serverRtpPort = rtp;
    t.serverRtcpPort = rtcp;
    return t;
  };
  auto channels = [](uint8_t rtp, uint8_t rtcp) {
    TransportHeader t;
    t.hasInterleaved = true;
    t.rtpChannel = rtp;
    t.rtcpChannel = rtcp;
    return t;
  };
  TransportHeader withSsrc = ports(6970, 6971);
  withSsrc.hasSsrc = true;
  withSsrc.ssrc = 0x1A2B3C4D;
  TransportHeader blankSsrc = channels(0, 1);
  blankSsrc.hasSsrc = true;
  blankSsrc.ssrc = 0x0D6D6627;
  TransportHeader longSsrc;
  longSsrc.hasSsrc = true;
  longSsrc.ssrc = 0x23456789;

  const TransportCase cases[] = {
      {"udp pair", "RTP/AVP;unicast;client_port=50000-50001;server_port=6970-6971", ports(6970, 6971)},
      {"server port alone", "RTP/AVP;unicast;server_port=6970", ports(6970, 6971)},
      {"server port any case", "RTP/AVP;Server_Port=7000-7003", ports(7000, 7003)},
      {"port saturates", "RTP/AVP;server_port=99999-5", ports(65535, 5)},
      {"port not a number", "RTP/AVP;server_port=abc", ports(0, 1)},
      {"interleaved pair", "RTP/AVP/TCP;unicast;interleaved=2-3", channels(2, 3)},
      {"interleaved alone", "RTP/AVP/TCP;interleaved=4", channels(4, 5)},
      {"ssrc hex", "RTP/AVP;server_port=6970-6971;ssrc=1a2b3c4d", withSsrc},
      {"blank after ssrc=", "RTP/AVP/TCP;unicast;interleaved=0-1;ssrc= d6d6627", blankSsrc},
      {"ssrc longer than 8 digits keeps the last 8", "RTP/AVP;ssrc=123456789", longSsrc},
      {"nothing known", "RTP/AVP;unicast;mode=play", TransportHeader()},
  };
  for (const TransportCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TransportHeader t = ParseTransportHeader(c.value);
    EXPECT_EQ(t.hasServerPort, c.want.hasServerPort);
    EXPECT_EQ(t.serverRtpPort, c.want.serverRtpPort);
    EXPECT_EQ(t.serverRtcpPort, c.want.serverRtcpPort);
    EXPECT_EQ(t.hasInterleaved, c.want.hasInterleaved);
    EXPECT_EQ(t.rtpChannel, c.want.rtpChannel);
    EXPECT_EQ(t.rtcpChannel, c.want.rtcpChannel);
    EXPECT_EQ(t.hasSsrc, c.want.hasSsrc);
    EXPECT_EQ(t.ssrc, c.want.ssrc);
  }
}

}  // namespace
}  // namespace rtsp
