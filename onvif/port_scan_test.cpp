#include "onvif/port_scan.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "foundation/message_texts.h"
#include "onvif/camera_search.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/net_namespace.h"

namespace rtsp {
namespace {

// The name lookups below run in a network namespace of the test's own, which
// needs a process with a single thread: entered before main.
std::string g_namespaceError;
const bool g_inNamespace = testutil::EnterUserNetNamespace(g_namespaceError);

using Listener = testutil::LoopbackListener;

// The name servers /etc/resolv.conf lists, played by the test inside its
// network namespace (their addresses put on loopback there), so lookups never
// leave the machine. Each query's name is kept; the answer is "no such name"
// or none at all.
class NameServer {
 public:
  enum class Answer { kNoSuchName, kNone };

  bool Start(Answer answer, std::string& error) {
    answer_ = answer;
    std::vector<std::string> servers;
    std::ifstream conf("/etc/resolv.conf");
    for (std::string line; std::getline(conf, line);) {
      std::istringstream words(line);
      std::string key, address;
      if (words >> key >> address && key == "nameserver") servers.push_back(address);
    }
    if (servers.empty()) servers.push_back("127.0.0.1");  // the resolver's default
    for (const std::string& address : servers) {
      const bool v6 = address.find(':') != std::string::npos;
      std::string ipError;
      if (address != "::1" && address.rfind("127.", 0) != 0 &&
          !testutil::Ip({"addr", "add", address + (v6 ? "/128" : "/32"), "dev", "lo"}, ipError) &&
          ipError.find("exists") == std::string::npos && ipError.find("already") == std::string::npos) {
        error = ipError;
        return false;
      }
      const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_storage a{};
      socklen_t length = 0;
      if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(53);
        inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
        length = sizeof(sockaddr_in6);
      } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&a);
        in->sin_family = AF_INET;
        in->sin_port = htons(53);
        inet_pton(AF_INET, address.c_str(), &in->sin_addr);
        length = sizeof(sockaddr_in);
      }
      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
        error = "bind " + address + ":53: " + strerror(errno);
        if (fd >= 0) close(fd);
        return false;
      }
      fds_.push_back(fd);
    }
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  ~NameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) close(fd);
  }
  bool Asked(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(names_.begin(), names_.end(), name) != names_.end();
  }

 private:
  void Serve() {
    std::vector<pollfd> polls;
    for (int fd : fds_) polls.push_back({fd, POLLIN, 0});
    while (!stop_) {
      if (poll(polls.data(), polls.size(), 20) <= 0) continue;
      for (const pollfd& p : polls) {
        if (!(p.revents & POLLIN)) continue;
        unsigned char query[512];
        sockaddr_storage from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t n = recvfrom(p.fd, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 12) continue;
        // The question: labels from byte 12 up to the empty one, then type
        // and class.
        std::string name;
        size_t at = 12;
        while (at < size_t(n) && query[at] != 0 && at + 1 + query[at] <= size_t(n)) {
          if (!name.empty()) name += '.';
          name.append(reinterpret_cast<const char*>(query + at + 1), query[at]);
          at += 1 + query[at];
        }
        const size_t end = at + 5;
        if (end > size_t(n)) continue;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          names_.push_back(name);
        }
        if (answer_ == Answer::kNone) continue;
        // The query's header and question, made an answer: response,
        // recursion available, NXDOMAIN, no records.
        unsigned char reply[512];
        std::memcpy(reply, query, end);
        reply[2] = static_cast<unsigned char>(0x80 | (query[2] & 0x79));
        reply[3] = 0x83;
        std::memset(reply + 6, 0, 6);
        sendto(p.fd, reply, end, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
      }
    }
  }

  Answer answer_ = Answer::kNoSuchName;
  std::vector<int> fds_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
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

// A typed name that does not resolve is dropped by the scan, which goes on
// with the other addresses; the search lists it as not answering and ends.
TEST(PortScan, NameThatDoesNotResolveIsDroppedAndReportedAsNotAnswering) {
  if (!g_inNamespace) GTEST_SKIP() << "no network namespace here: " << g_namespaceError;
  ApplyUiLanguage(kLangEnglish);
  NameServer names;
  std::string error;
  ASSERT_TRUE(names.Start(NameServer::Answer::kNoSuchName, error)) << error;
  Listener rtsp("127.0.0.1", 554);
  ASSERT_EQ(rtsp.port, 554);

  const auto open = ScanTcpPorts({"nothing.invalid", "127.0.0.1"}, {rtsp.port}, 50, nullptr);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open.count("127.0.0.1"), 1u);

  SearchSteps steps = DefaultSearchSteps();
  steps.probe = [](DiscoveredCamera& out, const std::string& address, const std::vector<uint16_t>& ports,
                   const ProbeMatch*, const SearchRequest&, const std::atomic<bool>*) {
    out = DiscoveredCamera();
    out.address = address;
    out.openPorts = ports;
    out.status = "probed";
  };
  SearchRequest request;
  request.addresses = {"nothing.invalid", "127.0.0.1"};
  request.connectTimeoutMs = 100;
  std::vector<DiscoveredCamera> found;
  ASSERT_TRUE(SearchCamerasWith(steps, request, nullptr, [](const std::string&) {},
                                [&](const DiscoveredCamera& camera) { found.push_back(camera); }, error))
      << error;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].address, "nothing.invalid");
  EXPECT_EQ(found[0].status, LoadStringUtf8(61007));
  EXPECT_EQ(found[1].address, "127.0.0.1");
  EXPECT_EQ(found[1].status, "probed");
}

// A cancel while a name server keeps the scan waiting for a name ends the
// scan: no later name is looked up and no port is tried.
TEST(PortScan, CancelWhileANameIsLookedUpEndsTheScan) {
  if (!g_inNamespace) GTEST_SKIP() << "no network namespace here: " << g_namespaceError;
  NameServer names;
  std::string error;
  ASSERT_TRUE(names.Start(NameServer::Answer::kNone, error)) << error;
  Listener a("127.0.0.1");
  std::atomic<bool> cancel{false};
  std::atomic<bool> ended{false};
  std::map<std::string, std::vector<uint16_t>> open;
  std::thread scan([&] {
    open = ScanTcpPorts({"first.invalid", "second.invalid", "127.0.0.1"}, {a.port}, 50, &cancel);
    ended = true;
  });
  while (!names.Asked("first.invalid") && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!names.Asked("first.invalid")) {
    scan.join();
    GTEST_SKIP() << "the system's resolver did not ask the name server of /etc/resolv.conf";
  }
  cancel = true;
  scan.join();
  EXPECT_TRUE(open.empty());
  EXPECT_FALSE(names.Asked("second.invalid"));
}

}  // namespace
}  // namespace rtsp
