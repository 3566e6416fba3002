#include "onvif/onvif_client.h"

#include <algorithm>

#include "engine/camera_text.h"
#include "foundation/crypto.h"
#include "foundation/message_texts.h"
#include "foundation/tcp.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "onvif/http_url.h"
#include "onvif/soap_envelope.h"

namespace rtsp {

namespace {

// Longest wait for a service's own port before the configured one is tried.
constexpr uint64_t kFirstConnectMs = 3000;

}  // namespace

OnvifClient::OnvifClient(const std::string& host, uint16_t port, const std::string& user, const std::string& password)
    : host(host), port(port), user(user), password(password) {
  const std::string base = "http://" + HostPort(host, port);
  deviceUrl = base + "/onvif/device_service";
  eventsUrl = base + "/onvif/service";
  mediaUrl = eventsUrl;
  ptzUrl = eventsUrl;
}

std::string OnvifClient::SecurityHeader() const {
  return SecurityHeaderText(user, password, RandomBytes(16), CreatedText(NowUs() + clockOffsetUs));
}

bool OnvifClient::Post(const std::string& serviceUrl, const std::string& action, const std::string& envelope,
                       int32_t requestTimeoutMs, HttpResponse& out, std::string& error) {
  out = HttpResponse();
  std::string urlHost, path;
  uint16_t urlPort = 0;
  if (!ParseHttpUrl(serviceUrl, urlHost, urlPort, path)) {
    error = FormatStringUtf8(61140, CameraTextForLog(UrlWithoutAccount(serviceUrl)).c_str());
    return false;
  }
  const uint64_t budget = static_cast<uint64_t>(std::max(1000, requestTimeoutMs));
  const uint64_t deadline = TickMs() + budget;
  // The host of a service address is never used: cameras behind address
  // translation name hosts that cannot be reached from here.
  const auto [first, second] = servicePorts.For(urlPort, port);
  uint16_t connected = first;
  Socket s = kInvalidSocket;
  if (first == second) {
    s = TcpConnect(host, first, deadline, cancel, error);
  } else {
    // The first try leaves time for the second within the same deadline.
    const uint64_t firstDeadline = std::min(deadline, TickMs() + std::min<uint64_t>(budget / 2, kFirstConnectMs));
    s = TcpConnect(host, first, firstDeadline, cancel, error);
    if (s == kInvalidSocket && !(cancel && cancel->load())) {
      std::string secondError;
      s = TcpConnect(host, second, deadline, cancel, secondError);
      connected = second;
      // Both failed: a stop says so; otherwise the service's own port tells
      // what is wrong.
      if (s == kInvalidSocket && (first != urlPort || (cancel && cancel->load()))) error = secondError;
    }
    if (s != kInvalidSocket) servicePorts.Reached(urlPort, connected);
  }
  if (s == kInvalidSocket) return false;
  // What the first port said is no failure once the other one answered.
  error.clear();
  std::string request = "POST " + SafeRequestTarget(path) + " HTTP/1.1\r\n";
  request += "Host: " + StripControlChars(HostPort(host, connected)) + "\r\n";
  request += "Content-Type: application/soap+xml; charset=utf-8; action=\"" + StripControlChars(action) + "\"\r\n";
  request += "Content-Length: " + std::to_string(envelope.size()) + "\r\n";
  request += "Connection: close\r\n\r\n";
  request += envelope;
  bool ok = TcpSendAll(s, request.data(), request.size(), deadline, cancel, error);
  HttpResponseParser parser;
  char buffer[8192];
  while (ok) {
    const int n = TcpRecv(s, buffer, sizeof(buffer), deadline, cancel, error);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0 && parser.size() == 0) {
      out.closedWithoutReply = true;
      break;
    }
    parser.Append(buffer, static_cast<size_t>(n));
    if (parser.size() > kMaxHttpReplyBytes) {
      error = LoadStringUtf8(61137);
      ok = false;
      break;
    }
    bool complete = false;
    if (!parser.Feed(n == 0, out, complete, error)) {
      ok = false;
      break;
    }
    if (complete || n == 0) break;
  }
  CloseSocketSafe(s);
  return ok;
}

}  // namespace rtsp
