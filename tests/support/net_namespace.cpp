#include "tests/support/net_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/support/process.h"

namespace testutil {

namespace {

bool WriteProcFile(const char* path, const std::string& text, std::string& error) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string(path) + ": " + strerror(errno);
    return false;
  }
  const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  if (!ok) error = std::string(path) + ": " + strerror(errno);
  close(fd);
  return ok;
}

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
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      reason = std::string("unshare(CLONE_NEWUSER | CLONE_NEWNET): ") + strerror(errno);
    } else if ((access("/proc/self/setgroups", F_OK) != 0 ||
                WriteProcFile("/proc/self/setgroups", "deny", reason)) &&
               WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", reason) &&
               WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", reason)) {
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
