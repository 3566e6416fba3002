#include "onvif/http_url.h"

#include "foundation/text.h"

namespace rtsp {

namespace {

// Optional sign, then digits up to the first non-digit; none gives 0. The
// result is only compared with 1..65535, so it saturates.
long ReadPort(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value > 100000 ? value : value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

bool ParseHttpUrl(const std::string& url, std::string& host, uint16_t& port, std::string& path) {
  if (!StartsWithNoCase(url, "http://")) return false;
  const size_t authorityStart = 7;
  const size_t slash = url.find('/', authorityStart);
  std::string authority = url.substr(authorityStart, slash == std::string::npos ? std::string::npos : slash - authorityStart);
  const std::string pathPart = slash == std::string::npos ? "/" : url.substr(slash);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string hostPart;
  long portValue = 80;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    hostPart = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      portValue = ReadPort(rest.substr(1));
    }
  } else {
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos) {
      hostPart = authority;
    } else {
      hostPart = authority.substr(0, colon);
      portValue = ReadPort(authority.substr(colon + 1));
    }
  }
  if (hostPart.empty() || portValue < 1 || portValue > 65535) return false;
  host = hostPart;
  port = static_cast<uint16_t>(portValue);
  path = pathPart;
  return true;
}

std::string SafeRequestTarget(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string HostPort(const std::string& host, uint16_t port) {
  const bool literal6 = host.find(':') != std::string::npos;
  return (literal6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace rtsp
