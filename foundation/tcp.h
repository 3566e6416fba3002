// Blocking-style TCP on non-blocking sockets: every call is bounded by an
// absolute TickMs deadline and looks at the cancel flag at least every 100 ms.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtsp {

using Socket = int;
constexpr Socket kInvalidSocket = -1;

// Kept so every socket-using thread reads the same on every platform; also
// makes sure SIGPIPE is ignored for the whole process.
bool NetStartup();
void NetCleanup();
void CloseSocketSafe(Socket s);

// A connected non-blocking socket with TCP_NODELAY, or kInvalidSocket.
Socket TcpConnect(const std::string& host, uint16_t port, uint64_t deadlineMs,
                  const std::atomic<bool>* cancel, std::string& error);
// Bytes received (>= 1); 0 when the peer closed or reset; -1 with error set.
int TcpRecv(Socket s, char* buffer, int size, uint64_t deadlineMs,
            const std::atomic<bool>* cancel, std::string& error);
// True when every byte was handed to the system. sent, when given, tells how
// many were, also on failure (a message cut short spoils the stream).
bool TcpSendAll(Socket s, const char* data, size_t length, uint64_t deadlineMs,
                const std::atomic<bool>* cancel, std::string& error, size_t* sent = nullptr);

// Resolves host:port (numeric port), ending within 100 ms of a cancel request;
// the name lookup runs on a helper thread so a dead DNS server cannot hold a
// stop. Returns the getaddrinfo code (0 on success) and the addresses.
struct ResolvedAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  std::string addr;  // raw sockaddr bytes
};
int ResolveHost(const std::string& host, uint16_t port, int socktype, uint64_t deadlineMs,
                const std::atomic<bool>* cancel, std::vector<ResolvedAddress>& out);

}  // namespace rtsp
