#include "engine/fmtp_values.h"

#include <cerrno>
#include <cstdlib>

namespace rtsp {

std::string FmtpText(const SdpMedia& media, const std::string& key) {
  auto it = media.fmtp.find(key);
  return it == media.fmtp.end() ? std::string() : it->second;
}

int64_t FmtpInt(const SdpMedia& media, const std::string& key, int64_t fallback) {
  const std::string text = FmtpText(media, key);
  if (text.empty()) return fallback;
  // strtoll rather than atol: it saturates instead of overflowing.
  return std::strtoll(text.c_str(), nullptr, 10);
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HexDecode(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  return high < 0 && !out.empty();
}

}  // namespace rtsp
