#include "onvif/port_scan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/tcp.h"
#include "foundation/time_utils.h"
#include "onvif/search_network.h"

namespace rtsp {

namespace {

constexpr int kResolveTimeoutMs = 5000;

struct Probe {
  size_t addressIndex = 0;
  uint32_t ip = 0;  // network byte order
  uint16_t port = 0;
};

struct Pending {
  int socket = -1;
  size_t probe = 0;
  uint64_t deadline = 0;
};

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// The first IPv4 address of a name; false when it has none (or on cancel).
bool ResolveIPv4(const std::string& host, const std::atomic<bool>* cancel, uint32_t& ip) {
  uint32_t parsed = 0;
  if (ParseIPv4(host, parsed)) {
    ip = htonl(parsed);
    return true;
  }
  std::vector<ResolvedAddress> found;
  if (ResolveHost(host, 0, SOCK_STREAM, TickMs() + kResolveTimeoutMs, cancel, found) != 0) return false;
  for (const ResolvedAddress& a : found) {
    if (a.family == AF_INET && a.addr.size() >= sizeof(sockaddr_in)) {
      sockaddr_in in{};
      std::memcpy(&in, a.addr.data(), sizeof(in));
      ip = in.sin_addr.s_addr;
      return true;
    }
  }
  return false;
}

size_t OpenDescriptorCount() {
  size_t count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++count;
    }
    closedir(d);
    return count > 0 ? count - 1 : 0;  // the listing's own descriptor
  }
  return 0;
}

}  // namespace

size_t ScanWindow(size_t freeDescriptors) {
  const size_t reserve = std::min(kScanDescriptorReserve, freeDescriptors / 2);
  return std::clamp<size_t>(freeDescriptors - reserve, 1, kMaxScanSockets);
}

size_t CurrentScanWindow() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxScanSockets;
  const size_t open = OpenDescriptorCount();
  const size_t max = static_cast<size_t>(limit.rlim_cur);
  return ScanWindow(max > open ? max - open : 0);
}

std::map<std::string, std::vector<uint16_t>> ScanTcpPorts(const std::vector<std::string>& addresses,
                                                          const std::vector<uint16_t>& ports, int timeoutMs,
                                                          const std::atomic<bool>* cancel) {
  NetStartup();
  std::map<std::string, std::vector<uint16_t>> open;
  std::vector<Probe> probes;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (Cancelled(cancel)) return open;
    uint32_t ip = 0;
    if (!ResolveIPv4(addresses[i], cancel, ip)) continue;
    for (uint16_t port : ports) probes.push_back(Probe{i, ip, port});
  }
  const uint64_t wait = static_cast<uint64_t>(std::max(100, timeoutMs));
  auto markOpen = [&](const Probe& p) { open[addresses[p.addressIndex]].push_back(p.port); };

  // A sliding window of connects: a slot is refilled as soon as its probe
  // ends, and each probe has its own deadline, so every address gets the
  // same wait whatever its neighbours do.
  // Descriptors other threads take meanwhile are met by the EMFILE wait below.
  const size_t window = CurrentScanWindow();
  std::vector<Pending> pending;
  size_t next = 0;
  while ((next < probes.size() || !pending.empty()) && !Cancelled(cancel)) {
    while (next < probes.size() && pending.size() < window) {
      const Probe& p = probes[next];
      const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (s < 0) {
        // Out of descriptors: wait for the slots in flight to free some.
        if ((errno == EMFILE || errno == ENFILE) && !pending.empty()) break;
        ++next;
        continue;
      }
      ++next;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = p.ip;
      to.sin_port = htons(p.port);
      if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
        markOpen(p);
        close(s);
      } else if (errno == EINPROGRESS) {
        pending.push_back(Pending{s, next - 1, TickMs() + wait});
      } else {
        close(s);
      }
    }
    if (pending.empty()) continue;
    std::vector<pollfd> fds;
    fds.reserve(pending.size());
    uint64_t earliest = pending.front().deadline;
    for (const Pending& q : pending) {
      fds.push_back(pollfd{q.socket, POLLOUT, 0});
      earliest = std::min(earliest, q.deadline);
    }
    const uint64_t now = TickMs();
    const int slice = static_cast<int>(std::min<uint64_t>(100, earliest > now ? earliest - now : 0));
    poll(fds.data(), fds.size(), slice);
    const uint64_t after = TickMs();
    std::vector<Pending> still;
    still.reserve(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) {
      const Pending& q = pending[i];
      const short ev = fds[i].revents;
      if (ev != 0) {
        int soError = 0;
        socklen_t length = sizeof(soError);
        const bool ok = (ev & (POLLERR | POLLHUP | POLLNVAL)) == 0 &&
                        getsockopt(q.socket, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0;
        if (ok) markOpen(probes[q.probe]);
        close(q.socket);
      } else if (after >= q.deadline) {
        close(q.socket);
      } else {
        still.push_back(q);
      }
    }
    pending.swap(still);
  }
  for (const Pending& q : pending) close(q.socket);
  for (auto& [address, list] : open) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return open;
}

}  // namespace rtsp
