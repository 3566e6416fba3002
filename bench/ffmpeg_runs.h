// The ffmpeg processes a benchmark runs beside its own work as the figure to
// compare with: started quietly, interrupted as a user would (SIGINT lets
// ffmpeg close its files), and their processor time and peak memory summed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_usage.h"

namespace bench {

// args[0] is the program; its output (and its errors unless kept) go nowhere.
inline pid_t StartQuiet(std::vector<std::string> args, bool keepErrors = false) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    if (!keepErrors) dup2(devnull, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

struct ChildrenUsage {
  double cpu = 0;     // seconds, all of them
  double peakKb = 0;  // the sum of each one's peak resident memory
  int failed = 0;     // ended other than by the interrupt or cleanly
};

// Interrupts each process and collects it, killing one that has not ended
// within 10 s.
inline ChildrenUsage InterruptAndCollect(const std::vector<pid_t>& pids) {
  using std::chrono::steady_clock;
  ChildrenUsage usage;
  for (pid_t pid : pids) kill(pid, SIGINT);
  for (pid_t pid : pids) {
    int status = 0;
    rusage u{};
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (wait4(pid, &status, WNOHANG, &u) == 0) {
      if (steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &u);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    usage.cpu += CpuSeconds(u);
    usage.peakKb += static_cast<double>(u.ru_maxrss);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 255)) {
      ++usage.failed;
      std::fprintf(stderr, "%d ended with status 0x%x\n", static_cast<int>(pid), status);
    }
  }
  return usage;
}

}  // namespace bench
