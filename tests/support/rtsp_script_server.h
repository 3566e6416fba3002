// A scripted RTSP peer inside the test process for the connection's tests:
// it listens on 127.0.0.1, takes connections one after another, reads each
// request (head and Content-Length body) and answers through a handler that
// can split its reply, delay it, add frames or garbage, close, or say nothing.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testutil {

struct ScriptRequest {
  std::string raw;  // the request as received, head and body
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header called name (ASCII case ignored); "" when none.
  std::string Header(const std::string& name) const;
};

struct ScriptReply {
  std::vector<std::string> chunks;  // sent in order
  int delayMs = 0;                  // pause before each chunk
  bool close = false;               // close the connection after the chunks
};

class RtspScriptServer {
 public:
  // index counts requests over all connections, from 0.
  using Handler = std::function<ScriptReply(const ScriptRequest& request, int index)>;

  // address: where to listen (an address of a test network namespace).
  explicit RtspScriptServer(Handler handler, const std::string& address = "127.0.0.1", int port = 0);
  ~RtspScriptServer();
  RtspScriptServer(const RtspScriptServer&) = delete;
  RtspScriptServer& operator=(const RtspScriptServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& account, const std::string& path) const;
  std::vector<ScriptRequest> Requests() const;
  // Bytes received that were not requests ("$" frames from the client).
  std::string OtherBytes() const;
  // Sends bytes to the current connection at once (frames, keep-alive replies).
  void Push(const std::string& bytes);

 private:
  void Run();
  void Serve(int client);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::string address_;
  std::atomic<bool> stop_{false};
  std::atomic<int> client_{-1};
  mutable std::mutex mutex_;
  std::vector<ScriptRequest> requests_;
  std::string other_;
  std::thread thread_;
};

// "RTSP/1.0 <status line>\r\nCSeq: <cseq>\r\n<headers>\r\n<body>" with a
// Content-Length when there is a body. headers: each line with its CR LF.
std::string RtspReply(const std::string& statusLine, const std::string& cseq, const std::string& headers,
                      const std::string& body = "");

}  // namespace testutil
