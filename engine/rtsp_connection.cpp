#include "engine/rtsp_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/network_number.h"
#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"

namespace rtsp {

namespace {

constexpr int kWaitSliceMs = 100;             // longest wait between looks at the stop flag
constexpr size_t kReceiveChunk = 65536;
constexpr size_t kCompactAfter = 1048576;     // consumed bytes kept in front before moving
// A partial frame of at most this many bytes is moved to the front at once:
// a camera that sends tiny pieces leaves one behind after nearly every read,
// and without this the buffer grew to kCompactAfter, reallocating (and
// faulting in fresh pages) on the way, for a few bytes per read.
constexpr size_t kSmallTail = 4096;

bool Stopped(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// Socket options of a connected camera connection: it stays non-blocking
// (every send waits in poll with a deadline) and has no Nagle delay for small
// requests. SO_RCVBUF is left alone: setting it on TCP switches off the
// kernel's own buffer sizing, which grows further than a fixed value for
// bursts of interleaved key frames.
void ConfigureConnected(Socket s) {
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

uint64_t DeadlineAfter(int timeoutMs) {
  return TickMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
}

}  // namespace

RtspConnection::RtspConnection() = default;

RtspConnection::~RtspConnection() { Disconnect(); }

bool RtspConnection::Connect(const RtspUrl& target, int timeoutMs, const std::atomic<bool>* stop,
                             std::string& error) {
  Disconnect();
  host = target.host;
  port = target.port;
  user = target.user;
  password = target.password;
  path = target.path;
  url = target.url;
  cseq = 0;
  sessionId.clear();
  authScheme = 0;
  nonceCount = 0;
  peerAddressLength = 0;
  localAddressLength = 0;
  NetStartup();
  if (timeoutMs < 0) timeoutMs = 0;

  std::vector<ResolvedAddress> addresses;
  const int code = ResolveHost(host, static_cast<uint16_t>(port), SOCK_STREAM,
                               TickMs() + static_cast<uint64_t>(timeoutMs), stop, addresses);
  if (Stopped(stop)) {
    error = FormatStringUtf8(61069);
    return false;
  }
  if (code != 0 || addresses.empty()) {
    const std::string reason = ResolverErrorText(code);
    error = FormatStringUtf8(61066, host.c_str(), reason.c_str());
    return false;
  }

  std::string lastError;
  for (const ResolvedAddress& address : addresses) {
    if (Stopped(stop)) break;
    if (address.addr.size() > sizeof(sockaddr_storage)) continue;
    Socket s = ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol);
    if (s < 0) continue;
    const auto* peer = reinterpret_cast<const sockaddr*>(address.addr.data());
    bool connected = ::connect(s, peer, static_cast<socklen_t>(address.addr.size())) == 0;
    if (!connected && errno != EINPROGRESS) {
      lastError = FormatStringUtf8(61067, SystemErrorText(errno).c_str());
      CloseSocketSafe(s);
      continue;
    }
    const uint64_t start = TickMs();
    bool failed = false;
    while (!connected && !failed) {
      if (Stopped(stop)) {
        failed = true;
        break;
      }
      const uint64_t elapsed = TickMs() - start;
      if (elapsed >= static_cast<uint64_t>(timeoutMs)) {
        lastError = FormatStringUtf8(61068, host.c_str(), static_cast<unsigned>(port));
        failed = true;
        break;
      }
      const int wait = static_cast<int>(
          std::min<uint64_t>(kWaitSliceMs, static_cast<uint64_t>(timeoutMs) - elapsed));
      pollfd p{s, POLLOUT, 0};
      const int r = poll(&p, 1, wait);
      if (r < 0) {
        if (errno == EINTR) continue;
        lastError = FormatStringUtf8(61058, SystemErrorText(errno).c_str());
        failed = true;
        break;
      }
      if (r == 0) continue;
      // A refused connect reports writable too; SO_ERROR tells which it was.
      int soError = 0;
      socklen_t length = sizeof(soError);
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
      if (soError != 0) {
        lastError = FormatStringUtf8(61067, SystemErrorText(static_cast<unsigned long>(soError)).c_str());
        failed = true;
        break;
      }
      connected = true;
    }
    if (!connected) {
      CloseSocketSafe(s);
      continue;
    }
    ConfigureConnected(s);
    std::memcpy(&peerAddress, address.addr.data(), address.addr.size());
    peerAddressLength = static_cast<socklen_t>(address.addr.size());
    socklen_t localLength = sizeof(localAddress);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&localAddress), &localLength) == 0) {
      localAddressLength = localLength;
    }
    socket = s;
    error.clear();
    return true;
  }
  // A stop wins over the error of an earlier address: the caller asked to end.
  error = Stopped(stop) || lastError.empty() ? FormatStringUtf8(61069) : lastError;
  return false;
}

