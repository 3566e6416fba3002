// A user namespace of the test's own in which the calling user is root, so a
// test may make mounts or network devices without privileges.
#pragma once

#include <string>

namespace testutil {

// unshare(CLONE_NEWUSER | flags) and maps the caller's uid and gid to 0;
// false with the reason ("<what>: <system text>") when either fails.
bool UnshareAsRoot(int flags, const char* what, std::string& reason);

}  // namespace testutil
