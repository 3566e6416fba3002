#include "onvif/camera_probe_urls.h"

#include "foundation/control_chars.h"
#include "foundation/text.h"
#include "foundation/utf8_decode.h"

namespace rtsp {

namespace {

constexpr char kScheme[] = "rtsp://";

// Authority (up to the first "/") without any account, and the rest.
void SplitAuthority(const std::string& rest, std::string& authority, std::string& path) {
  const size_t slash = rest.find('/');
  authority = rest.substr(0, slash);
  path = slash == std::string::npos ? std::string() : rest.substr(slash);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
}

}  // namespace

std::string PercentEncodeUserInfo(const std::string& text) {
  static const std::string kReserved = "%@:/?#[]";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c <= 32 || c > 126 || kReserved.find(static_cast<char>(c)) != std::string::npos) {
      out += StrPrintf("%%%02X", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string PercentEncodeUrl(const std::string& url) {
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size();) {
    const size_t start = i;
    bool wellFormed = true;
    const char32_t cp = DecodeUtf8(url, i, &wellFormed);
    if (wellFormed && cp != U' ' && !IsControlOrFormatChar(cp)) {
      out.append(url, start, i - start);
      continue;
    }
    for (size_t k = start; k < i; ++k) out += StrPrintf("%%%02X", static_cast<unsigned char>(url[k]));
  }
  return out;
}

std::string MakeRtspUrlWithCredentials(const std::string& url, const std::string& user, const std::string& password) {
  if (!StartsWithNoCase(url, kScheme)) return url;
  std::string authority, path;
  SplitAuthority(url.substr(sizeof(kScheme) - 1), authority, path);
  std::string account;
  if (!user.empty() || !password.empty()) {
    account = PercentEncodeUserInfo(user);
    if (!password.empty()) account += ":" + PercentEncodeUserInfo(password);
    account += "@";
  }
  return kScheme + account + authority + path;
}

bool IsAuthorizationFailure(const std::string& errorText) {
  const std::string t = ToLowerAscii(errorText);
  for (const char* word : {"notauthorized", "not authorized", "authoriz", "failedauthentication", "http 401",
                           "http 403"}) {
    if (t.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string FormatUrlHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string ReplaceUrlHost(const std::string& streamUri, const std::string& address) {
  if (!StartsWithNoCase(streamUri, kScheme)) return streamUri;
  std::string authority, path;
  SplitAuthority(streamUri.substr(sizeof(kScheme) - 1), authority, path);
  if (path.empty()) path = "/";
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':') {
      port = authority.substr(close + 1);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
    port = authority.substr(colon);
  }
  if (port == ":554") port.clear();
  return kScheme + FormatUrlHost(address) + port + path;
}

}  // namespace rtsp
