#include "tests/support/net_namespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/support/process.h"

#include "tests/support/user_namespace.h"

namespace testutil {

namespace {

std::string IpProgram() { return access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "ip"; }

}  // namespace

bool Ip(const std::vector<std::string>& args, std::string& error) {
  std::vector<std::string> argv = {IpProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  const CommandResult r = RunCommand(argv, 20);
  if (r.exitCode == 0) return true;
  error = "ip";
  for (const std::string& a : args) error += " " + a;
  error += ": " + r.output;
  return false;
}

bool IpAll(const std::vector<std::vector<std::string>>& commands, std::string& error) {
  for (const std::vector<std::string>& args : commands) {
    if (!Ip(args, error)) return false;
  }
  return true;
}

bool EnterUserNetNamespace(std::string& error) {
  static bool tried = false;
  static bool entered = false;
  static std::string reason;
  if (!tried) {
    tried = true;
    if (UnshareAsRoot(CLONE_NEWNET, "CLONE_NEWUSER | CLONE_NEWNET", reason)) {
      entered = Ip({"link", "set", "lo", "up"}, reason);
    }
  }
  error = reason;
  return entered;
}

NetHost::~NetHost() {
  if (fd_ >= 0) close(fd_);
}

bool NetHost::Create(std::string& error) {
  // unshare on a helper thread: the test's own threads keep their namespace.
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      error = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
      return;
    }
    fd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) error = std::string("/proc/thread-self/ns/net: ") + strerror(errno);
  }).join();
  return fd_ >= 0 && Ip({"link", "set", "lo", "up"}, error);
}

void NetHost::Run(const std::function<void()>& fn) const {
  std::thread([&] {
    if (setns(fd_, CLONE_NEWNET) == 0) fn();
  }).join();
}

std::string NetHost::Path() const { return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_); }

bool NetHost::Ip(const std::vector<std::string>& args, std::string& error) const {
  bool ok = false;
  Run([&] { ok = testutil::Ip(args, error); });
  return ok;
}

bool NetHost::IpAll(const std::vector<std::vector<std::string>>& commands, std::string& error) const {
  bool ok = false;
  Run([&] { ok = testutil::IpAll(commands, error); });
  return ok;
}

LinkWatch::~LinkWatch() {
  Stop();
  if (fd_ >= 0) close(fd_);
}

bool LinkWatch::Start(const NetHost& host, const std::string& name, std::string& error) {
  host.Run([&] {
    fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd_ < 0) {
      error = std::string("packet socket: ") + strerror(errno);
      return;
    }
    // Room for the bursts of a port scan while the reader catches up.
    const int size = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_IP);
    link.sll_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
    if (link.sll_ifindex == 0 || bind(fd_, reinterpret_cast<sockaddr*>(&link), sizeof(link)) != 0) {
      error = "bind to " + name + ": " + strerror(errno);
      close(fd_);
      fd_ = -1;
    }
  });
  if (fd_ < 0) return false;
  thread_ = std::thread([this] {
    std::vector<unsigned char> buffer(65536);
    // After the stop one more round reads what is still queued.
    for (bool last = false; !last;) {
      last = stop_;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      for (;;) {
        sockaddr_ll from{};
        socklen_t length = sizeof(from);
        const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) break;
        if (n < 20 || from.sll_pkttype == PACKET_OUTGOING) continue;
        const unsigned char* ip = buffer.data();
        const size_t headerLength = static_cast<size_t>(ip[0] & 0x0F) * 4;
        Packet packet;
        packet.protocol = ip[9];
        uint32_t address = 0;
        std::memcpy(&address, ip + 12, 4);
        packet.source = ntohl(address);
        std::memcpy(&address, ip + 16, 4);
        packet.destination = ntohl(address);
        if (packet.protocol == IPPROTO_TCP && static_cast<size_t>(n) >= headerLength + 14) {
          const unsigned char* tcp = ip + headerLength;
          packet.destinationPort = static_cast<uint16_t>(tcp[2] << 8 | tcp[3]);
          packet.tcpSyn = (tcp[13] & 0x02) != 0 && (tcp[13] & 0x10) == 0;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        packets_.push_back(packet);
      }
    }
  });
  return true;
}

void LinkWatch::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) {
    tpacket_stats stats{};
    socklen_t length = sizeof(stats);
    if (getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0) dropped_ += stats.tp_drops;
  }
}

std::vector<LinkWatch::Packet> LinkWatch::Packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}

}  // namespace testutil
