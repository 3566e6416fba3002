// The user's own folders, found the way desktop programs on Linux find them
// (the XDG base-directory and user-dirs conventions). No trailing "/".
#pragma once

#include <string>

namespace rtsp {

// $HOME, else the home folder of the user's account.
std::wstring HomeFolder();
// $XDG_CONFIG_HOME when it is an absolute path, else HomeFolder() + "/.config".
std::wstring UserConfigFolder();
// XDG_VIDEOS_DIR from UserConfigFolder() + "/user-dirs.dirs" when set there,
// else HomeFolder() + "/Videos".
std::wstring UserVideosFolder();

// The value of XDG_VIDEOS_DIR in the text of a user-dirs.dirs file, with
// "$HOME" expanded to home; empty when the file does not set it.
std::wstring ParseVideosDirSetting(const std::string& fileText, const std::wstring& home);

}  // namespace rtsp
