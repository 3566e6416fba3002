#include "foundation/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"

namespace rtsp {

namespace {

constexpr uint64_t kSliceMs = 100;

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

int SliceMs(uint64_t deadlineMs) {
  uint64_t now = TickMs();
  if (now >= deadlineMs) return 0;
  return static_cast<int>(std::min<uint64_t>(deadlineMs - now, kSliceMs));
}

std::vector<ResolvedAddress> CopyList(addrinfo* list) {
  std::vector<ResolvedAddress> out;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    ResolvedAddress a;
    a.family = ai->ai_family;
    a.socktype = ai->ai_socktype;
    a.protocol = ai->ai_protocol;
    a.addr.assign(reinterpret_cast<const char*>(ai->ai_addr), ai->ai_addrlen);
    out.push_back(std::move(a));
  }
  return out;
}

// What the lookup thread hands back; shared so an abandoned lookup can finish
// on its own after the caller has gone.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int code = 0;
  std::vector<ResolvedAddress> addresses;
};

}  // namespace

bool NetStartup() {
  // A peer that closes while we send must never end the process.
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
  return true;
}

void NetCleanup() {}

void CloseSocketSafe(Socket s) {
  if (s != kInvalidSocket) close(s);
}

int ResolveHost(const std::string& host, uint16_t port, int socktype, uint64_t deadlineMs,
                const std::atomic<bool>* cancel, std::vector<ResolvedAddress>& out) {
  out.clear();
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  hints.ai_protocol = socktype == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;

  // Numeric addresses need no lookup and no thread.
  addrinfo numericHints = hints;
  numericHints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &numericHints, &list) == 0) {
    out = CopyList(list);
    freeaddrinfo(list);
    return 0;
  }

  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, service, hints] {
      addrinfo* result = nullptr;
      int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
      std::vector<ResolvedAddress> addresses;
      if (code == 0) addresses = CopyList(result);
      if (result) freeaddrinfo(result);
      std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->code = code;
      lookup->addresses = std::move(addresses);
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: resolve here, without the early stop.
    int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (code == 0) {
      out = CopyList(list);
      freeaddrinfo(list);
    }
    return code;
  }

  std::unique_lock<std::mutex> lock(lookup->mutex);
  while (!lookup->finished) {
    if (Cancelled(cancel)) return EAI_CANCELED;
    int slice = SliceMs(deadlineMs);
    if (slice == 0) return EAI_AGAIN;
    lookup->done.wait_for(lock, std::chrono::milliseconds(slice));
  }
  out = lookup->addresses;
  return lookup->code;
}

Socket TcpConnect(const std::string& host, uint16_t port, uint64_t deadlineMs,
                  const std::atomic<bool>* cancel, std::string& error) {
  NetStartup();
  std::vector<ResolvedAddress> addresses;
  int code = ResolveHost(host, port, SOCK_STREAM, deadlineMs, cancel, addresses);
  if (code == EAI_CANCELED && Cancelled(cancel)) {
    error = FormatStringUtf8(61076);
    return kInvalidSocket;
  }
  if (code != 0 || addresses.empty()) {
    std::string reason = ResolverErrorText(code);
    error = FormatStringUtf8(61066, host.c_str(), reason.c_str());
    return kInvalidSocket;
  }

  error.clear();
  for (const ResolvedAddress& a : addresses) {
    if (Cancelled(cancel)) break;
    Socket s = socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
    if (s < 0) continue;
    const auto* addr = reinterpret_cast<const sockaddr*>(a.addr.data());
    bool connected = connect(s, addr, static_cast<socklen_t>(a.addr.size())) == 0;
    if (!connected && errno != EINPROGRESS) {
      error = FormatStringUtf8(61067, SystemErrorText(errno).c_str());
      close(s);
      continue;
    }
    while (!connected) {
      if (Cancelled(cancel)) {
        error = FormatStringUtf8(61076);
        break;
      }
      int slice = SliceMs(deadlineMs);
      if (slice == 0) {
        error = FormatStringUtf8(61068, host.c_str(), static_cast<unsigned>(port));
        break;
      }
      pollfd p{s, POLLOUT, 0};
      int r = poll(&p, 1, slice);
      if (r < 0) {
        if (errno == EINTR) continue;
        error = FormatStringUtf8(61058, SystemErrorText(errno).c_str());
        break;
      }
      if (r == 0) continue;
      // Writable or failed: SO_ERROR tells which; a refused connect also
      // reports writable.
      int soError = 0;
      socklen_t len = sizeof(soError);
      getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len);
      if (soError != 0) {
        error = FormatStringUtf8(61067, SystemErrorText(static_cast<unsigned long>(soError)).c_str());
        break;
      }
      connected = true;
    }
    if (!connected) {
      close(s);
      if (Cancelled(cancel)) break;
      continue;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    error.clear();
    return s;
  }
  if (error.empty()) {
    error = Cancelled(cancel) ? FormatStringUtf8(61076) : FormatStringUtf8(61077, host.c_str());
  }
  return kInvalidSocket;
}

int TcpRecv(Socket s, char* buffer, int size, uint64_t deadlineMs,
            const std::atomic<bool>* cancel, std::string& error) {
  for (;;) {
    if (Cancelled(cancel)) {
      error = FormatStringUtf8(61076);
      return -1;
    }
    int slice = SliceMs(deadlineMs);
    if (slice == 0) {
      error = FormatStringUtf8(61079);
      return -1;
    }
    pollfd p{s, POLLIN, 0};
    int r = poll(&p, 1, slice);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = FormatStringUtf8(61058, SystemErrorText(errno).c_str());
      return -1;
    }
    if (r == 0) continue;
    ssize_t n = recv(s, buffer, static_cast<size_t>(size), 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    if (errno == ECONNRESET) return 0;  // a reset ends the stream like a close
    error = FormatStringUtf8(61073, SystemErrorText(errno).c_str());
    return -1;
  }
}

bool TcpSendAll(Socket s, const char* data, size_t length, uint64_t deadlineMs,
                const std::atomic<bool>* cancel, std::string& error, size_t* sentOut) {
  size_t ignored = 0;
  size_t& sent = sentOut != nullptr ? *sentOut : ignored;
  sent = 0;
  while (sent < length) {
    if (Cancelled(cancel)) {
      error = FormatStringUtf8(61076);
      return false;
    }
    int slice = SliceMs(deadlineMs);
    if (slice == 0) {
      error = FormatStringUtf8(61078);
      return false;
    }
    pollfd p{s, POLLOUT, 0};
    int r = poll(&p, 1, slice);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = FormatStringUtf8(61058, SystemErrorText(errno).c_str());
      return false;
    }
    if (r == 0) continue;
    size_t chunk = std::min<size_t>(length - sent, 65536);
    ssize_t n = send(s, data + sent, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    error = FormatStringUtf8(61071, SystemErrorText(errno).c_str());
    return false;
  }
  return true;
}

}  // namespace rtsp
