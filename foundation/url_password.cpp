#include "foundation/url_password.h"

#include <string_view>

namespace rtsp {

namespace {

struct AccountSpan {
  size_t begin = 0;  // first character of the account
  size_t end = 0;    // its last "@"
};

bool FindAccount(const std::string& url, AccountSpan& span) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  size_t authority = scheme + 3;
  size_t pathStart = url.find('/', authority);
  if (pathStart == std::string::npos) pathStart = url.size();
  size_t at = url.rfind('@', pathStart - 1);
  if (at == std::string::npos || at < authority) at = url.rfind('@');
  if (at == std::string::npos || at < authority) return false;
  span.begin = authority;
  span.end = at;
  return true;
}

}  // namespace

bool SplitUrlPassword(const std::string& url, std::string& urlWithoutPassword,
                      std::string& password) {
  urlWithoutPassword = url;
  password.clear();
  AccountSpan account;
  if (!FindAccount(url, account)) return false;
  size_t colon = url.find(':', account.begin);
  if (colon == std::string::npos || colon >= account.end || colon + 1 == account.end) return false;
  password = url.substr(colon + 1, account.end - colon - 1);
  urlWithoutPassword = url.substr(0, colon) + url.substr(account.end);
  return true;
}

bool InsertUrlPassword(std::string& url, const std::string& password) {
  AccountSpan account;
  if (password.empty() || !FindAccount(url, account)) return false;
  size_t colon = url.find(':', account.begin);
  if (colon != std::string::npos && colon < account.end) return false;
  url.insert(account.end, ":" + password);
  return true;
}

std::string EncodeUrlPassword(const std::string& password) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(password.size());
  for (unsigned char c : password) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    const bool subDelim = c != 0 && std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) !=
                                        std::string_view::npos;
    if (unreserved || subDelim) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace rtsp
