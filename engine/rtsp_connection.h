// One TCP connection to a camera carrying RTSP/1.0 requests and replies and,
// while streaming over TCP, RTP and RTCP as interleaved "$" frames
// (RFC 2326 10.12). Basic or Digest authentication is answered once per
// request (rtsp_auth.h). Used by one thread at a time; the stop flag is the
// only value shared with other threads and is read before every wait of at
// most 100 ms.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/receive_bytes.h"
#include "engine/rtsp_message.h"
#include "engine/rtsp_url.h"
#include "foundation/tcp.h"

namespace rtsp {

class RtspConnection {
 public:
  RtspConnection();
  ~RtspConnection();
  RtspConnection(const RtspConnection&) = delete;
  RtspConnection& operator=(const RtspConnection&) = delete;

  // Closes an open socket and starts afresh: CSeq 0, no session id, no
  // authentication. Tries every resolved address with the full timeoutMs.
  // stop must be given; it is only read. Errors: 61066 resolve, 61067
  // connect, 61068 time-out, 61058 wait, 61069 stopped.
  bool Connect(const RtspUrl& url, int timeoutMs, const std::atomic<bool>* stop, std::string& error);
  // Closes the socket and empties the buffer; the session id and the
  // authentication state stay until the next Connect.
  void Disconnect();

  // Sends a request and waits for the reply with its CSeq, both within
  // timeoutMs. False only for a transport failure, a time-out (61078 while
  // sending, 61075 waiting) or a stop (61069); any
  // status is a success left to the caller. A 401 is answered once with
  // credentials when the URL had a user and the challenge is understood.
  bool Request(const std::string& method, const std::string& url,
               const std::vector<std::string>& extraHeaders, const std::string& body,
               RtspResponse& out, int timeoutMs, const std::atomic<bool>* stop,
               std::string& error);
  // Sends a request with the next CSeq and no body without waiting (keep-alive);
  // its reply arrives through onResponse.
  bool SendRequest(const std::string& method, const std::string& url,
                   const std::vector<std::string>& extraHeaders, int timeoutMs,
                   const std::atomic<bool>* stop, std::string& error);
  // Sends one "$" frame; size above 65535 cannot be framed and fails.
  bool SendInterleaved(uint8_t channel, const uint8_t* data, uint64_t size, int timeoutMs,
                       const std::atomic<bool>* stop, std::string& error);
  // Every send waits for room at most timeoutMs (a camera that stops reading
  // cannot hold the caller longer) and looks at stop every 100 ms. A message
  // cut short by a failure closes the connection: nothing may follow half a
  // request or frame on the stream.

  // Reads what has arrived (call when the socket is readable) and delivers every
  // complete message to the callbacks. False with 61072, 61073 or 61074.
  bool Pump(std::string& error);

  // Authentication (rtsp_auth.cpp). ParseChallenge reads the challenges of a
  // 401 into the state below; true when a retry with credentials makes sense.
  bool ParseChallenge(const RtspResponse& reply);
  // "Authorization: ..." without its line end, or "" when authScheme is 0.
  std::string BuildAuthorization(const std::string& method, const std::string& uri);

  // Called for every "$" frame; data points into the receive buffer and is
  // valid during the call only.
  std::function<void(uint8_t channel, const uint8_t* data, uint64_t size)> onInterleaved;
  // Called for every reply that is not the awaited one, and for every reply Pump reads.
  std::function<void(const RtspResponse& reply)> onResponse;

  Socket socket = kInvalidSocket;
  std::string host;
  int32_t port = 554;
  std::string user;
  std::string password;
  std::string path;
  std::string url;
  ReceiveBytes receiveBuffer;  // grown per recv without clearing (receive_bytes.h)
  size_t consumed = 0;
  uint64_t receivedBytes = 0;  // every byte read from the socket so far
  int32_t cseq = 0;
  std::string sessionId;  // set by the first SETUP's reply, cleared by TEARDOWN and Connect
  sockaddr_storage peerAddress{};
  socklen_t peerAddressLength = 0;
  sockaddr_storage localAddress{};
  socklen_t localAddressLength = 0;

  // 0 none, 1 Basic, 2 Digest.
  int32_t authScheme = 0;
  // Never answer a Basic challenge: for peers the user has not named (the
  // camera search), where the password must not travel in base64.
  bool digestOnly = false;
  std::string realm;
  std::string nonce;
  std::string opaque;
  std::string qop;        // "auth" or ""
  std::string algorithm;  // as the camera wrote it
  int32_t nonceCount = 0;

 private:
  std::string BuildRequest(const std::string& method, const std::string& url,
                           const std::vector<std::string>& extraHeaders, const std::string& body,
                           int32_t cseq);
  bool SendAll(const std::string& text, uint64_t deadlineMs, const std::atomic<bool>* stop,
               std::string& error);
  bool WaitResponse(int32_t cseq, RtspResponse& out, uint64_t deadlineMs,
                    const std::atomic<bool>* stop, std::string& error);
  // 0 incomplete, 1 a reply in out, 2 something else taken out, -1 malformed.
  int ParseMessage(RtspResponse& out);
  bool ReceiveMore(std::string& error);
};

}  // namespace rtsp
