// The port scan when the process is short of descriptors: the open-file
// limit is lowered for the scan (and put back before anything is checked),
// so far fewer sockets than the scan's own cap of connections can be open.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "onvif/port_scan.h"
#include "tests/support/loopback_listener.h"

namespace rtsp {
namespace {

using Listener = testutil::LoopbackListener;

// The open-file limit that leaves exactly `free` descriptor numbers unused
// (the limit counts numbers, so holes below the highest open one count too).
rlim_t LimitLeaving(int free) {
  std::vector<int> taken;
  int highest = dup(2);
  taken.push_back(highest);
  for (int i = 1; i < free; ++i) {
    taken.push_back(dup(2));
    highest = std::max(highest, taken.back());
  }
  for (int fd : taken) close(fd);
  // With none left the limit is the lowest free number itself.
  return static_cast<rlim_t>(free == 0 ? highest : highest + 1);
}

std::map<std::string, std::vector<uint16_t>> ScanWithLimit(rlim_t limit, const std::vector<std::string>& addresses,
                                                           const std::vector<uint16_t>& ports) {
  rlimit saved{};
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = limit;
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  auto open = ScanTcpPorts(addresses, ports, 1500, nullptr);
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  return open;
}

TEST(PortScanDescriptors, FewDescriptorsStillFindEveryOpenPort) {
  // Open ports early, in the middle and at the end of the probe order.
  const std::vector<std::string> openAt = {"127.0.0.2", "127.0.0.77", "127.0.0.150", "127.0.0.250"};
  std::vector<std::unique_ptr<Listener>> listeners;
  for (const std::string& address : openAt) listeners.push_back(std::make_unique<Listener>(address));
  listeners.push_back(std::make_unique<Listener>("127.0.0.150"));  // a second port there
  std::vector<uint16_t> ports;
  for (const auto& l : listeners) ports.push_back(l->port);
  std::vector<std::string> addresses;
  for (int host = 1; host <= 250; ++host) addresses.push_back("127.0.0." + std::to_string(host));

  std::map<std::string, std::vector<uint16_t>> expected;
  for (size_t i = 0; i < listeners.size(); ++i) {
    expected[i < openAt.size() ? openAt[i] : "127.0.0.150"].push_back(ports[i]);
  }
  for (auto& [address, list] : expected) std::sort(list.begin(), list.end());

  // 1250 probes through 24 descriptors: the scan waits for slots over and over.
  const auto open = ScanWithLimit(LimitLeaving(24), addresses, ports);
  EXPECT_EQ(open, expected);
}

// Not one descriptor to be had: the scan ends with nothing instead of waiting
// for slots that never come.
TEST(PortScanDescriptors, NoDescriptorAtAllEndsTheScan) {
  Listener listener("127.0.0.1");
  const auto open = ScanWithLimit(LimitLeaving(0), {"127.0.0.1", "127.0.0.2"}, {listener.port});
  EXPECT_TRUE(open.empty());
  // The limit is back: the same scan now finds the port.
  EXPECT_EQ(ScanTcpPorts({"127.0.0.1"}, {listener.port}, 1500, nullptr).count("127.0.0.1"), 1u);
}

}  // namespace
}  // namespace rtsp
