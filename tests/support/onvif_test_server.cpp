#include "tests/support/onvif_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "foundation/crypto.h"
#include "foundation/text.h"
#include "tests/support/rtsp_request_head.h"

namespace testutil {

namespace {

const char kFixtures[] = TOLLVANE_SOURCE_DIR "/tests/fixtures/onvif/";

void SendAll(int fd, const char* data, size_t length) {
  size_t sent = 0;
  while (sent < length) {
    const ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// The text of the first element whose start tag begins with open ("<wsse:Username"),
// up to the next '<'; "" when absent.
std::string TextOf(const std::string& xml, const std::string& open, size_t from = 0) {
  const size_t at = xml.find(open, from);
  if (at == std::string::npos) return "";
  const size_t gt = xml.find('>', at);
  if (gt == std::string::npos || xml[gt - 1] == '/') return "";
  const size_t lt = xml.find('<', gt);
  return lt == std::string::npos ? "" : xml.substr(gt + 1, lt - gt - 1);
}

// Replaces the text of the first element named localName (any prefix) after from.
void ReplaceText(std::string& xml, const std::string& localName, const std::string& text, size_t from = 0) {
  const size_t at = xml.find(":" + localName + ">", from);
  if (at == std::string::npos) return;
  const size_t start = at + localName.size() + 2;
  const size_t end = xml.find('<', start);
  xml.replace(start, end - start, text);
}

std::string Unescape(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, std::string(from).size(), to);
    }
  }
  return text;
}

std::string EventsEnvelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"><env:Body>" + body + "</env:Body></env:Envelope>";
}

std::string XmlEscapeText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string SoapFault(const std::string& code, const std::string& subcode, const std::string& reason) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body><env:Fault><env:Code><env:Value>" + code +
         "</env:Value><env:Subcode><env:Value>" + subcode + "</env:Value></env:Subcode></env:Code><env:Reason>"
         "<env:Text xml:lang=\"en\">" + reason + "</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>";
}

std::string OnvifRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (rtsp::EqualsNoCase(key, name)) return value;
  }
  return "";
}

namespace {

// A TCP socket bound to address and port (0: any free one); its port in port.
int BoundSocket(const std::string& address, int wantedPort, int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(wantedPort));
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t length = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

OnvifTestServer::OnvifTestServer(Options options) : options_(std::move(options)) {
  listener_ = BoundSocket(options_.address, options_.port, port_);
  listen(listener_, 16);
  switch (options_.services) {
    case Services::kAsRecorded:
      break;
    case Services::kSecondPort:
      serviceSocket_ = BoundSocket(options_.address, 0, servicePort_);
      listen(serviceSocket_, 16);
      break;
    case Services::kClosedPort:
      // Bound, so no one else takes the port, but not listening: refused.
      serviceSocket_ = BoundSocket(options_.address, 0, servicePort_);
      break;
    case Services::kDeafPort: {
      // A listener whose queue holds one connection that is never accepted:
      // the system drops every further attempt without a word.
      serviceSocket_ = BoundSocket(options_.address, 0, servicePort_);
      listen(serviceSocket_, 0);
      deafFiller_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(servicePort_));
      inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr);
      connect(deafFiller_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
      break;
    }
  }
  thread_ = std::thread([this] { Run(); });
}

OnvifTestServer::~OnvifTestServer() {
  stop_ = true;
  wake_.notify_all();
  thread_.join();
  for (std::thread& t : connections_) t.join();
  close(listener_);
  if (serviceSocket_ >= 0) close(serviceSocket_);
  if (deafFiller_ >= 0) close(deafFiller_);
}

