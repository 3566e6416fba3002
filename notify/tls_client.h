// The client side of TLS (1.2 or later, OpenSSL) over a TCP socket that the
// caller connected and keeps owning. OpenSSL works on memory buffers only;
// every socket wait goes through the deadline-bound TCP helpers, so deadlines,
// the cancel flag and their error texts are those of every other socket wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/tcp.h"

namespace rtsp {

class TlsClient {
 public:
  using Logger = std::function<void(const std::string& text)>;

  TlsClient();
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  void SetLogger(Logger logger);

  // Runs the handshake on the connected socket. The server certificate must
  // chain to the system's trust store (SSL_CERT_FILE / SSL_CERT_DIR honoured)
  // and name the host (a DNS name, or an IP literal checked as an address);
  // the name goes out as SNI unless it is an IP literal.
  bool Start(Socket socket, const std::string& host, uint64_t deadlineMs,
             const std::atomic<bool>* cancel, std::string& error);
  bool Send(const void* data, size_t length, uint64_t deadlineMs,
            const std::atomic<bool>* cancel, std::string& error);
  // > 0 bytes placed; 0 the server closed the TLS stream or the connection;
  // -1 error.
  int Receive(char* buffer, int capacity, uint64_t deadlineMs, const std::atomic<bool>* cancel,
              std::string& error);
  // close_notify when the stream is up (bounded by 1 s, whatever the caller's
  // cancel flag), then back to idle. The socket is never closed here.
  void Close();

  bool Established() const;
  uint64_t BytesSent() const;
  uint64_t BytesReceived() const;

  // The state behind the interface; named here so OpenSSL's callbacks can
  // reach it through the connection's application data.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace rtsp
