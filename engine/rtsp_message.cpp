#include "engine/rtsp_message.h"

#include <cstring>

#include "engine/network_number.h"
#include "foundation/text.h"

namespace rtsp {

std::string RtspResponse::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) return value;
  }
  return std::string();
}

namespace {

// Index of the LF that ends the head (followed by LF or CR LF), or npos.
size_t FindHeadEnd(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') continue;
    if (i + 1 < size && data[i + 1] == '\n') return i;
    if (i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n') return i;
  }
  return std::string::npos;
}

// Status line "RTSP/1.0 200 OK": the number after the first space, the
// reason after the second.
void ParseStatusLine(const std::string& line, RtspResponse& out) {
  const size_t space = line.find(' ');
  if (space == std::string::npos) return;
  out.status = static_cast<int32_t>(
      ReadDecimalSaturated(std::string_view(line).substr(space + 1), INT32_MAX));
  const size_t second = line.find(' ', space + 1);
  if (second != std::string::npos) out.reason = line.substr(second + 1);
}

enum class Match { kNo, kMaybe, kYes };

// "RTSP/" digit "." digit " ": the start of a reply (the letters in any case).
Match ReplyStart(const uint8_t* data, size_t size) {
  static const char kPattern[] = "RTSP/0.0 ";
  for (size_t i = 0; i + 1 < sizeof(kPattern); ++i) {
    if (i >= size) return Match::kMaybe;
    const uint8_t c = data[i];
    const char want = kPattern[i];
    const bool ok = want == '0' ? (c >= '0' && c <= '9')
                                : (c == static_cast<uint8_t>(want) ||
                                   (want >= 'A' && want <= 'Z' && c == static_cast<uint8_t>(want + 32)));
    if (!ok) return Match::kNo;
  }
  return Match::kYes;
}

// A whole request line from the camera: METHOD SP URI SP RTSP/d.d [CR] LF,
// the method in capitals, '_' or '-', the URI printable ASCII.
Match RequestStart(const uint8_t* data, size_t size) {
  constexpr size_t kMaxMethod = 32;
  constexpr size_t kMaxLine = 4096;
  size_t i = 0;
  auto more = [&] { return i < size; };
  for (; more() && data[i] != ' '; ++i) {
    const uint8_t c = data[i];
    if (!((c >= 'A' && c <= 'Z') || c == '_' || c == '-') || i >= kMaxMethod) return Match::kNo;
  }
  if (!more()) return Match::kMaybe;
  if (i == 0) return Match::kNo;
  const size_t uriStart = ++i;
  for (; more() && data[i] != ' '; ++i) {
    if (data[i] < 0x21 || data[i] > 0x7E || i >= kMaxLine) return Match::kNo;
  }
  if (!more()) return Match::kMaybe;
  if (i == uriStart) return Match::kNo;
  ++i;
  // The version is "RTSP/d.d" followed by the line end, not by a space.
  static const char kVersion[] = "RTSP/0.0";
  for (size_t k = 0; k + 1 < sizeof(kVersion); ++k, ++i) {
    if (!more()) return Match::kMaybe;
    const uint8_t c = data[i];
    const char want = kVersion[k];
    const bool ok = want == '0' ? (c >= '0' && c <= '9') : c == static_cast<uint8_t>(want);
    if (!ok) return Match::kNo;
  }
  if (more() && data[i] == '\r') ++i;
  if (!more()) return Match::kMaybe;
  return data[i] == '\n' ? Match::kYes : Match::kNo;
}

}  // namespace

RtspParseResult ParseRtspMessage(const uint8_t* data, size_t size, RtspResponse& out,
                                 RtspParsed& parsed) {
  parsed = RtspParsed();
  if (size == 0) return RtspParseResult::kIncomplete;

  if (data[0] == '$') {
    if (size < 4) return RtspParseResult::kIncomplete;
    const size_t length = (static_cast<size_t>(data[2]) << 8) | data[3];
    if (size < 4 + length) return RtspParseResult::kIncomplete;
    parsed.consumed = 4 + length;
    parsed.isFrame = true;
    parsed.channel = data[1];
    parsed.frameOffset = 4;
    parsed.frameSize = length;
    return RtspParseResult::kOther;
  }

  // Anything that is neither a frame nor the start of a reply or of a
  // camera's request line is junk (a broken frame, a camera's stray bytes):
  // it is skipped up to the next "$" or "R", so the stream goes on instead of
  // being taken for a message head that never ends.
  const Match reply = ReplyStart(data, size);
  const Match request = reply == Match::kYes ? Match::kNo : RequestStart(data, size);
  if (reply != Match::kYes && request != Match::kYes) {
    if (reply == Match::kMaybe || request == Match::kMaybe) return RtspParseResult::kIncomplete;
    size_t next = 1;
    while (next < size && data[next] != '$' && data[next] != 'R') ++next;
    parsed.consumed = next;
    return RtspParseResult::kOther;
  }

  const size_t headEnd = FindHeadEnd(data, size);
  if (headEnd == std::string::npos) {
    return size > kMaxRtspHeadBytes ? RtspParseResult::kMalformed : RtspParseResult::kIncomplete;
  }
  const size_t terminator = data[headEnd + 1] == '\n' ? 2 : 3;

  RtspResponse message;
  bool isReply = false;
  const std::string head(reinterpret_cast<const char*>(data), headEnd);
  const std::vector<std::string> lines = Split(head, '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trim(lines[i]);
    if (i == 0) {
      isReply = StartsWithNoCase(line, "RTSP/");
      if (isReply) ParseStatusLine(line, message);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    message.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }

  // Saturating: a length of 2^64 + 5 must not wrap to a small body.
  const uint64_t bodyLength =
      ReadDecimalSaturated(message.Header("Content-Length"), kMaxRtspBodyBytes + 1);
  if (bodyLength > kMaxRtspBodyBytes) return RtspParseResult::kMalformed;
  const size_t bodyStart = headEnd + terminator;
  if (size - bodyStart < bodyLength) return RtspParseResult::kIncomplete;

  parsed.consumed = bodyStart + bodyLength;
  if (!isReply) return RtspParseResult::kOther;
  message.body.assign(reinterpret_cast<const char*>(data) + bodyStart, bodyLength);
  out = std::move(message);
  return RtspParseResult::kResponse;
}

}  // namespace rtsp