std::string OnvifTestServer::AdvertisedAddresses(std::string xml) const {
  if (options_.services == Services::kAsRecorded) return xml;
  const std::string port = ":" + std::to_string(servicePort_);
  for (size_t at = xml.find(">http://"); at != std::string::npos; at = xml.find(">http://", at + 1)) {
    const size_t hostStart = at + 8;
    const size_t end = xml.find('<', hostStart);
    const size_t slash = xml.find('/', hostStart);
    if (slash == std::string::npos || slash > end) continue;
    if (xml.compare(slash, 22, "/onvif/device_service<") == 0) continue;
    const size_t colon = xml.find(':', hostStart);
    if (colon < slash) xml.erase(colon, slash - colon);  // a port already written
    xml.insert(xml.find('/', hostStart), port);
  }
  return xml;
}

void OnvifTestServer::SetHook(Hook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

std::string OnvifTestServer::Fixture(const std::string& operation, const std::string& file) const {
  const std::string path = kFixtures + operation + "/" + (file.empty() ? options_.maker + "-1.xml" : file);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void OnvifTestServer::QueueNotification(const std::string& topic,
                                        const std::vector<std::pair<std::string, std::string>>& items,
                                        const std::string& utcTime, const std::string& propertyOperation,
                                        const std::string& rule) {
  std::string xml = "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
                    "ConcreteSet\">" + XmlEscapeText(topic) + "</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"" +
                    utcTime + "\" PropertyOperation=\"" + propertyOperation + "\"><tt:Source>";
  if (!rule.empty()) xml += "<tt:SimpleItem Name=\"Rule\" Value=\"" + XmlEscapeText(rule) + "\"/>";
  xml += "</tt:Source><tt:Data>";
  for (const auto& [name, value] : items) {
    xml += "<tt:SimpleItem Name=\"" + XmlEscapeText(name) + "\" Value=\"" + XmlEscapeText(value) + "\"/>";
  }
  xml += "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
  QueueNotificationXml(xml);
}

void OnvifTestServer::QueueNotificationXml(const std::string& xml) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(xml);
  }
  wake_.notify_all();
}

std::vector<std::string> OnvifTestServer::Problems() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problems_;
}

std::vector<OnvifRequest> OnvifTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int OnvifTestServer::CountOf(const std::string& operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const OnvifRequest& r : requests_) count += r.operation == operation;
  return count;
}

bool OnvifTestServer::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool two = options_.services == Services::kSecondPort;
  pollfd p[2] = {{listener_, POLLIN, 0}, {serviceSocket_, POLLIN, 0}};
  return poll(p, two ? 2 : 1, 0) == 0 && unanswered_ == 0;
}

bool OnvifTestServer::SubscriptionActive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscribed_ && CameraNowMs() < expiresMs_;
}

void OnvifTestServer::Answered() {
  std::lock_guard<std::mutex> lock(mutex_);
  --unanswered_;
}

void OnvifTestServer::Problem(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  problems_.push_back(text);
}

int64_t OnvifTestServer::CameraNowMs() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<int64_t>(now.tv_sec) + options_.clockOffsetSec) * 1000 + now.tv_nsec / 1000000;
}

int64_t OnvifTestServer::CameraNowSec() const { return CameraNowMs() / 1000; }

std::string OnvifTestServer::CameraTime(int64_t sec) const {
  const time_t t = static_cast<time_t>(sec);
  tm f{};
  gmtime_r(&t, &f);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &f);
  return text;
}

void OnvifTestServer::Run() {
  const bool two = options_.services == Services::kSecondPort;
  while (!stop_) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {serviceSocket_, POLLIN, 0}};
    if (poll(p, two ? 2 : 1, 20) <= 0) continue;
    for (int i = 0; i < (two ? 2 : 1); ++i) {
      if ((p[i].revents & POLLIN) == 0) continue;
      // Accepted and counted under the lock, so Idle never sees a
      // connection in neither the queue nor the count.
      std::lock_guard<std::mutex> lock(mutex_);
      const int client = accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int one = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      ++unanswered_;
      connections_.emplace_back([this, client, i] {
        Serve(client, i == 1);
        close(client);
      });
    }
  }
}

