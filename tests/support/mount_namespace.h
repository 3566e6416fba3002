// Mounts made by a test without root: the process enters a user namespace
// and a mount namespace of its own (what `unshare -rm` does), where it may
// mount tmpfs, bind and overlay file systems that no one else sees and that
// vanish with the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// Enters the namespaces once per process (later calls report the first
// outcome). Must run while the process has a single thread. False with the
// reason when the system does not allow it (unprivileged user namespaces
// switched off).
// secondId (used on the first call only): a second user mapped in there when
// the system allows it (see UnshareAsRoot); SecondUserId() gives it, or 0.
bool EnterUserMountNamespace(std::string& error, uint32_t secondId = 0);
uint32_t SecondUserId();

// Mounts made through this object are detached again, newest first, when it
// is destroyed. Each call returns false with a reason when the mount fails.
class TestMounts {
 public:
  TestMounts() = default;
  ~TestMounts();
  TestMounts(const TestMounts&) = delete;
  TestMounts& operator=(const TestMounts&) = delete;

  bool Tmpfs(const std::string& target, std::string& error);  // 64 MiB
  // size as tmpfs takes it ("1100m"); only pages written take memory.
  bool Tmpfs(const std::string& target, const std::string& size, std::string& error);
  bool Bind(const std::string& source, const std::string& target, std::string& error);
  // Makes a bind mount made here read-only: even root inside gets EROFS.
  bool ReadOnly(const std::string& target, std::string& error);
  // An overlay at target; lower, upper and work folders must exist, upper
  // and work on one file system.
  bool Overlay(const std::string& lower, const std::string& upper, const std::string& work,
               const std::string& target, std::string& error);
  void DetachAll();

 private:
  bool Mount(const char* source, const std::string& target, const char* type, unsigned long flags,
             const std::string& options, std::string& error);
  std::vector<std::string> targets_;
};

}  // namespace testutil
