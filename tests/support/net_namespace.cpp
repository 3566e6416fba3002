#include "tests/support/net_namespace.h"

#include <fcntl.h>
#include <sched.h>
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

}  // namespace testutil
