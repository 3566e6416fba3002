#include "tests/support/delay_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <string>
#include <utility>

namespace testutil {

DelayRelay::DelayRelay(int cameraPort) : cameraPort_(cameraPort) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(a);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(listener_, 1) == 0 &&
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
}

DelayRelay::~DelayRelay() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

void DelayRelay::Run() {
  pollfd wait{listener_, POLLIN, 0};
  while (!stop_ && poll(&wait, 1, 50) <= 0) {
  }
  if (stop_) return;
  const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  const int camera = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(cameraPort_));
  if (client < 0 || connect(camera, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(client);
    close(camera);
    return;
  }
  using Clock = std::chrono::steady_clock;
  std::deque<std::pair<Clock::time_point, std::string>> held;
  char buffer[65536];
  bool open = true;
  while (!stop_ && open) {
    pollfd fds[2] = {{client, POLLIN, 0}, {camera, POLLIN, 0}};
    poll(fds, 2, 1);
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
      open = n > 0 && send(camera, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = recv(camera, buffer, sizeof(buffer), 0);
      if (n <= 0) open = false;
      if (n > 0) {
        held.emplace_back(Clock::now() + std::chrono::milliseconds(delayMs.load()),
                          std::string(buffer, static_cast<size_t>(n)));
      }
    }
    while (!held.empty() && held.front().first <= Clock::now()) {
      const std::string& bytes = held.front().second;
      if (send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        open = false;
        break;
      }
      held.pop_front();
    }
  }
  close(client);
  close(camera);
}

}  // namespace testutil
