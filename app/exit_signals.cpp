#include "app/exit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The handler may only write to a pipe; the GUI thread reads it.
int pipeEnds[2] = {-1, -1};

void OnSignal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  ssize_t written = write(pipeEnds[1], &byte, 1);
  (void)written;
  errno = saved;
}

}  // namespace

ExitSignals::ExitSignals() {
  if (pipeEnds[0] < 0 && pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
  connect(notifier.get(), &QSocketNotifier::activated, this, &ExitSignals::OnReadable);
}

ExitSignals::~ExitSignals() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
}

void ExitSignals::OnReadable() {
  unsigned char byte = 0;
  while (read(pipeEnds[0], &byte, 1) == 1) emit exitRequested(byte);
}
