#include "foundation/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/text.h"

namespace rtsp {

namespace {

std::wstring WithoutTrailingSlashes(std::wstring path) {
  while (path.size() > 1 && path.back() == L'/') path.pop_back();
  return path;
}

// The file is written by xdg-user-dirs-update as shell assignments:
// NAME="$HOME/relative" or NAME="/absolute", with \ escaping " \ $ and `.
bool UnquoteShellValue(const std::string& raw, std::string& value) {
  if (raw.size() < 2 || raw.front() != '"') return false;
  value.clear();
  for (size_t i = 1; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"') return true;
    if (c == '\\' && i + 1 < raw.size()) c = raw[++i];
    value.push_back(c);
  }
  return false;  // no closing quote
}

}  // namespace

std::wstring HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return WithoutTrailingSlashes(Utf8ToWide(home));
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return WithoutTrailingSlashes(Utf8ToWide(found->pw_dir));
  }
  return L"/tmp";
}

std::wstring UserConfigFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return WithoutTrailingSlashes(Utf8ToWide(config));
  return HomeFolder() + L"/.config";
}

std::wstring ParseVideosDirSetting(const std::string& fileText, const std::wstring& home) {
  std::wstring result;
  for (const std::string& rawLine : Split(fileText, '\n')) {
    std::string line = Trim(rawLine);
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos || Trim(line.substr(0, equals)) != "XDG_VIDEOS_DIR") continue;
    std::string value;
    if (!UnquoteShellValue(Trim(line.substr(equals + 1)), value)) continue;
    const std::string homePrefix = "$HOME";
    if (value.compare(0, homePrefix.size(), homePrefix) == 0 &&
        (value.size() == homePrefix.size() || value[homePrefix.size()] == '/')) {
      result = home + Utf8ToWide(value.substr(homePrefix.size()));
    } else if (!value.empty() && value[0] == '/') {
      result = Utf8ToWide(value);
    } else {
      continue;  // relative paths are not allowed by the format
    }
  }
  return result.empty() ? result : WithoutTrailingSlashes(result);
}

std::wstring UserVideosFolder() {
  const std::wstring home = HomeFolder();
  std::ifstream file(WideToUtf8(UserConfigFolder() + L"/user-dirs.dirs"), std::ios::binary);
  if (file) {
    std::ostringstream text;
    text << file.rdbuf();
    std::wstring videos = ParseVideosDirSetting(text.str(), home);
    if (!videos.empty()) return videos;
  }
  return home + L"/Videos";
}

}  // namespace rtsp
