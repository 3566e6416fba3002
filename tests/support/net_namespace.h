// Networks made by a test without root: the process enters a user and a
// network namespace of its own (what `unshare -rn` does), where it may add
// veth pairs, addresses and routes that no one else sees and whose packets
// never leave the machine. Further hosts are network namespaces held by a
// descriptor; code that must run "on" such a host runs on a thread that
// joined it, and every socket or process made there stays there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

// Enters the namespaces once per process (later calls report the first
// outcome) and brings loopback up. Must run while the process has a single
// thread. False with the reason when the system does not allow it.
bool EnterUserNetNamespace(std::string& error);

// Runs `ip` with these arguments in the caller's namespace; false with its
// output in error.
bool Ip(const std::vector<std::string>& args, std::string& error);
// Ip for each argument list in order; false at the first that fails.
bool IpAll(const std::vector<std::vector<std::string>>& commands, std::string& error);

class NetHost {
 public:
  NetHost() = default;
  ~NetHost();
  NetHost(const NetHost&) = delete;
  NetHost& operator=(const NetHost&) = delete;

  // A fresh network namespace with loopback up.
  bool Create(std::string& error);
  // Runs fn on a thread that joined the namespace and waits for it.
  void Run(const std::function<void()>& fn) const;
  // What `ip ... netns <path>` takes to name this namespace.
  std::string Path() const;
  // `ip` inside the namespace.
  bool Ip(const std::vector<std::string>& args, std::string& error) const;
  bool IpAll(const std::vector<std::vector<std::string>>& commands, std::string& error) const;

 private:
  int fd_ = -1;
};

// Every IPv4 packet that arrives at one interface (what a sniffer on the
// wire would see), read on a thread of its own from a packet socket made in
// the namespace that holds the interface. Packets the namespace sends
// itself are not counted.
class LinkWatch {
 public:
  struct Packet {
    uint32_t source = 0;       // host byte order
    uint32_t destination = 0;  // host byte order
    uint8_t protocol = 0;
    bool tcpSyn = false;       // a TCP connection attempt (SYN without ACK)
    uint16_t destinationPort = 0;
  };
  LinkWatch() = default;
  ~LinkWatch();
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;

  // Watches interface `name` of host (false with the reason).
  bool Start(const NetHost& host, const std::string& name, std::string& error);
  // Stops reading; what was seen stays. dropped: packets the socket lost.
  void Stop();
  std::vector<Packet> Packets() const;
  unsigned dropped() const { return dropped_; }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Packet> packets_;
  unsigned dropped_ = 0;
};

}  // namespace testutil