void RtspConnection::Disconnect() {
  if (socket != kInvalidSocket) {
    CloseSocketSafe(socket);
    socket = kInvalidSocket;
  }
  receiveBuffer.clear();
  consumed = 0;
}

std::string RtspConnection::BuildRequest(const std::string& method, const std::string& requestUrl,
                                         const std::vector<std::string>& extraHeaders,
                                         const std::string& body, int32_t requestCseq) {
  // Every line goes through StripCrLf: a URL, session id or header value that
  // came from a camera or a settings file must not be able to add a line.
  const std::string cleanMethod = StripCrLf(method);
  const std::string cleanUrl = StripCrLf(requestUrl);
  std::string text;
  text.reserve(256 + body.size());
  text += cleanMethod + " " + cleanUrl + " RTSP/1.0\r\n";
  text += StrPrintf("CSeq: %d\r\n", requestCseq);
  text += "User-Agent: Tollvane/1.0\r\n";
  if (authScheme != 0) {
    const std::string authorization = BuildAuthorization(cleanMethod, cleanUrl);
    if (!authorization.empty()) text += StripCrLf(authorization) + "\r\n";
  }
  if (!sessionId.empty()) text += "Session: " + StripCrLf(sessionId) + "\r\n";
  for (const std::string& line : extraHeaders) text += StripCrLf(line) + "\r\n";
  if (!body.empty()) text += StrPrintf("Content-Length: %zu\r\n", body.size());
  text += "\r\n";
  text += body;
  return text;
}

bool RtspConnection::SendAll(const std::string& text, uint64_t deadlineMs,
                             const std::atomic<bool>* stop, std::string& error) {
  if (socket == kInvalidSocket) {
    error = FormatStringUtf8(61070);
    return false;
  }
  size_t sent = 0;
  if (TcpSendAll(socket, text.data(), text.size(), deadlineMs, stop, error, &sent)) return true;
  if (Stopped(stop)) error = FormatStringUtf8(61069);
  // Half a request or frame is on the wire: whatever followed would be read
  // as part of it, so the stream ends here.
  if (sent > 0) Disconnect();
  return false;
}

bool RtspConnection::Request(const std::string& method, const std::string& requestUrl,
                             const std::vector<std::string>& extraHeaders, const std::string& body,
                             RtspResponse& out, int timeoutMs, const std::atomic<bool>* stop,
                             std::string& error) {
  bool firstTry = true;
  for (;;) {
    ++cseq;
    // One deadline for sending and for the reply: a camera that neither
    // reads nor answers holds the caller timeoutMs, not twice that.
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    if (!SendAll(BuildRequest(method, requestUrl, extraHeaders, body, cseq), deadline, stop,
                 error)) {
      return false;
    }
    if (!WaitResponse(cseq, out, deadline, stop, error)) return false;
    // One retry with credentials per request; a second 401 goes to the caller.
    if (out.status == 401 && firstTry && !user.empty() && ParseChallenge(out)) {
      firstTry = false;
      continue;
    }
    return true;
  }
}

bool RtspConnection::SendRequest(const std::string& method, const std::string& requestUrl,
                                 const std::vector<std::string>& extraHeaders, int timeoutMs,
                                 const std::atomic<bool>* stop, std::string& error) {
  ++cseq;
  return SendAll(BuildRequest(method, requestUrl, extraHeaders, std::string(), cseq),
                 DeadlineAfter(timeoutMs), stop, error);
}

