#include "onvif/http_response.h"

#include <gtest/gtest.h>

#include "foundation/message_texts.h"

namespace rtsp {
namespace {

struct Result {
  bool ok = false;
  bool complete = false;
  HttpResponse response;
  std::string error;
};

// Feeds bytes in pieces of the given size, then (when close) the peer's close.
Result Read(const std::string& bytes, size_t piece, bool close) {
  Result r;
  HttpResponseParser parser;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    parser.Append(bytes.data() + at, std::min(piece, bytes.size() - at));
    r.ok = parser.Feed(false, r.response, r.complete, r.error);
    if (!r.ok || r.complete) return r;
  }
  if (close) r.ok = parser.Feed(true, r.response, r.complete, r.error);
  return r;
}

TEST(HttpResponseParser, RepliesWholeOrInPieces) {
  const std::string big(70000, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    bool close;
    bool ok;
    bool complete;
    std::string body;
    std::string error;
  } cases[] = {
      {"length shorter than data", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n1234567", false, true, true, "12345", ""},
      {"no length, ends by close", "HTTP/1.1 200 OK\r\n\r\nabc", true, true, true, "abc", ""},
      {"no length, still open", "HTTP/1.1 200 OK\r\n\r\nabc", false, true, false, "", ""},
      {"negative length reads to close", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nab", true, true, true, "ab", ""},
      {"chunked with extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n1a;x=y\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n",
       false, true, true, "abcdefghijklmnopqrstuvwxyz", ""},
      {"chunked beats a length", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n",
       false, true, true, "ab", ""},
      {"nine hex digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n000000001\r\na\r\n0\r\n", false, false,
       false, "", LoadStringUtf8(61136)},
      {"empty size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", false, false, false, "",
       LoadStringUtf8(61136)},
      {"close inside chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true, false, false, "",
       LoadStringUtf8(61138)},
      {"close inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab", true, false, false, "",
       LoadStringUtf8(61139)},
      {"close inside the header", "HTTP/1.1 200 OK\r\nContent-", true, false, false, "",
       "Connection closed in the HTTP header"},
      {"not HTTP", "RTSP/1.0 200 OK\r\n\r\n", false, false, false, "",
       FormatStringUtf8(61135, "RTSP/1.0 200 OK")},
      {"header too large", "HTTP/1.1 200 OK\r\nX: " + big, false, false, false, "", LoadStringUtf8(61134)},
  };
  for (const Case& c : cases) {
    for (size_t piece : {c.bytes.size(), size_t{1}, size_t{3}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Result r = Read(c.bytes, piece, c.close);
      EXPECT_EQ(r.ok, c.ok) << r.error;
      EXPECT_EQ(r.complete, c.complete);
      if (c.complete) {
        EXPECT_EQ(r.response.body, c.body);
      }
      if (c.ok) {
        EXPECT_EQ(r.response.status, 200);
      }
      EXPECT_EQ(r.error, c.error);
    }
  }
}

TEST(HttpResponseParser, StatusWithoutDigitsAndNothingReceived) {
  Result r = Read("HTTP/1.1 abc\r\n\r\n", 100, true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.response.status, 0);
  HttpResponseParser parser;
  HttpResponse response;
  bool complete = false;
  std::string error;
  EXPECT_FALSE(parser.Feed(true, response, complete, error));
  EXPECT_EQ(error, "Connection closed without a reply");
}

TEST(HttpResponseParser, ChunkedBodyIsBounded) {
  std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunk = "100000\r\n" + std::string(0x100000, 'z') + "\r\n";
  for (int i = 0; i < 4; ++i) bytes += chunk;  // exactly the limit
  Result r = Read(bytes + "0\r\n", 8192, false);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.response.body.size(), kMaxHttpChunkedBody);
  r = Read(bytes + "1\r\nz\r\n0\r\n", 8192, false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, LoadStringUtf8(61137));
}

}  // namespace
}  // namespace rtsp
