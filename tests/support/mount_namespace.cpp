#include "tests/support/mount_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/user_namespace.h"

namespace testutil {

namespace {
uint32_t g_secondId = 0;
}

uint32_t SecondUserId() { return g_secondId; }

bool EnterUserMountNamespace(std::string& error, uint32_t secondId) {
  static bool tried = false;
  static bool entered = false;
  static std::string reason;
  if (!tried) {
    tried = true;
    bool second = false;
    if (UnshareAsRoot(CLONE_NEWNS, "CLONE_NEWUSER | CLONE_NEWNS", reason, secondId, &second)) {
      if (second) g_secondId = secondId;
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

bool TestMounts::ReadOnly(const std::string& target, std::string& error) {
  if (mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    error = "remount read-only " + target + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool TestMounts::Overlay(const std::string& lower, const std::string& upper, const std::string& work,
                         const std::string& target, std::string& error) {
  return Mount("overlay", target, "overlay", 0,
               "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work, error);
}

}  // namespace testutil
