#include "engine/udp_port_pair.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include "foundation/message_texts.h"
#include "tests/support/process.h"

namespace rtsp {
namespace {

uint16_t LocalPort(Socket s) {
  sockaddr_storage a{};
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
}

sockaddr_storage V4(const char* address, uint16_t port) {
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in&>(s);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  return s;
}

sockaddr_storage V6(const char* address, uint16_t port) {
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in6&>(s);
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  inet_pton(AF_INET6, address, &a.sin6_addr);
  return s;
}

TEST(UdpPortPairTest, PairIsEvenAndAdjacentFromTheClockPlace) {
  UdpPortPair pair;
  std::string error;
  ASSERT_TRUE(OpenUdpPortPair(AF_INET, kRtpBasePort, 1234567, kUdpPortTries, pair, error)) << error;
  EXPECT_EQ(pair.rtpPort % 2, 0);
  EXPECT_GE(pair.rtpPort, kRtpBasePort + 2 * (1234567 % 2500));
  EXPECT_LE(pair.rtpPort, kRtpBasePort + 2 * (2499 + 499));
  EXPECT_EQ(LocalPort(pair.rtp), pair.rtpPort);
  EXPECT_EQ(LocalPort(pair.rtcp), pair.rtpPort + 1);
  EXPECT_GT(pair.grantedReceiveBytes, 0);
  CloseUdpSocket(pair.rtp);
  CloseUdpSocket(pair.rtcp);
  EXPECT_EQ(pair.rtp, kInvalidSocket);
}

TEST(UdpPortPairTest, TakenPairsAreSkippedAndExhaustionFails) {
  const int free = testutil::FreeUdpPortPair();
  ASSERT_GT(free, 0);
  const uint16_t base = static_cast<uint16_t>(free);
  // Someone holds the RTCP port of the first candidate: the pair is skipped.
  Socket blocker = OpenUdpSocket(AF_INET, static_cast<uint16_t>(base + 1), nullptr);
  ASSERT_NE(blocker, kInvalidSocket);
  UdpPortPair pair;
  std::string error;
  EXPECT_FALSE(OpenUdpPortPair(AF_INET, base, 0, 1, pair, error));
  EXPECT_EQ(error, FormatStringUtf8(61061));
  EXPECT_EQ(pair.rtp, kInvalidSocket);
  // With more tries the taken pair is skipped; some later pair is free.
  ASSERT_TRUE(OpenUdpPortPair(AF_INET, base, 0, 20, pair, error)) << error;
  EXPECT_GT(pair.rtpPort, base);
  EXPECT_EQ(pair.rtpPort % 2, base % 2);
  // A port held by a session is not shared with anyone else.
  EXPECT_EQ(OpenUdpSocket(AF_INET, pair.rtpPort, nullptr), kInvalidSocket);
  CloseUdpSocket(pair.rtp);
  CloseUdpSocket(pair.rtcp);
  CloseUdpSocket(blocker);
}

TEST(UdpPortPairTest, SameHostComparesAddressesNotPorts) {
  EXPECT_TRUE(SameHost(V4("127.0.0.1", 554), V4("127.0.0.1", 6970)));
  EXPECT_FALSE(SameHost(V4("127.0.0.1", 554), V4("127.0.0.2", 554)));
  EXPECT_TRUE(SameHost(V6("fe80::1", 1), V6("fe80::1", 2)));
  EXPECT_FALSE(SameHost(V6("fe80::1", 1), V6("fe80::2", 1)));
  EXPECT_FALSE(SameHost(V4("127.0.0.1", 1), V6("::ffff:127.0.0.1", 1)));
}

TEST(UdpPortPairTest, SendAndReceiveWithSource) {
  Socket receiver = OpenUdpSocket(AF_INET, 0, nullptr);
  Socket sender = OpenUdpSocket(AF_INET, 0, nullptr);
  ASSERT_NE(receiver, kInvalidSocket);
  const std::vector<uint8_t> data = {1, 2, 3, 4};
  const sockaddr_storage loopback = V4("127.0.0.1", 9);
  EXPECT_FALSE(SendDatagram(sender, loopback, 0, data.data(), data.size()));  // port 0: never
  ASSERT_TRUE(SendDatagram(sender, loopback, LocalPort(receiver), data.data(), data.size()));
  uint8_t buffer[16];
  sockaddr_storage from{};
  int err = 0;
  long n = -1;
  for (int i = 0; i < 100 && n < 0; ++i) {
    n = ReceiveDatagram(receiver, buffer, sizeof(buffer), from, err);
    if (n < 0) usleep(1000);
  }
  ASSERT_EQ(n, 4);
  EXPECT_TRUE(SameHost(from, loopback));
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in&>(from).sin_port), LocalPort(sender));
  EXPECT_EQ(ReceiveDatagram(receiver, buffer, sizeof(buffer), from, err), -1);
  EXPECT_EQ(err, EAGAIN);
  CloseUdpSocket(receiver);
  CloseUdpSocket(sender);
}

}  // namespace
}  // namespace rtsp
