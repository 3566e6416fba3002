#include "engine/rtsp_url.h"

#include "engine/network_number.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"

namespace rtsp {

bool ParseRtspUrl(const std::string& text, RtspUrl& out, std::string& error) {
  static const std::string kPrefix = "rtsp://";
  if (!StartsWithNoCase(text, kPrefix)) {
    error = FormatStringUtf8(61086);
    return false;
  }
  const std::string rest = text.substr(kPrefix.size());
  const size_t slash = rest.find('/');
  const std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
  const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);

  std::string user;
  std::string password;
  std::string hostPart = authority;
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string account = authority.substr(0, at);
    hostPart = authority.substr(at + 1);
    const size_t colon = account.find(':');
    user = PercentDecode(account.substr(0, colon));
    if (colon != std::string::npos) password = PercentDecode(account.substr(colon + 1));
  }

  std::string host;
  std::string portText;
  if (!hostPart.empty() && hostPart[0] == '[') {
    const size_t close = hostPart.find(']');
    if (close == std::string::npos) {
      error = FormatStringUtf8(61087);
      return false;
    }
    host = hostPart.substr(1, close - 1);
    if (close + 1 < hostPart.size() && hostPart[close + 1] == ':') portText = hostPart.substr(close + 2);
  } else {
    const size_t colon = hostPart.rfind(':');
    host = hostPart.substr(0, colon);
    if (colon != std::string::npos) portText = hostPart.substr(colon + 1);
  }
  if (host.empty()) {
    error = FormatStringUtf8(61088);
    return false;
  }

  int32_t port = 554;
  if (!portText.empty()) {
    // Saturating, so "4294967850" cannot wrap round to 554.
    const uint64_t value = ReadDecimalSaturated(portText, 65536);
    if (value < 1 || value > 65535) {
      error = FormatStringUtf8(61089);
      return false;
    }
    port = static_cast<int32_t>(value);
  }

  out.host = host;
  out.port = port;
  out.user = user;
  out.password = password;
  out.path = path;
  out.url = kPrefix + hostPart + path;
  return true;
}

std::string ReplyBaseUrl(const std::string& requestUrl, const std::string& value) {
  const std::string base = Trim(value);
  if (base.empty()) return requestUrl;
  if (StartsWithNoCase(base, "rtsp://") || StartsWithNoCase(base, "rtsps://")) return base;
  const size_t schemeEnd = requestUrl.find("://");
  if (schemeEnd == std::string::npos || base.find("://") != std::string::npos) return requestUrl;
  const size_t authorityStart = schemeEnd + 3;
  if (base[0] == '/') {
    const size_t pathStart = requestUrl.find('/', authorityStart);
    return requestUrl.substr(0, pathStart) + base;
  }
  // Only text that plainly starts with an address or a dotted name counts as
  // a host; a bare word might be a relative path.
  const std::string hostPart = base.substr(0, base.find('/'));
  if (hostPart.find_first_of(".:[") == std::string::npos ||
      hostPart.find('@') != std::string::npos) {
    return requestUrl;
  }
  RtspUrl parsed;
  std::string ignored;
  if (!ParseRtspUrl("rtsp://" + base, parsed, ignored)) return requestUrl;
  return requestUrl.substr(0, authorityStart) + base;
}

}  // namespace rtsp
