// A piece of a test run as another user: a forked child that has become
// that user before it runs, for what the system refuses only to someone
// else (another user's files, a key root made). Needs root to change user.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace testutil {

// Runs body in a forked child that has become uid (gid the same, no
// supplementary groups; leaving root's ids drops every capability) and
// gives back the text body returned. False with the reason when the child
// could not start, could not become that user, or did not end normally
// within kOtherUserSeconds (it is then killed).
constexpr int kOtherUserSeconds = 120;
bool RunAsOtherUser(uid_t uid, const std::function<std::string()>& body, std::string& output, std::string& why);

}  // namespace testutil
