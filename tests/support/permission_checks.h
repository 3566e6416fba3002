// File permissions that hold for root too: while one of these lives, the
// calling thread has no capability to override or bypass file modes
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER left out of its
// effective set), so a test of an unreadable file or a read-only folder
// runs the same as root as it does for a user. Capabilities are per thread:
// only the test's own thread is affected. Nothing changes for a user who
// had none of them.
#pragma once

#include <cstdint>

namespace testutil {

class ScopedPermissionChecks {
 public:
  ScopedPermissionChecks();
  ~ScopedPermissionChecks();  // the effective set as it was
  ScopedPermissionChecks(const ScopedPermissionChecks&) = delete;
  ScopedPermissionChecks& operator=(const ScopedPermissionChecks&) = delete;

  // False when the kernel refused the change (the reason is printed).
  bool ok() const { return ok_; }

 private:
  uint32_t effective_[2] = {0, 0};
  bool saved_ = false;
  bool ok_ = false;
};

}  // namespace testutil
