#include "tests/support/permission_checks.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace testutil {
namespace {

bool Get(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capget, &header, data) == 0;
}

bool Set(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

ScopedPermissionChecks::ScopedPermissionChecks() {
  __user_cap_data_struct data[2]{};
  if (!Get(data)) {
    std::fprintf(stderr, "capget: %s (code=%d)\n", std::strerror(errno), errno);
    return;
  }
  effective_[0] = data[0].effective;
  effective_[1] = data[1].effective;
  saved_ = true;
  const uint32_t bypass = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
  data[0].effective &= ~bypass;
  ok_ = Set(data);
  if (!ok_) std::fprintf(stderr, "capset: %s (code=%d)\n", std::strerror(errno), errno);
}

ScopedPermissionChecks::~ScopedPermissionChecks() {
  if (!saved_) return;
  __user_cap_data_struct data[2]{};
  if (!Get(data)) return;
  data[0].effective = effective_[0];
  data[1].effective = effective_[1];
  Set(data);
}

}  // namespace testutil