bool RtspConnection::SendInterleaved(uint8_t channel, const uint8_t* data, uint64_t size,
                                     int timeoutMs, const std::atomic<bool>* stop,
                                     std::string& error) {
  // The length field has 16 bits; a larger packet cannot be framed.
  if (size > 0xFFFF) {
    error = FormatStringUtf8(61071, SystemErrorText(EMSGSIZE).c_str());
    return false;
  }
  std::string frame;
  frame.reserve(4 + size);
  frame.push_back('$');
  frame.push_back(static_cast<char>(channel));
  frame.push_back(static_cast<char>((size >> 8) & 0xFF));
  frame.push_back(static_cast<char>(size & 0xFF));
  if (size > 0) frame.append(reinterpret_cast<const char*>(data), size);
  return SendAll(frame, DeadlineAfter(timeoutMs), stop, error);
}

bool RtspConnection::WaitResponse(int32_t awaitedCseq, RtspResponse& out, uint64_t deadline,
                                  const std::atomic<bool>* stop, std::string& error) {
  for (;;) {
    for (;;) {
      RtspResponse reply;
      const int result = ParseMessage(reply);
      if (result == 0) break;
      if (result < 0) {
        error = FormatStringUtf8(61074);
        return false;
      }
      if (result != 1) continue;
      const std::string cseqText = reply.Header("CSeq");
      // Some cameras leave CSeq out of their replies: take such a reply as ours.
      if (cseqText.empty() ||
          ReadDecimalSaturated(cseqText, INT32_MAX) == static_cast<uint64_t>(awaitedCseq)) {
        out = std::move(reply);
        return true;
      }
      if (onResponse) onResponse(reply);
    }
    if (Stopped(stop)) {
      error = FormatStringUtf8(61069);
      return false;
    }
    const uint64_t now = TickMs();
    if (now >= deadline) {
      error = FormatStringUtf8(61075);
      return false;
    }
    const int wait = static_cast<int>(std::min<uint64_t>(kWaitSliceMs, deadline - now));
    pollfd p{socket, POLLIN, 0};
    const int r = poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = FormatStringUtf8(61058, SystemErrorText(errno).c_str());
      return false;
    }
    if (r > 0 && !ReceiveMore(error)) return false;
  }
}

int RtspConnection::ParseMessage(RtspResponse& out) {
  if (consumed >= receiveBuffer.size()) return 0;
  RtspParsed parsed;
  const uint8_t* front = receiveBuffer.data() + consumed;
  const RtspParseResult result =
      ParseRtspMessage(front, receiveBuffer.size() - consumed, out, parsed);
  if (result == RtspParseResult::kMalformed) return -1;
  if (result == RtspParseResult::kIncomplete) return 0;
  consumed += parsed.consumed;
  if (parsed.isFrame && onInterleaved) {
    onInterleaved(parsed.channel, front + parsed.frameOffset, parsed.frameSize);
  }
  return result == RtspParseResult::kResponse ? 1 : 2;
}

bool RtspConnection::ReceiveMore(std::string& error) {
  if (consumed >= receiveBuffer.size()) {
    receiveBuffer.clear();
    consumed = 0;
  } else if (consumed > kCompactAfter ||
             (consumed > 0 && receiveBuffer.size() - consumed <= kSmallTail)) {
    receiveBuffer.erase(receiveBuffer.begin(), receiveBuffer.begin() + static_cast<ptrdiff_t>(consumed));
    consumed = 0;
  }
  if (socket == kInvalidSocket) {
    error = FormatStringUtf8(61070);
    return false;
  }
  const size_t oldSize = receiveBuffer.size();
  receiveBuffer.resize(oldSize + kReceiveChunk);
  ssize_t n;
  do {
    // MSG_DONTWAIT: Pump may be called without a readiness check and must not
    // block past a stop request.
    n = ::recv(socket, receiveBuffer.data() + oldSize, kReceiveChunk, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  const int savedErrno = errno;
  receiveBuffer.resize(oldSize + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n > 0) receivedBytes += static_cast<uint64_t>(n);
  if (n == 0) {
    error = FormatStringUtf8(61072);
    return false;
  }
  if (n < 0) {
    if (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK) return true;
    error = FormatStringUtf8(61073, SystemErrorText(savedErrno).c_str());
    return false;
  }
  return true;
}

bool RtspConnection::Pump(std::string& error) {
  if (!ReceiveMore(error)) return false;
  for (;;) {
    RtspResponse reply;
    const int result = ParseMessage(reply);
    if (result == 0) return true;
    if (result < 0) {
      error = FormatStringUtf8(61074);
      return false;
    }
    if (result == 1 && onResponse) onResponse(reply);
  }
}

}  // namespace rtsp
