// RTSP/1.0 message framing (RFC 2326): replies, requests sent by the camera
// and interleaved "$" frames, read from the front of a receive buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rtsp {

// One parsed reply.
struct RtspResponse {
  int32_t status = 0;  // e.g. 200, 401; saturates instead of wrapping
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // arrival order, trimmed
  std::string body;

  // Value of the first header called name (ASCII case ignored); "" when none.
  std::string Header(const std::string& name) const;
};

// Limits that keep a camera from growing the receive buffer without end.
constexpr size_t kMaxRtspHeadBytes = 65536;     // a head must end within 64 KiB
constexpr size_t kMaxRtspBodyBytes = 1048576;   // Content-Length above 1 MiB is malformed

enum class RtspParseResult {
  kMalformed = -1,   // head over 64 KiB without its end, or body over 1 MiB
  kIncomplete = 0,   // wait for more bytes; nothing consumed
  kResponse = 1,     // a reply, in the RtspResponse
  kOther = 2,        // a "$" frame, a camera's request (dropped) or skipped garbage
};

// What one call took from the front of the bytes.
struct RtspParsed {
  size_t consumed = 0;       // bytes to drop from the front
  bool isFrame = false;      // an interleaved "$" frame (RFC 2326 10.12)
  uint8_t channel = 0;
  size_t frameOffset = 0;    // index of the frame's payload within data
  size_t frameSize = 0;
};

// Looks at data[0..size) and takes out at most one message:
// - "$", channel, 16-bit big-endian length, payload: a frame;
// - a reply ("RTSP/1.0 ...") or a camera's request (a whole line
//   "METHOD URI RTSP/1.0"): a text message whose head ends at an empty line
//   (LF LF or LF CR LF), with a body of Content-Length bytes. Replies are
//   returned; requests (ANNOUNCE, ...) are consumed without an answer;
// - anything else: junk, skipped up to the next "$" or "R"
//   (resynchronisation after a broken frame or a camera's stray bytes).
RtspParseResult ParseRtspMessage(const uint8_t* data, size_t size, RtspResponse& out,
                                 RtspParsed& parsed);

}  // namespace rtsp