void OnvifTestServer::Serve(int client, bool secondPort) {
  // One request per connection, as the client sends "Connection: close".
  std::string buffer;
  char chunk[65536];
  OnvifRequest request;
  request.secondPort = secondPort;
  for (;;) {
    if (stop_) {
      Answered();
      return;
    }
    const size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      std::string method;
      ParseRequestHead(buffer.substr(0, headEnd), method, request.target, request.headers);
      const size_t length = std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
      if (buffer.size() >= headEnd + 4 + length) {
        request.body = buffer.substr(headEnd + 4, length);
        break;
      }
    }
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = recv(client, chunk, sizeof(chunk), 0);
    if (n <= 0) {
      Answered();  // ended without a request
      return;
    }
    buffer.append(chunk, static_cast<size_t>(n));
  }
  const std::string contentType = request.Header("Content-Type");
  const size_t actionAt = contentType.find("action=\"");
  if (actionAt != std::string::npos) {
    const size_t start = actionAt + 8;
    request.action = contentType.substr(start, contentType.find('"', start) - start);
  }
  request.operation = request.action.substr(request.action.rfind('/') + 1);
  if (request.operation.size() > 7 && request.operation.ends_with("Request")) {
    request.operation.resize(request.operation.size() - 7);
  }
  Hook hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    hook = hook_;
  }
  OnvifReply reply;
  if (!hook || !hook(request, reply)) {
    pollfd p{client, POLLIN, 0};
    char probe = 0;
    request.abandoned = poll(&p, 1, 0) > 0 && recv(client, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    reply = Handle(request);
  }
  Answered();

  using Framing = OnvifReply::Framing;
  if (reply.framing == Framing::kCloseAtOnce) return;
  if (reply.framing == Framing::kSilent) {
    while (!stop_) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && recv(client, chunk, sizeof(chunk), 0) <= 0) return;
    }
    return;
  }
  std::string wire = "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Error") + "\r\n";
  wire += "Content-Type: application/soap+xml; charset=utf-8\r\nConnection: close\r\n";
  if (reply.framing == Framing::kContentLength) {
    wire += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
  } else if (reply.framing == Framing::kChunked) {
    wire += "Transfer-Encoding: chunked\r\n\r\n";
    static const size_t kSizes[] = {1, 7, 300, 2, 4099, 13};
    size_t at = 0;
    for (int i = 0; at < reply.body.size(); ++i) {
      const size_t size = std::min(kSizes[i % 6], reply.body.size() - at);
      char line[32];
      snprintf(line, sizeof(line), i % 2 ? "%zx;ext=1\r\n" : "%zX\r\n", size);
      wire += line + reply.body.substr(at, size) + "\r\n";
      at += size;
    }
    wire += "0\r\n\r\n";
  } else {
    wire += "\r\n" + reply.body;
  }
  if (reply.pieceBytes == 0) {
    SendAll(client, wire.data(), wire.size());
  } else {
    for (size_t at = 0; at < wire.size() && !stop_; at += reply.pieceBytes) {
      SendAll(client, wire.data() + at, std::min(reply.pieceBytes, wire.size() - at));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  shutdown(client, SHUT_WR);
  // Let the client read to the end before the socket goes.
  pollfd p{client, POLLIN, 0};
  if (poll(&p, 1, 2000) > 0) recv(client, chunk, sizeof(chunk), 0);
}

bool OnvifTestServer::CheckSecurity(const OnvifRequest& request) {
  const std::string& body = request.body;
  const std::string user = Unescape(TextOf(body, "<wsse:Username>"));
  const std::string digest = TextOf(body, "<wsse:Password ");
  const std::string nonceText = TextOf(body, "<wsse:Nonce ");
  const std::string created = TextOf(body, "<wsu:Created");
  if (body.find("PasswordDigest\"") == std::string::npos) {
    Problem(request.operation + ": no PasswordDigest type");
    return false;
  }
  std::vector<uint8_t> nonce;
  if (!rtsp::Base64Decode(nonceText, nonce) || nonce.size() != 16) {
    Problem(request.operation + ": nonce is not 16 bytes of base64");
    return false;
  }
  std::string input(nonce.begin(), nonce.end());
  input += created + options_.password;
  const std::vector<uint8_t> expected = rtsp::Sha1(input.data(), input.size());
  if (user != options_.user || digest != rtsp::Base64Encode(expected.data(), expected.size())) {
    Problem(request.operation + ": wrong user or password digest");
    return false;
  }
  tm f{};
  if (sscanf(created.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &f.tm_year, &f.tm_mon, &f.tm_mday, &f.tm_hour, &f.tm_min,
             &f.tm_sec) != 6) {
    Problem(request.operation + ": Created is not a UTC time: " + created);
    return false;
  }
  f.tm_year -= 1900;
  f.tm_mon -= 1;
  const int64_t skew = static_cast<int64_t>(timegm(&f)) - CameraNowSec();
  if (skew < -5 || skew > 5) {
    Problem(request.operation + ": Created is " + std::to_string(skew) + " s off the camera's clock");
    return false;
  }
  return true;
}

bool OnvifTestServer::CheckSubscriptionHeader(const OnvifRequest& request) {
  const std::string& body = request.body;
  const size_t headerEnd = body.find("</s:Header>");
  const std::string header = body.substr(0, headerEnd);
  std::string subscription, prefix, uri, id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    subscription = subscriptionAddress_;
    prefix = referencePrefix_;
    uri = referenceNamespace_;
    id = referenceId_;
  }
  bool ok = true;
  if (Unescape(TextOf(header, "<wsa:To")) != subscription) {
    Problem(request.operation + ": wsa:To is not " + subscription);
    ok = false;
  }
  if (TextOf(header, "<wsa:Action") != request.action) {
    Problem(request.operation + ": wsa:Action differs from the Content-Type action");
    ok = false;
  }
  if (!id.empty()) {
    // The reference parameter as a header block, its namespace declared and
    // its text exactly the id.
    const size_t at = header.find("<" + prefix + ":SubscriptionId");
    const size_t gt = at == std::string::npos ? at : header.find('>', at);
    if (at == std::string::npos ||
        header.substr(at, gt - at).find("xmlns:" + prefix + "=\"" + uri + "\"") == std::string::npos ||
        TextOf(header, "<" + prefix + ":SubscriptionId") != id) {
      Problem(request.operation + ": reference parameter SubscriptionId not echoed");
      ok = false;
    }
  }
  return ok;
}

