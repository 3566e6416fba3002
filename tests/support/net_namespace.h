// Networks made by a test without root: the process enters a user and a
// network namespace of its own (what `unshare -rn` does), where it may add
// veth pairs, addresses and routes that no one else sees and whose packets
// never leave the machine. Further hosts are network namespaces held by a
// descriptor; code that must run "on" such a host runs on a thread that
// joined it, and every socket or process made there stays there.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testutil {

// Enters the namespaces once per process (later calls report the first
// outcome) and brings loopback up. Must run while the process has a single
// thread. False with the reason when the system does not allow it.
bool EnterUserNetNamespace(std::string& error);

// Runs `ip` with these arguments in the caller's namespace; false with its
// output in error.
bool Ip(const std::vector<std::string>& args, std::string& error);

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

 private:
  int fd_ = -1;
};

}  // namespace testutil
