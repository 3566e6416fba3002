// A private home for a test: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME point
// into a fresh temporary folder and the secret key lives there, so a test
// never reads or writes the real user's files. Restores everything on exit.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tests/support/process.h"

namespace testutil {

class ScopedUserEnvironment {
 public:
  ScopedUserEnvironment();
  ~ScopedUserEnvironment();
  ScopedUserEnvironment(const ScopedUserEnvironment&) = delete;
  ScopedUserEnvironment& operator=(const ScopedUserEnvironment&) = delete;

  const std::string& home() const { return dir_.path(); }
  std::string configHome() const { return dir_.path() + "/.config"; }
  std::string keyPath() const { return dir_.path() + "/secret.key"; }

 private:
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testutil
