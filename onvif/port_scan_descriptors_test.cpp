// The port scan and the process's descriptors: the open-file limit is
// lowered for a scan (and put back before anything is checked), so fewer
// sockets than the scan's own cap of connections can be open; with room, the
// scan keeps its whole cap of connects in flight.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "onvif/port_scan.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/net_namespace.h"

namespace rtsp {
namespace {

// The silent network below needs a namespace of the test's own, entered
// while the process has a single thread: before main.
std::string g_namespaceError;
const bool g_inNamespace = testutil::EnterUserNetNamespace(g_namespaceError);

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

// Open descriptors of the process, sampled while a scan runs; -1 when the
// listing itself found no descriptor free.
class DescriptorSampler {
 public:
  DescriptorSampler() : baseline_(Count()) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const int n = Count();
        if (n < 0) starved_ = true;
        peak_ = std::max(peak_.load(), n);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~DescriptorSampler() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int added() const { return peak_.load() - baseline_; }
  bool starved() const { return starved_.load(); }

 private:
  static int Count() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int count = 0;
    while (readdir(d) != nullptr) ++count;
    closedir(d);
    return count - 3;  // ".", ".." and the listing's own descriptor
  }
  int baseline_;
  std::atomic<int> peak_{0};
  std::atomic<bool> stop_{false}, starved_{false};
  std::thread thread_;
};

// Connects to a network where nothing answers (ARP goes unanswered on a
// link of the test's own) stay pending to their deadline: the scan keeps its
// whole cap of them in flight when the limit leaves room, and with little
// room it keeps fewer, never taking the last free descriptors.
TEST(PortScanDescriptors, ConnectsInFlightFollowTheRoomTheLimitLeaves) {
  if (!g_inNamespace) GTEST_SKIP() << "no network namespace here: " << g_namespaceError;
  std::string error;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"link", "add", "tvd", "type", "veth", "peer", "name", "tve"},
           {"addr", "add", "10.98.0.1/16", "dev", "tvd"},
           {"link", "set", "tvd", "up"},
           {"link", "set", "tve", "up"}}) {
    ASSERT_TRUE(testutil::Ip(args, error)) << error;
  }
  std::vector<std::string> silent;
  for (int n = 0; n < 1100; ++n) silent.push_back("10.98." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250));

  {
    DescriptorSampler sampler;
    EXPECT_TRUE(ScanTcpPorts(silent, {554}, 500, nullptr).empty());
    sampler.Stop();
    EXPECT_GE(sampler.added(), 1024);
    EXPECT_LE(sampler.added(), 1024 + 8);
  }
  {
    const rlim_t limit = LimitLeaving(400);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    DescriptorSampler sampler;
    const auto open = ScanTcpPorts(silent, {554}, 500, nullptr);
    sampler.Stop();
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(open.empty());
    EXPECT_FALSE(sampler.starved());
    EXPECT_GE(sampler.added(), 150);  // half the room left
    EXPECT_LE(sampler.added(), 200 + 8);
  }
  testutil::Ip({"link", "del", "tvd"}, error);
}

}  // namespace
}  // namespace rtsp
