#include "onvif/port_scan.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace rtsp {
namespace {

// A listener on a loopback address; connects complete without accept().
struct Listener {
  explicit Listener(const char* address) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    listen(fd, 64);
    socklen_t length = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

TEST(PortScan, OpenPortsByAddressAsWritten) {
  Listener a("127.0.0.1"), b("127.0.0.1"), c("127.0.0.2");
  Listener closedSoon("127.0.0.1");
  const uint16_t closed = closedSoon.port;
  close(closedSoon.fd);
  closedSoon.fd = -1;
  const std::vector<uint16_t> ports = {b.port, closed, a.port, c.port};
  const auto open = ScanTcpPorts({"127.0.0.1", "localhost", "127.0.0.2", "127.0.0.3"}, ports,
                                 50, nullptr);
  std::vector<uint16_t> both = {a.port, b.port};
  std::sort(both.begin(), both.end());
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open.at("127.0.0.1"), both);  // ascending
  EXPECT_EQ(open.at("localhost"), both);  // the name is the key, as typed
  EXPECT_EQ(open.at("127.0.0.2"), std::vector<uint16_t>{c.port});
}

TEST(PortScan, CancelledScanReturnsAtOnce) {
  Listener a("127.0.0.1");
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(ScanTcpPorts({"127.0.0.1"}, {a.port}, 1500, &cancel).empty());
}

}  // namespace
}  // namespace rtsp
