#include "notify/tls_client.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <vector>

#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"

namespace rtsp {

namespace {

constexpr size_t kMaxPendingInput = 1048576;  // 1 MiB without a whole record
constexpr int kReadSize = 16384;
constexpr size_t kWriteChunk = 16384;          // one TLS record per Send chunk
constexpr uint64_t kCloseNotifyMs = 1000;

bool IsIpLiteral(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// OpenSSL's own reason for the newest error on this thread's queue, with its
// code; a failed certificate check adds the verifier's reason and code.
std::string OpenSslReason(SSL* ssl, unsigned long* reasonOut = nullptr) {
  unsigned long e = ERR_peek_last_error();
  if (reasonOut) *reasonOut = e ? ERR_GET_REASON(e) : 0;
  long verify = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
  std::string text;
  if (e) {
    const char* reason = ERR_reason_error_string(e);
    text = reason ? reason : StrPrintf("error %lu", e);
  } else {
    text = "unknown error";
  }
  if (verify != X509_V_OK && e && ERR_GET_REASON(e) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
    text += StrPrintf(": %s (code=%ld)", X509_verify_cert_error_string(verify), verify);
  } else {
    text += StrPrintf(" (code=%lu)", e ? static_cast<unsigned long>(ERR_GET_REASON(e)) : 0ul);
  }
  return text;
}

}  // namespace

struct TlsClient::Impl {
  Socket socket = kInvalidSocket;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* networkIn = nullptr;   // bytes from the socket, read by OpenSSL
  BIO* networkOut = nullptr;  // bytes OpenSSL wants on the socket
  bool established = false;
  bool peerClosed = false;
  bool clientCertRequested = false;
  std::string host;
  uint64_t bytesSent = 0;
  uint64_t bytesReceived = 0;
  Logger logger;

  void Log(const std::string& text) const {
    if (logger) logger(text);
  }

  void Reset() {
    if (ssl) SSL_free(ssl);  // frees both memory buffers
    if (ctx) SSL_CTX_free(ctx);
    ssl = nullptr;
    ctx = nullptr;
    networkIn = networkOut = nullptr;
    established = peerClosed = clientCertRequested = false;
    bytesSent = bytesReceived = 0;
    socket = kInvalidSocket;
  }

  // Everything OpenSSL produced goes out on the socket.
  bool Flush(uint64_t deadlineMs, const std::atomic<bool>* cancel, std::string& error) {
    char chunk[65536];
    for (;;) {
      int n = BIO_read(networkOut, chunk, sizeof(chunk));
      if (n <= 0) return true;
      if (!TcpSendAll(socket, chunk, static_cast<size_t>(n), deadlineMs, cancel, error)) return false;
      bytesSent += static_cast<uint64_t>(n);
    }
  }

  bool ReadMore(uint64_t deadlineMs, const std::atomic<bool>* cancel, std::string& error) {
    if (BIO_ctrl_pending(networkIn) > kMaxPendingInput) {
      error = FormatStringUtf8(61165);
      return false;
    }
    char buffer[kReadSize];
    int n = TcpRecv(socket, buffer, kReadSize, deadlineMs, cancel, error);
    if (n < 0) {
      if (!established) {
        error = FormatStringUtf8(20228, error.c_str(), static_cast<size_t>(bytesSent),
                                 static_cast<size_t>(bytesReceived));
      }
      return false;
    }
    if (n == 0) {
      peerClosed = true;
      error = FormatStringUtf8(61166, static_cast<size_t>(bytesSent),
                               static_cast<size_t>(bytesReceived));
      return false;
    }
    bytesReceived += static_cast<uint64_t>(n);
    BIO_write(networkIn, buffer, n);
    if (!established) {
      Log(StrPrintf("received %d bytes (pending %zu)", n,
                    static_cast<size_t>(BIO_ctrl_pending(networkIn))));
    }
    return true;
  }

