#include "tests/support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace testutil {

bool RunAsOtherUser(uid_t uid, const std::function<std::string()>& body, std::string& output, std::string& why) {
  output.clear();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + strerror(errno);
    return false;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
      const std::string failed = "cannot become user " + std::to_string(uid) + ": " + strerror(errno);
      (void)!write(out[1], failed.data(), failed.size());
      _exit(2);
    }
    const std::string report = body();
    const bool sent = write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    _exit(sent ? 0 : 1);
  }
  close(out[1]);
  if (child < 0) {
    close(out[0]);
    why = std::string("fork: ") + strerror(errno);
    return false;
  }
  // A child stuck in its body (a window waiting for a click) is ended,
  // not waited for until the test's own time-out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kOtherUserSeconds);
  bool timedOut = false;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 200)));
    if (r <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    why = "the user's process did not end within " + std::to_string(kOtherUserSeconds) + " s: " + output;
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "the user's process ended with status " + std::to_string(status) + ": " + output;
    return false;
  }
  return true;
}

}  // namespace testutil
