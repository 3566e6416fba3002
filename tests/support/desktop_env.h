// A private desktop for what the program hands to xdg-open: fresh XDG data
// and configuration folders (nothing there opens folders), a display name, no
// desktop environment named and no session bus, so xdg-open takes its
// generic path as on a bare window manager. InstallFileManager adds a
// handler for folders that notes what it was asked to open. Restores the
// environment on exit.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testutil {

class ScopedDesktop {
 public:
  ScopedDesktop();
  ~ScopedDesktop();
  ScopedDesktop(const ScopedDesktop&) = delete;
  ScopedDesktop& operator=(const ScopedDesktop&) = delete;

  // The desktop's default for folders becomes a program that writes each
  // folder it is given on a line of its own, then exits with exitCode; a
  // held one first waits (up to 20 s) until Release.
  bool InstallFileManager(int exitCode = 0, bool held = false);
  void Release();
  // What the file manager was given, in order.
  std::vector<std::string> Opened() const;

 private:
  void Set(const char* name, const std::optional<std::string>& value);

  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testutil
