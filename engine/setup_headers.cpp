#include "engine/setup_headers.h"

#include <limits>
#include <string_view>

#include "engine/camera_text.h"
#include "engine/network_number.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

// "a-b" or "a": the pair, the second being a + 1 when missing (cameras often
// name only the RTP port or channel).
template <typename T>
void ReadPair(const std::string& text, T& first, T& second) {
  constexpr uint64_t kMax = std::numeric_limits<T>::max();
  const size_t dash = text.find('-');
  const uint64_t a = ReadDecimalSaturated(text.substr(0, dash), kMax);
  first = static_cast<T>(a);
  if (dash != std::string::npos) {
    second = static_cast<T>(ReadDecimalSaturated(text.substr(dash + 1), kMax));
  } else {
    // The successor of the highest value wraps to 0, which reads "not given".
    second = static_cast<T>(a + 1);
  }
}

// Leading hexadecimal digits; the last 8 count when a camera sends more.
uint32_t ReadHex32(const std::string& text) {
  uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace

SessionHeader ParseSessionHeader(const std::string& value) {
  SessionHeader out;
  const std::vector<std::string> pieces = Split(value, ';');
  if (pieces.empty()) return out;
  out.id = StripControlChars(Trim(pieces[0]));
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string piece = Trim(pieces[i]);
    if (!StartsWithNoCase(piece, "timeout=")) continue;
    const uint64_t seconds =
        ReadDecimalSaturated(std::string_view(piece).substr(8), std::numeric_limits<int32_t>::max());
    if (seconds > 0) out.timeoutSec = static_cast<int32_t>(seconds);
  }
  return out;
}

TransportHeader ParseTransportHeader(const std::string& value) {
  TransportHeader out;
  for (const std::string& raw : Split(value, ';')) {
    const std::string piece = Trim(raw);
    if (StartsWithNoCase(piece, "server_port=")) {
      ReadPair(piece.substr(12), out.serverRtpPort, out.serverRtcpPort);
      out.hasServerPort = true;
    } else if (StartsWithNoCase(piece, "interleaved=")) {
      ReadPair(piece.substr(12), out.rtpChannel, out.rtcpChannel);
      out.hasInterleaved = true;
    } else if (StartsWithNoCase(piece, "ssrc=")) {
      // Some cameras write a blank after "=" ("ssrc= d6d6627").
      out.ssrc = ReadHex32(Trim(piece.substr(5)));
      out.hasSsrc = true;
    }
  }
  return out;
}

}  // namespace rtsp
