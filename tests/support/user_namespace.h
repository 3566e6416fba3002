// A user namespace of the test's own in which the calling user is root, so a
// test may make mounts or network devices without privileges.
#pragma once

#include <cstdint>
#include <string>

namespace testutil {

// unshare(CLONE_NEWUSER | flags) and maps the caller's uid and gid to 0;
// false with the reason ("<what>: <system text>") when either fails. A
// caller that may map more (real root) also maps secondId, when not 0, to
// itself as uid and gid, so files can belong to another user in there;
// secondMapped says whether it was.
bool UnshareAsRoot(int flags, const char* what, std::string& reason, uint32_t secondId = 0,
                   bool* secondMapped = nullptr);

}  // namespace testutil
