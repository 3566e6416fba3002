#include "tests/support/mount_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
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

bool EnterUserMountNamespace(std::string& error) {
  static bool tried = false;
  static bool entered = false;
  static std::string reason;
  if (!tried) {
    tried = true;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      reason = std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + strerror(errno);
    } else if ((access("/proc/self/setgroups", F_OK) != 0 ||  // kernels before 3.19 have none
                WriteProcFile("/proc/self/setgroups", "deny", reason)) &&
               WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", reason) &&
               WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", reason)) {
      // Nothing mounted here may show up outside.
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        entered = true;
      } else {
        reason = std::string("making / private: ") + strerror(errno);
      }
    }
  }
  error = reason;
  return entered;
}

TestMounts::~TestMounts() { DetachAll(); }

void TestMounts::DetachAll() {
  while (!targets_.empty()) {
    umount2(targets_.back().c_str(), MNT_DETACH);
    targets_.pop_back();
  }
}

bool TestMounts::Mount(const char* source, const std::string& target, const char* type, unsigned long flags,
                       const std::string& options, std::string& error) {
  if (mount(source, target.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) != 0) {
    error = std::string("mount ") + (type ? type : "bind") + " on " + target + ": " + strerror(errno);
    return false;
  }
  targets_.push_back(target);
  return true;
}

bool TestMounts::Tmpfs(const std::string& target, std::string& error) {
  return Tmpfs(target, "64m", error);
}

bool TestMounts::Tmpfs(const std::string& target, const std::string& size, std::string& error) {
  return Mount("tmpfs", target, "tmpfs", MS_NOSUID | MS_NODEV, "size=" + size, error);
}

bool TestMounts::Bind(const std::string& source, const std::string& target, std::string& error) {
  return Mount(source.c_str(), target, nullptr, MS_BIND, "", error);
}

bool TestMounts::Overlay(const std::string& lower, const std::string& upper, const std::string& work,
                         const std::string& target, std::string& error) {
  return Mount("overlay", target, "overlay", 0,
               "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work, error);
}

}  // namespace testutil
