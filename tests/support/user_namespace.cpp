#include "tests/support/user_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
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

bool UnshareAsRoot(int flags, const char* what, std::string& reason, uint32_t secondId,
                   bool* secondMapped) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  // Only a process that may set any id in the parent namespace can map more
  // than its own, and only from outside the new namespace: a helper that
  // stays behind writes the maps.
  const bool second = secondId != 0 && uid == 0 && gid == 0;
  if (secondMapped) *secondMapped = false;
  const std::string extra = second ? "\n" + std::to_string(secondId) + " " + std::to_string(secondId) + " 1" : "";
  const std::string uidMap = "0 " + std::to_string(uid) + " 1" + extra;
  const std::string gidMap = "0 " + std::to_string(gid) + " 1" + extra;
  if (second) {
    int toHelper[2], fromHelper[2];
    if (pipe2(toHelper, O_CLOEXEC) != 0 || pipe2(fromHelper, O_CLOEXEC) != 0) {
      reason = std::string("pipe: ") + strerror(errno);
      return false;
    }
    const pid_t self = getpid();
    const pid_t helper = fork();
    if (helper == 0) {
      char go = 0;
      std::string error;
      const std::string proc = "/proc/" + std::to_string(self);
      const bool ok = read(toHelper[0], &go, 1) == 1 &&
                      WriteProcFile((proc + "/uid_map").c_str(), uidMap, error) &&
                      WriteProcFile((proc + "/gid_map").c_str(), gidMap, error);
      const std::string answer = ok ? "y" : "n" + error;
      (void)!write(fromHelper[1], answer.data(), answer.size());
      _exit(0);
    }
    if (helper < 0) {
      reason = std::string("fork: ") + strerror(errno);
      return false;
    }
    bool ok = unshare(CLONE_NEWUSER | flags) == 0;
    if (!ok) reason = std::string("unshare(") + what + "): " + strerror(errno);
    char go = 0;
    if (ok) {
      ok = write(toHelper[1], &go, 1) == 1;
      char answer[256] = {};
      const ssize_t n = ok ? read(fromHelper[0], answer, sizeof(answer) - 1) : 0;
      ok = n >= 1 && answer[0] == 'y';
      if (!ok) reason = n > 1 ? std::string(answer + 1) : "the id-map helper gave no answer";
    }
    close(toHelper[1]);  // a helper still waiting ends
    int status = 0;
    waitpid(helper, &status, 0);
    close(toHelper[0]);
    close(fromHelper[0]);
    close(fromHelper[1]);
    if (ok && secondMapped) *secondMapped = true;
    return ok;
  }
  if (unshare(CLONE_NEWUSER | flags) != 0) {
    reason = std::string("unshare(") + what + "): " + strerror(errno);
    return false;
  }
  return (access("/proc/self/setgroups", F_OK) != 0 ||  // kernels before 3.19 have none
          WriteProcFile("/proc/self/setgroups", "deny", reason)) &&
         WriteProcFile("/proc/self/uid_map", uidMap, reason) &&
         WriteProcFile("/proc/self/gid_map", gidMap, reason);
}

}  // namespace testutil
