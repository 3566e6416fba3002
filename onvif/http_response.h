// The reader of one HTTP/1.1 reply on a connection that the camera closes
// after it. Works on the bytes as they arrive and never looks at a byte
// twice, so a 4 MiB reply read in 8 KiB pieces costs what one pass costs.
#pragma once

#include <cstdint>
#include <string>

namespace rtsp {

struct HttpResponse {
  int32_t status = 0;  // 0 until a status line was read
  std::string body;    // the decoded message body
  bool closedWithoutReply = false;  // closed before a single byte came
};

// Bounds of a reply: header, everything received, a chunked body.
constexpr size_t kMaxHttpHeaderBytes = 65536;
constexpr size_t kMaxHttpReplyBytes = 0x410000;
constexpr size_t kMaxHttpChunkedBody = 0x400000;

class HttpResponseParser {
 public:
  void Append(const char* data, size_t length) { bytes_.append(data, length); }
  size_t size() const { return bytes_.size(); }

  // Reads what has arrived since the last call. complete: out holds the whole
  // reply (the parser is then used up). False with error for a malformed
  // reply or a close too early.
  bool Feed(bool peerClosed, HttpResponse& out, bool& complete, std::string& error);

 private:
  bool ParseHeader(HttpResponse& out, std::string& error);
  bool FeedChunks(bool peerClosed, HttpResponse& out, bool& complete, std::string& error);
  // Moves bytes [bodyStart_, end) into out.body.
  void TakeBody(size_t end, HttpResponse& out);

  std::string bytes_;
  size_t headerScan_ = 0;   // where the search for the blank line goes on
  bool haveHeader_ = false;
  size_t bodyStart_ = 0;
  int64_t contentLength_ = -1;
  bool chunked_ = false;
  size_t chunkPos_ = 0;     // start of the next chunk-size line
  size_t lineScan_ = 0;     // where the search for its CR LF goes on
  size_t chunkedEnd_ = 0;   // end of the body rebuilt in place
};

}  // namespace rtsp
