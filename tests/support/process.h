// Running other programs from tests: one-shot commands with a time limit, and
// peers (servers) that live as long as the object and are killed with it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testutil {

struct CommandResult {
  int exitCode = -1;      // -1 when it did not end by itself in time
  std::string output;     // standard output and standard error together
};

// Runs argv[0] (searched on PATH) with the other entries as arguments.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutSeconds = 120);

// True when the program can be found on PATH.
bool HaveProgram(const std::string& name);

// A background process; its output goes to logPath (or /dev/null).
class Peer {
 public:
  Peer() = default;
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::string& logPath = "");
  // Waits until the log holds the text (a server's "ready" line).
  bool WaitForLog(const std::string& text, int timeoutMs) const;
  std::string Log() const;
  void Stop(int signal = 15);
  bool Running() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string logPath_;
};

// A TCP or UDP port on 127.0.0.1 that was free a moment ago.
int FreeTcpPort();
int FreeUdpPortPair();  // an even port whose successor is free as well

// A fresh folder under the system temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& data);

// Debian's own interpreter: the first python3 on PATH may lack the gi module.
std::string SystemPython();

}  // namespace testutil
