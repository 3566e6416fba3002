// A virtual X display for tests that need a real window system (the tray):
// Xvfb on a display number nobody uses, killed with the object.
#pragma once

#include <string>

#include "tests/support/process.h"

namespace testutil {

class XvfbDisplay {
 public:
  // Starts Xvfb and waits until it accepts clients; false when it did not.
  bool Start();
  // ":N"
  const std::string& name() const { return name_; }
  std::string Log() const { return server_.Log(); }

 private:
  TempDir dir_;
  Peer server_;
  std::string name_;
};

}  // namespace testutil
