#include "tests/support/user_env.h"

#include <sys/stat.h>

#include <cstdlib>

#include "foundation/crypto.h"

namespace testutil {

namespace {
const char* const kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
}

ScopedUserEnvironment::ScopedUserEnvironment() {
  for (const char* name : kVariables) {
    const char* value = std::getenv(name);
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  mkdir(configHome().c_str(), 0700);
  setenv("HOME", dir_.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
  setenv("XDG_DATA_HOME", (dir_.path() + "/.local/share").c_str(), 1);
  rtsp::SetSecretKeyPathForTesting(keyPath());
}

ScopedUserEnvironment::~ScopedUserEnvironment() {
  rtsp::SetSecretKeyPathForTesting("");
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

}  // namespace testutil