OnvifReply OnvifTestServer::Handle(const OnvifRequest& request) {
  OnvifReply reply;
  const std::string& op = request.operation;
  const std::string& action = request.action;
  const bool expectsAction = op == "CreatePullPointSubscription" || op == "PullMessages" || op == "Renew" ||
                             op == "Unsubscribe";
  if (expectsAction && TextOf(request.body, "<wsa:Action") != action) {
    Problem(op + ": wsa:Action missing or different");
  }
  if (op == "GetSystemDateAndTime") {
    std::string xml = Fixture(op);
    const int64_t now = CameraNowSec();
    const time_t t = static_cast<time_t>(now);
    tm f{};
    gmtime_r(&t, &f);
    const size_t utc = xml.find("UTCDateTime>");
    ReplaceText(xml, "Year", std::to_string(f.tm_year + 1900), utc);
    ReplaceText(xml, "Month", std::to_string(f.tm_mon + 1), utc);
    ReplaceText(xml, "Day", std::to_string(f.tm_mday), utc);
    ReplaceText(xml, "Hour", std::to_string(f.tm_hour), utc);
    ReplaceText(xml, "Minute", std::to_string(f.tm_min), utc);
    ReplaceText(xml, "Second", std::to_string(f.tm_sec), utc);
    reply.body = xml;
    return reply;
  }
  if (options_.services == Services::kSecondPort) {
    // Device service on the first port, every other one on the second.
    const bool device = op == "GetCapabilities" || op == "GetDeviceInformation";
    if (device == request.secondPort) {
      Problem(op + (device ? ": on the services' port" : ": on the device port"));
      reply.status = 404;
      return reply;
    }
  }
  if (!CheckSecurity(request)) {
    reply.status = 400;
    reply.body = Fixture("GetDeviceInformation", "trendnet-2.xml");  // a camera's NotAuthorized fault
    return reply;
  }
  if (op == "GetCapabilities") {
    reply.body = AdvertisedAddresses(Fixture(op));
    return reply;
  }
  if (op == "GetDeviceInformation" || op == "GetProfiles" || op == "GetStreamUri") {
    reply.body = Fixture(op);
    return reply;
  }
  if (op == "CreatePullPointSubscription") {
    std::string xml = AdvertisedAddresses(Fixture(op));
    const int64_t now = CameraNowSec();
    ReplaceText(xml, "CurrentTime", CameraTime(now));
    ReplaceText(xml, "TerminationTime", CameraTime(now + options_.grantSec));
    std::lock_guard<std::mutex> lock(mutex_);
    subscribed_ = true;
    expiresMs_ = CameraNowMs() + options_.grantSec * 1000;
    subscriptionAddress_ = rtsp::Trim(Unescape(TextOf(xml, ":Address>")));
    referencePrefix_.clear();
    referenceNamespace_.clear();
    referenceId_.clear();
    const size_t at = xml.find(":SubscriptionId");
    if (at != std::string::npos) {
      const size_t open = xml.rfind('<', at);
      referencePrefix_ = xml.substr(open + 1, at - open - 1);
      const std::string decl = "xmlns:" + referencePrefix_ + "=\"";
      const size_t uriAt = xml.find(decl, at) + decl.size();
      referenceNamespace_ = xml.substr(uriAt, xml.find('"', uriAt) - uriAt);
      referenceId_ = rtsp::Trim(TextOf(xml, "<" + referencePrefix_ + ":SubscriptionId"));
    }
    reply.body = xml;
    return reply;
  }
  if (op == "PullMessages" || op == "Renew" || op == "Unsubscribe") {
    const bool headerOk = CheckSubscriptionHeader(request);
    if (!headerOk || !SubscriptionActive()) {
      // A request the client gave up on may be read only after what it sent
      // next (its connection's thread was held up): no fault of the client's.
      if (headerOk && !request.abandoned) Problem(op + ": the subscription had expired");
      reply.status = 400;
      reply.body = SoapFault("env:Sender", "ter:InvalidArgVal", "Unknown subscription");
      return reply;
    }
    if (op == "PullMessages") return PullMessages(request);
    const int64_t now = CameraNowSec();
    std::lock_guard<std::mutex> lock(mutex_);
    if (op == "Renew") {
      expiresMs_ = CameraNowMs() + options_.grantSec * 1000;
      reply.body = EventsEnvelope("<wsnt:RenewResponse><wsnt:TerminationTime>" + CameraTime(now + options_.grantSec) +
                                  "</wsnt:TerminationTime><wsnt:CurrentTime>" + CameraTime(now) +
                                  "</wsnt:CurrentTime></wsnt:RenewResponse>");
    } else {
      subscribed_ = false;
      reply.body = EventsEnvelope("<wsnt:UnsubscribeResponse/>");
    }
    return reply;
  }
  if (op == "GetNodes") {
    reply.body = PtzNodesReply();
    return reply;
  }
  if (op == "ContinuousMove" || op == "Stop" || op == "GetStatus" || op == "GetPresets" || op == "GotoPreset") {
    reply.body = Fixture(op);
    return reply;
  }
  if (op == "RelativeMove") {
    reply.body = EventsEnvelope("<tptz:RelativeMoveResponse xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"/>");
    return reply;
  }
  Problem("unknown operation " + op);
  reply.status = 400;
  reply.body = SoapFault("env:Receiver", "ter:ActionNotSupported", "Optional Action Not Implemented");
  return reply;
}

std::string OnvifTestServer::PtzNodesReply() const {
  std::string spaces;
  const char* uri = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/";
  if (options_.ptzAbsolute) {
    spaces += std::string("<tt:AbsolutePanTiltPositionSpace><tt:URI>") + uri + "PositionGenericSpace</tt:URI>"
              "<tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange></tt:AbsolutePanTiltPositionSpace>";
  }
  if (options_.ptzRelative) {
    spaces += std::string("<tt:RelativePanTiltTranslationSpace><tt:URI>") + uri +
              "TranslationGenericSpace</tt:URI></tt:RelativePanTiltTranslationSpace>";
  }
  if (options_.ptzContinuous) {
    spaces += std::string("<tt:ContinuousPanTiltVelocitySpace><tt:URI>") + uri +
              "VelocityGenericSpace</tt:URI></tt:ContinuousPanTiltVelocitySpace>";
  }
  spaces += "<tt:ContinuousZoomVelocitySpace><tt:URI>http://www.onvif.org/ver10/tptz/ZoomSpaces/"
            "VelocityGenericSpace</tt:URI></tt:ContinuousZoomVelocitySpace>";
  return EventsEnvelope(
      "<tptz:GetNodesResponse xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
      "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><tptz:PTZNode token=\"PTZNODETOKEN\" FixedHomePosition=\"false\">"
      "<tt:Name>PTZNODE</tt:Name><tt:SupportedPTZSpaces>" + spaces + "</tt:SupportedPTZSpaces>"
      "<tt:MaximumNumberOfPresets>255</tt:MaximumNumberOfPresets><tt:HomeSupported>true</tt:HomeSupported>"
      "</tptz:PTZNode></tptz:GetNodesResponse>");
}

OnvifReply OnvifTestServer::PullMessages(const OnvifRequest& request) {
  // A camera holds the pull until a message comes or the pull time ends.
  int waitMs = atoi(TextOf(request.body, "<tev:Timeout").c_str() + 2) * 1000;
  waitMs = std::min(waitMs, options_.maxPullWaitMs);
  std::vector<std::string> messages;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return stop_ || !queued_.empty(); });
    messages.swap(queued_);
  }
  // The reply of a camera whose PullMessages reply was recorded empty, with
  // the messages put in.
  std::string xml = Fixture("PullMessages", "hikvision-1.xml");
  int64_t expiresMs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    expiresMs = expiresMs_;
  }
  const int64_t nowMs = CameraNowMs();
  ReplaceText(xml, "CurrentTime", CameraTime(nowMs / 1000));
  ReplaceText(xml, "TerminationTime", CameraTime(nowMs / 1000 + (expiresMs - nowMs) / 1000));
  std::string all;
  for (const std::string& m : messages) all += m;
  xml.insert(xml.find("</tev:PullMessagesResponse>"), all);
  OnvifReply reply;
  reply.body = xml;
  return reply;
}

bool StreamUriPerProfile(const OnvifTestServer& server, const OnvifRequest& request, OnvifReply& reply) {
  if (request.operation != "GetStreamUri") return false;
  const size_t a = request.body.find("ProfileToken>") + 13;
  reply.body = server.Fixture("GetStreamUri");
  const size_t uri = reply.body.find("rtsp://");
  reply.body.replace(uri, reply.body.find("</", uri) - uri,
                     "rtsp://10.10.1.60:554/Streaming/Channels/" + request.body.substr(a, request.body.find('<', a) - a));
  return true;
}

}  // namespace testutil
