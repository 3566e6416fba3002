#include "engine/rtp_info.h"

#include <limits>

#include "engine/network_number.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

// "name=digits" of a parameter: the number, false when the piece is not
// that parameter or has no digits.
bool ReadParameter(const std::string& piece, const char* name, uint64_t max, uint64_t& value) {
  const std::string prefix = std::string(name) + "=";
  if (!StartsWithNoCase(piece, prefix)) return false;
  const std::string rest = Trim(piece.substr(prefix.size()));
  if (rest.empty() || rest[0] < '0' || rest[0] > '9') return false;
  value = ReadDecimalSaturated(rest, max);
  return true;
}

bool IsParameter(const std::string& piece) {
  return StartsWithNoCase(piece, "url=") || StartsWithNoCase(piece, "seq=") ||
         StartsWithNoCase(piece, "rtptime=");
}

// The path of an absolute URL ("rtsp://host:port/a/b" gives "/a/b"), or a
// relative one as written, without a trailing "/".
std::string PathOf(const std::string& url) {
  std::string path = Trim(url);
  const size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    const size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

bool EndsWithPart(const std::string& path, const std::string& part) {
  if (part.empty() || part.size() >= path.size()) return false;
  return path.compare(path.size() - part.size(), part.size(), part) == 0 &&
         (part[0] == '/' || path[path.size() - part.size() - 1] == '/');
}

}  // namespace

std::vector<RtpInfoStream> ParseRtpInfo(const std::string& value) {
  // Streams: a piece after "," that does not start a stream belongs to the
  // URL before it.
  std::vector<std::string> texts;
  for (const std::string& raw : Split(value, ',')) {
    const std::string piece = Trim(raw);
    if (texts.empty() || StartsWithNoCase(piece, "url=")) {
      texts.push_back(piece);
    } else {
      texts.back() += "," + raw;
    }
  }
  std::vector<RtpInfoStream> streams;
  for (const std::string& text : texts) {
    RtpInfoStream stream;
    bool inUrl = false;
    for (const std::string& raw : Split(text, ';')) {
      const std::string piece = Trim(raw);
      uint64_t number = 0;
      if (StartsWithNoCase(piece, "url=")) {
        stream.url = piece.substr(4);
        inUrl = true;
      } else if (inUrl && !IsParameter(piece)) {
        stream.url += ";" + raw;
      } else if (ReadParameter(piece, "seq", 65536, number)) {
        inUrl = false;
        if (number <= 65535) {
          stream.hasSeq = true;
          stream.seq = static_cast<uint16_t>(number);
        }
      } else if (ReadParameter(piece, "rtptime", std::numeric_limits<uint32_t>::max(), number)) {
        inUrl = false;
        stream.hasRtpTime = true;
        stream.rtpTime = static_cast<uint32_t>(number);
      } else {
        inUrl = false;
      }
    }
    stream.url = Trim(stream.url);
    if (!stream.url.empty() || stream.hasSeq) streams.push_back(stream);
  }
  return streams;
}

bool RtpInfoSeqFor(const std::vector<RtpInfoStream>& streams, const std::string& controlUrl,
                   size_t tracks, uint16_t& seq) {
  const std::string control = PathOf(controlUrl);
  const RtpInfoStream* found = nullptr;
  for (const RtpInfoStream& s : streams) {
    if (PathOf(s.url) == control) {
      found = &s;
      break;
    }
  }
  for (size_t i = 0; found == nullptr && i < streams.size(); ++i) {
    const std::string path = PathOf(streams[i].url);
    if (EndsWithPart(control, path) || EndsWithPart(path, control)) found = &streams[i];
  }
  if (found == nullptr && streams.size() == 1 && tracks == 1) found = &streams[0];
  if (found == nullptr || !found->hasSeq) return false;
  seq = found->seq;
  return true;
}

}  // namespace rtsp