  // The text of a failure reported by OpenSSL; a server that asked for a
  // client certificate and then refused the handshake without one gets the
  // dedicated message.
  std::string FailureText(const char* what) {
    unsigned long reason = 0;
    std::string detail = OpenSslReason(ssl, &reason);
    if (clientCertRequested &&
        (reason == SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED ||
         reason == SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE || reason == SSL_R_SSLV3_ALERT_BAD_CERTIFICATE)) {
      return FormatStringUtf8(61167);
    }
    return std::string(what) + ": " + detail;
  }
};

namespace {

int NoClientCertificate(SSL* ssl, X509**, EVP_PKEY**) {
  auto* impl = static_cast<TlsClient::Impl*>(SSL_get_app_data(ssl));
  if (impl && !impl->clientCertRequested) {
    impl->clientCertRequested = true;
    impl->Log("client certificate requested; continuing without one");
  }
  return 0;
}

void InfoCallback(const SSL* ssl, int where, int) {
  auto* impl = static_cast<TlsClient::Impl*>(SSL_get_app_data(ssl));
  if (impl && impl->established && (where & SSL_CB_HANDSHAKE_START)) {
    impl->Log("the server started a new handshake (renegotiation)");
  }
}

}  // namespace

TlsClient::TlsClient() : impl_(std::make_unique<Impl>()) {}

TlsClient::~TlsClient() { Close(); }

void TlsClient::SetLogger(Logger logger) { impl_->logger = std::move(logger); }

bool TlsClient::Established() const { return impl_->established; }
uint64_t TlsClient::BytesSent() const { return impl_->bytesSent; }
uint64_t TlsClient::BytesReceived() const { return impl_->bytesReceived; }

bool TlsClient::Start(Socket socket, const std::string& hostIn, uint64_t deadlineMs,
                      const std::atomic<bool>* cancel, std::string& error) {
  Close();
  Impl& d = *impl_;
  ERR_clear_error();
  d.socket = socket;
  // An IPv6 literal may come in brackets; the certificate holds it bare.
  d.host = hostIn.size() > 2 && hostIn.front() == '[' && hostIn.back() == ']'
               ? hostIn.substr(1, hostIn.size() - 2)
               : hostIn;

  d.ctx = SSL_CTX_new(TLS_client_method());
  if (!d.ctx || SSL_CTX_set_min_proto_version(d.ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_default_verify_paths(d.ctx) != 1) {
    error = "TLS is not available: " + OpenSslReason(nullptr);
    Close();
    return false;
  }
  SSL_CTX_set_verify(d.ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_client_cert_cb(d.ctx, NoClientCertificate);
  SSL_CTX_set_info_callback(d.ctx, InfoCallback);

  d.ssl = SSL_new(d.ctx);
  d.networkIn = BIO_new(BIO_s_mem());
  d.networkOut = BIO_new(BIO_s_mem());
  if (!d.ssl || !d.networkIn || !d.networkOut) {
    if (d.networkIn) BIO_free(d.networkIn);
    if (d.networkOut) BIO_free(d.networkOut);
    d.networkIn = d.networkOut = nullptr;
    error = "TLS is not available: " + OpenSslReason(nullptr);
    Close();
    return false;
  }
  SSL_set_bio(d.ssl, d.networkIn, d.networkOut);
  SSL_set_app_data(d.ssl, &d);
  SSL_set_connect_state(d.ssl);

  // Without a name there is nothing to check the certificate against.
  bool named = !d.host.empty();
  if (named && IsIpLiteral(d.host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(d.ssl), d.host.c_str()) == 1;
  } else if (named) {
    SSL_set_hostflags(d.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named = SSL_set_tlsext_host_name(d.ssl, d.host.c_str()) == 1 &&
            SSL_set1_host(d.ssl, d.host.c_str()) == 1;
  }
  if (!named) {
    error = "TLS handshake failed: no usable server name to check the certificate against";
    Close();
    return false;
  }

  for (;;) {
    ERR_clear_error();
    int r = SSL_do_handshake(d.ssl);
    int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(d.ssl, r);
    std::string sendError;
    // An alert of our own (a refused certificate) still goes out.
    bool flushed = d.Flush(deadlineMs, cancel, sendError);
    if (e == SSL_ERROR_SSL || e == SSL_ERROR_SYSCALL) {
      error = d.FailureText("TLS handshake failed");
      Close();
      return false;
    }
    if (!flushed) {
      error = sendError;
      Close();
      return false;
    }
    if (r == 1) break;
    if (e != SSL_ERROR_WANT_READ) {
      error = d.FailureText("TLS handshake failed");
      Close();
      return false;
    }
    if (!d.ReadMore(deadlineMs, cancel, error)) {
      Close();
      return false;
    }
  }
  d.established = true;
  d.Log(StrPrintf("handshake done: %s %s (sent %zu bytes, received %zu bytes)",
                  SSL_get_version(d.ssl), SSL_get_cipher_name(d.ssl),
                  static_cast<size_t>(d.bytesSent), static_cast<size_t>(d.bytesReceived)));
  return true;
}

int TlsClient::Receive(char* buffer, int capacity, uint64_t deadlineMs,
                       const std::atomic<bool>* cancel, std::string& error) {
  Impl& d = *impl_;
  if (!d.established) {
    error = FormatStringUtf8(61168);
    return -1;
  }
  if (capacity <= 0) return 0;
  for (;;) {
    if (d.peerClosed && BIO_ctrl_pending(d.networkIn) == 0 && SSL_pending(d.ssl) == 0) return 0;
    ERR_clear_error();
    int r = SSL_read(d.ssl, buffer, capacity);
    int e = r > 0 ? SSL_ERROR_NONE : SSL_get_error(d.ssl, r);
    // Renegotiation and key-update answers are produced inside SSL_read.
    std::string sendError;
    bool flushed = d.Flush(deadlineMs, cancel, sendError);
    if (r > 0) {
      if (!flushed) {
        error = sendError;
        return -1;
      }
      return r;
    }
    switch (e) {
      case SSL_ERROR_ZERO_RETURN:  // the server's close_notify
        d.peerClosed = true;
        return 0;
      case SSL_ERROR_WANT_READ:
        if (!flushed) {
          error = sendError;
          return -1;
        }
        if (d.peerClosed) return 0;
        if (!d.ReadMore(deadlineMs, cancel, error)) return d.peerClosed ? 0 : -1;
        break;
      default:
        error = d.FailureText("TLS decryption failed");
        return -1;
    }
  }
}

bool TlsClient::Send(const void* data, size_t length, uint64_t deadlineMs,
                     const std::atomic<bool>* cancel, std::string& error) {
  Impl& d = *impl_;
  if (!d.established) {
    error = FormatStringUtf8(61168);
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    size_t chunk = length - done < kWriteChunk ? length - done : kWriteChunk;
    ERR_clear_error();
    int r = SSL_write(d.ssl, bytes + done, static_cast<int>(chunk));
    int e = r > 0 ? SSL_ERROR_NONE : SSL_get_error(d.ssl, r);
    if (!d.Flush(deadlineMs, cancel, error)) return false;
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (e == SSL_ERROR_WANT_READ) {
      // A handshake the server started must finish before data can go.
      if (!d.ReadMore(deadlineMs, cancel, error)) return false;
      continue;
    }
    error = d.FailureText("TLS encryption failed");
    return false;
  }
  return true;
}

void TlsClient::Close() {
  Impl& d = *impl_;
  if (d.ssl && d.established && !d.peerClosed && d.socket != kInvalidSocket) {
    ERR_clear_error();
    SSL_shutdown(d.ssl);
    std::string ignored;
    d.Flush(TickMs() + kCloseNotifyMs, nullptr, ignored);
  }
  d.Reset();
  ERR_clear_error();
}

}  // namespace rtsp
