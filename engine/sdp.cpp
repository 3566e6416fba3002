#include "engine/sdp.h"

#include <climits>

#include "engine/network_number.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

struct StaticPayload {
  int32_t type;
  const char* encoding;
  int32_t clockRate;
};

// RFC 3551 table 4 and 5: the static types cameras use.
constexpr StaticPayload kStaticPayloads[] = {
    {0, "PCMU", 8000}, {8, "PCMA", 8000}, {14, "MPA", 90000}, {26, "JPEG", 90000}, {33, "MP2T", 90000},
};

int32_t ReadInt32(const std::string& text) {
  return static_cast<int32_t>(ReadSignedDecimalSaturated(text, INT32_MIN, INT32_MAX));
}

std::string ToUpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields;
  for (const std::string& piece : Split(text, ' ')) {
    if (!piece.empty()) fields.push_back(piece);
  }
  return fields;
}

// "96 H264/90000" -> true with rest "H264/90000" when 96 is the section's type.
bool ForThisPayload(const std::string& value, int32_t payloadType, std::string& rest) {
  const size_t space = value.find(' ');
  if (ReadInt32(value.substr(0, space)) != payloadType) return false;
  rest = space == std::string::npos ? std::string() : Trim(value.substr(space + 1));
  return true;
}

void ApplyRtpmap(const std::string& value, SdpMedia& media) {
  std::string rest;
  if (!ForThisPayload(value, media.payloadType, rest)) return;
  const std::vector<std::string> pieces = Split(rest, '/');
  media.encoding = ToUpperAscii(Trim(pieces[0]));
  media.clockRate = pieces.size() > 1 ? ReadInt32(pieces[1]) : 0;
  media.channels = pieces.size() > 2 ? ReadInt32(pieces[2]) : 1;
  if (media.channels < 1) media.channels = 1;
}

void ApplyFmtp(const std::string& value, SdpMedia& media) {
  std::string rest;
  if (!ForThisPayload(value, media.payloadType, rest)) return;
  for (const std::string& rawPiece : Split(rest, ';')) {
    const std::string piece = Trim(rawPiece);
    const size_t equals = piece.find('=');
    if (equals == std::string::npos) continue;
    // Only the first "=" separates: base64 values keep their padding.
    media.fmtp[ToLowerAscii(Trim(piece.substr(0, equals)))] = Trim(piece.substr(equals + 1));
  }
}

}  // namespace

bool ParseSdp(const std::string& text, SdpDescription& out) {
  out.control.clear();
  out.media.clear();
  if (text.empty()) return false;

  for (const std::string& rawLine : Split(text, '\n')) {
    const std::string line = Trim(rawLine);
    if (line.size() < 2 || line[1] != '=') continue;
    const char type = line[0];
    const std::string value = line.substr(2);

    if (type == 'm') {
      const std::vector<std::string> fields = SplitFields(value);
      SdpMedia media;
      media.media = fields.empty() ? std::string() : ToLowerAscii(fields[0]);
      // A format that is not a number ("smart/1/90000") names no RTP payload
      // type; reading it as 0 would make it PCMU by the static table.
      media.payloadType = fields.size() >= 4 && AllDigits(fields[3]) ? ReadInt32(fields[3]) : -1;
      for (const StaticPayload& known : kStaticPayloads) {
        if (known.type == media.payloadType) {
          media.encoding = known.encoding;
          media.clockRate = known.clockRate;
        }
      }
      out.media.push_back(std::move(media));
      continue;
    }
    if (type != 'a') continue;

    const size_t colon = value.find(':');
    const std::string name = ToLowerAscii(value.substr(0, colon));
    const std::string attribute = colon == std::string::npos ? std::string() : Trim(value.substr(colon + 1));
    if (name == "control") {
      (out.media.empty() ? out.control : out.media.back().control) = attribute;
    } else if (name == "rtpmap" && !out.media.empty()) {
      ApplyRtpmap(attribute, out.media.back());
    } else if (name == "fmtp" && !out.media.empty()) {
      ApplyFmtp(attribute, out.media.back());
    }
  }
  return !out.media.empty();
}

std::string ResolveControlUrl(const std::string& base, const std::string& control) {
  if (control.empty() || control == "*") return base;
  if (StartsWithNoCase(control, "rtsp://") || StartsWithNoCase(control, "rtsps://")) return control;
  if (!base.empty() && base.back() == '/') return base + control;
  return base + "/" + control;
}

}  // namespace rtsp
