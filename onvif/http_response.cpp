#include "onvif/http_response.h"

#include <algorithm>
#include <cstring>

#include "engine/camera_text.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

// Decimal with an optional sign, digits up to the first non-digit, none
// giving 0; saturates instead of overflowing.
int64_t ReadInt64(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value > (INT64_MAX - digit) / 10) {
      value = INT64_MAX;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool HttpResponseParser::ParseHeader(HttpResponse& out, std::string& error) {
  const size_t headerEnd = bodyStart_ - 4;
  const std::string_view head(bytes_.data(), headerEnd);
  size_t lineEnd = head.find("\r\n");
  if (lineEnd == std::string_view::npos) lineEnd = head.size();
  const std::string statusLine(head.substr(0, lineEnd));
  if (!StartsWithNoCase(statusLine, "HTTP/") || statusLine.find(' ') == std::string::npos) {
    // The camera's text goes into a log line: one line, bounded.
    error = FormatStringUtf8(61135, StripControlChars(statusLine.substr(0, 80)).c_str());
    return false;
  }
  const size_t space = statusLine.find(' ');
  int32_t status = 0;
  for (size_t i = space + 1; i < statusLine.size() && statusLine[i] >= '0' && statusLine[i] <= '9'; ++i) {
    status = status > 99999 ? status : status * 10 + (statusLine[i] - '0');
  }
  out.status = status;
  size_t lineStart = lineEnd + 2;
  while (lineStart < head.size()) {
    size_t end = head.find('\n', lineStart);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(lineStart, end - lineStart);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string name = Trim(std::string(line.substr(0, colon)));
      const std::string value = Trim(std::string(line.substr(colon + 1)));
      if (EqualsNoCase(name, "Content-Length")) {
        contentLength_ = ReadInt64(value);
      } else if (EqualsNoCase(name, "Transfer-Encoding") && ToLowerAscii(value).find("chunked") != std::string::npos) {
        chunked_ = true;
      }
    }
    lineStart = end + 1;
  }
  chunkPos_ = lineScan_ = chunkedEnd_ = bodyStart_;
  if (!chunked_ && contentLength_ > 0) {
    bytes_.reserve(std::min<uint64_t>(bodyStart_ + static_cast<uint64_t>(contentLength_), kMaxHttpReplyBytes));
  }
  return true;
}

void HttpResponseParser::TakeBody(size_t end, HttpResponse& out) {
  bytes_.resize(end);
  bytes_.erase(0, bodyStart_);
  out.body = std::move(bytes_);
  bytes_.clear();
}

bool HttpResponseParser::FeedChunks(bool peerClosed, HttpResponse& out, bool& complete, std::string& error) {
  for (;;) {
    if (bytes_.size() < chunkPos_ + 2) break;
    const size_t lineEnd = bytes_.find("\r\n", lineScan_);
    if (lineEnd == std::string::npos) {
      lineScan_ = bytes_.size() - 1;  // a CR may be the last byte
      break;
    }
    uint32_t size = 0;
    size_t digits = 0;
    for (size_t i = chunkPos_; i < lineEnd && HexDigit(bytes_[i]) >= 0; ++i) {
      size = size << 4 | static_cast<uint32_t>(HexDigit(bytes_[i]));
      ++digits;
    }
    if (digits == 0 || digits > 8) {
      error = LoadStringUtf8(61136);
      return false;
    }
    if (size == 0) {
      // Trailers are not awaited.
      TakeBody(chunkedEnd_, out);
      complete = true;
      return true;
    }
    if (size > kMaxHttpChunkedBody - (chunkedEnd_ - bodyStart_)) {
      error = LoadStringUtf8(61137);
      return false;
    }
    const size_t dataStart = lineEnd + 2;
    if (bytes_.size() < dataStart + size + 2) {
      lineScan_ = lineEnd;  // the size line is read again, not searched again
      break;
    }
    // The body is rebuilt in place over the chunk-size lines already read,
    // so a large reply lives in one buffer.
    std::memmove(bytes_.data() + chunkedEnd_, bytes_.data() + dataStart, size);
    chunkedEnd_ += size;
    chunkPos_ = lineScan_ = dataStart + size + 2;  // the CR LF after the data is not examined
  }
  if (peerClosed) {
    error = LoadStringUtf8(61138);
    return false;
  }
  return true;
}

bool HttpResponseParser::Feed(bool peerClosed, HttpResponse& out, bool& complete, std::string& error) {
  complete = false;
  if (!haveHeader_) {
    size_t end = std::string::npos;
    if (bytes_.size() > 3) {
      end = bytes_.find("\r\n\r\n", headerScan_);
      headerScan_ = bytes_.size() - 3;
    }
    if (end == std::string::npos) {
      if (peerClosed) {
        error = bytes_.empty() ? "Connection closed without a reply" : "Connection closed in the HTTP header";
        return false;
      }
      if (bytes_.size() > kMaxHttpHeaderBytes) {
        error = LoadStringUtf8(61134);
        return false;
      }
      return true;
    }
    haveHeader_ = true;
    bodyStart_ = end + 4;
    if (!ParseHeader(out, error)) return false;
  }
  if (chunked_) return FeedChunks(peerClosed, out, complete, error);
  const size_t available = bytes_.size() - bodyStart_;
  if (contentLength_ >= 0) {
    if (available >= static_cast<uint64_t>(contentLength_)) {
      TakeBody(bodyStart_ + static_cast<size_t>(contentLength_), out);
      complete = true;
    } else if (peerClosed) {
      error = LoadStringUtf8(61139);
      return false;
    }
    return true;
  }
  if (peerClosed) {
    TakeBody(bytes_.size(), out);
    complete = true;
  }
  return true;
}

}  // namespace rtsp
