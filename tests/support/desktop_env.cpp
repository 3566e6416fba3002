#include "tests/support/desktop_env.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

namespace testutil {

ScopedDesktop::ScopedDesktop() {
  for (const char* folder : {"/home", "/home/.config", "/home/.local", "/home/.local/share",
                             "/home/.local/share/applications", "/data", "/config"}) {
    mkdir((dir_.path() + folder).c_str(), 0700);
  }
  Set("HOME", dir_.File("home"));
  Set("XDG_CONFIG_HOME", dir_.File("home/.config"));
  Set("XDG_DATA_HOME", dir_.File("home/.local/share"));
  Set("XDG_CONFIG_DIRS", dir_.File("config"));
  Set("XDG_DATA_DIRS", dir_.File("data"));
  // A desktop has a display; xdg-open only looks whether one is named.
  Set("DISPLAY", std::string(":97"));
  for (const char* name : {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                           "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                           "DBUS_SESSION_BUS_ADDRESS", "BROWSER"}) {
    Set(name, std::nullopt);
  }
}

ScopedDesktop::~ScopedDesktop() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void ScopedDesktop::Set(const char* name, const std::optional<std::string>& value) {
  if (!saved_.count(name)) {
    const char* old = std::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

bool ScopedDesktop::InstallFileManager(int exitCode, bool held) {
  const std::string program = dir_.File("files.sh");
  const std::string hold =
      held ? "i=0; while [ ! -e '" + dir_.File("released") + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
           : "";
  const std::string script = "#!/bin/sh\n" + hold + "for f in \"$@\"; do printf '%s\\n' \"$f\" >> '" +
                             dir_.File("opened") + "'; done\nexit " + std::to_string(exitCode) + "\n";
  if (!WriteFile(program, script) || chmod(program.c_str(), 0700) != 0) return false;
  return WriteFile(dir_.File("home/.local/share/applications/files.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Files\nExec=" + program +
                       " %f\nMimeType=inode/directory;\n") &&
         WriteFile(dir_.File("home/.config/mimeapps.list"), "[Default Applications]\ninode/directory=files.desktop\n");
}

void ScopedDesktop::Release() { WriteFile(dir_.File("released"), ""); }

std::vector<std::string> ScopedDesktop::Opened() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(dir_.File("opened")));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testutil
