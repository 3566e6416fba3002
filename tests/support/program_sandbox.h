// The built program started as a user starts it, in folders of a test's own:
// a home, a runtime folder, and a program folder holding the program (so it
// keeps its settings and logs beside itself).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>

namespace testutil {

// Puts the built program (or another program built beside the tests) into
// folder as "tollvane" (a hard link, a copy across file systems); its path
// in exe. False with error when it cannot.
bool InstallProgram(const std::string& folder, std::string& exe, std::string& error,
                    const std::string& built = "tollvane");

// The text of the program's log files in its program folder.
std::string ProgramLog(const std::string& programFolder);

// The exit status of pid (128 + signal when a signal ended it), or -1 when it
// has not ended by the deadline.
int WaitProgramExit(pid_t pid, std::chrono::steady_clock::time_point deadline);

struct ProgramSandbox {
  // Makes home, run (owner only), program/ with the program (built: the
  // program built beside the tests to install), and videos under root, the
  // sanitizer's leak suppressions, and points the secret key at the one the
  // program will use in this home.
  bool Make(const std::string& root, std::string& error, const std::string& built = "tollvane");
  ~ProgramSandbox();

  // This process's environment as a desktop session on display whose home,
  // runtime and data folders are the sandbox's.
  std::map<std::string, std::string> DesktopEnvironment(const std::string& display) const;
  // Starts the program with env; fileLimit > 0 lowers its soft limit of
  // descriptors to that first. The child's id, or -1.
  pid_t Start(const std::map<std::string, std::string>& env, long fileLimit = 0) const;
  std::string Log() const { return ProgramLog(programFolder); }

  std::string home, runtime, programFolder, videos, exe, ini, leakSuppressions;
};

}  // namespace testutil
