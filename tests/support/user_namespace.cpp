#include "tests/support/user_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

bool UnshareAsRoot(int flags, const char* what, std::string& reason) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | flags) != 0) {
    reason = std::string("unshare(") + what + "): " + strerror(errno);
    return false;
  }
  return (access("/proc/self/setgroups", F_OK) != 0 ||  // kernels before 3.19 have none
          WriteProcFile("/proc/self/setgroups", "deny", reason)) &&
         WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", reason) &&
         WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", reason);
}

}  // namespace testutil
