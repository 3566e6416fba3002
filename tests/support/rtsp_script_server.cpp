#include "tests/support/rtsp_script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tests/support/rtsp_request_head.h"

namespace testutil {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void SendAllBytes(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

std::string ScriptRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (Lower(key) == Lower(name)) return value;
  }
  return "";
}

std::string RtspReply(const std::string& statusLine, const std::string& cseq, const std::string& headers,
                      const std::string& body) {
  std::string text = "RTSP/1.0 " + statusLine + "\r\n";
  if (!cseq.empty()) text += "CSeq: " + cseq + "\r\n";
  text += headers;
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

RtspScriptServer::RtspScriptServer(Handler handler, const std::string& address, int port)
    : handler_(std::move(handler)), address_(address) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(listener_, 4);
  socklen_t length = sizeof(addr);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Run(); });
}

RtspScriptServer::~RtspScriptServer() {
  stop_ = true;
  thread_.join();
  close(listener_);
}

std::string RtspScriptServer::Url(const std::string& account, const std::string& path) const {
  return "rtsp://" + (account.empty() ? "" : account + "@") + address_ + ":" + std::to_string(port_) + path;
}

std::vector<ScriptRequest> RtspScriptServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string RtspScriptServer::OtherBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return other_;
}

void RtspScriptServer::Push(const std::string& bytes) {
  const int fd = client_.load();
  if (fd >= 0) SendAllBytes(fd, bytes);
}

void RtspScriptServer::Run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    client_ = client;
    Serve(client);
    client_ = -1;
    close(client);
  }
}

void RtspScriptServer::Serve(int client) {
  std::string buffer;
  char chunk[65536];
  while (!stop_) {
    // Take out every complete request or client frame.
    for (;;) {
      if (!buffer.empty() && buffer[0] == '$') {
        if (buffer.size() < 4) break;
        const size_t length = (static_cast<uint8_t>(buffer[2]) << 8) | static_cast<uint8_t>(buffer[3]);
        if (buffer.size() < 4 + length) break;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          other_ += buffer.substr(0, 4 + length);
        }
        buffer.erase(0, 4 + length);
        continue;
      }
      const size_t headEnd = buffer.find("\r\n\r\n");
      if (headEnd == std::string::npos) break;
      ScriptRequest request;
      const std::string head = buffer.substr(0, headEnd);
      ParseRequestHead(head, request.method, request.url, request.headers);
      const size_t bodyLength = std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
      if (buffer.size() < headEnd + 4 + bodyLength) break;
      request.body = buffer.substr(headEnd + 4, bodyLength);
      request.raw = buffer.substr(0, headEnd + 4 + bodyLength);
      buffer.erase(0, headEnd + 4 + bodyLength);
      int index;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        index = static_cast<int>(requests_.size());
        requests_.push_back(request);
      }
      const ScriptReply reply = handler_(request, index);
      for (const std::string& piece : reply.chunks) {
        if (reply.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
        SendAllBytes(client, piece);
      }
      if (reply.close) return;
    }
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = recv(client, chunk, sizeof(chunk), 0);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace testutil
