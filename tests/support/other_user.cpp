#include "tests/support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "the user's process ended with status " + std::to_string(status) + ": " + output;
    return false;
  }
  return true;
}

}  // namespace testutil
