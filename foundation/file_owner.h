// Files and folders another user made for themselves (root's, after one run
// under sudo): whose they are, told the way the refusals name them, and the
// command that gives such a file to this user.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace rtsp {

// "name (user id N)" from the account database, or "user id N" for an id
// without an entry (a service's, or one of another system).
std::string OwnerText(uid_t uid);

// True when path (a file or a folder) is there, belongs to another user
// (owner) and cannot be opened for reading by this one (EACCES). What is
// said comes from what can be seen without opening it.
bool IsOtherUsersClosedFile(const std::string& path, uid_t& owner);

// "sudo chown [-R] <this user> <paths>": what gives such files (with
// withContents, folders and all they hold) to this user. The user by name,
// or by number where the account has no name; each path quoted for the
// shell where it needs to be.
std::string ChownCommand(const std::vector<std::string>& paths, bool withContents = false);

}  // namespace rtsp
