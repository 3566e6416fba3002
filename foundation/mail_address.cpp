#include "foundation/mail_address.h"

#include <cstring>

namespace rtsp {

bool IsValidMailAddress(const std::string& address) {
  if (address.size() > 254) return false;
  size_t at = address.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == address.size()) return false;
  if (address.find('@', at + 1) != std::string::npos) return false;
  for (char ch : address) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E) return false;
    if (std::strchr("<>()[]\\,;:\"", ch) != nullptr) return false;
  }
  std::string domain = address.substr(at + 1);
  return domain.find('.') != std::string::npos && domain.front() != '.' && domain.back() != '.';
}

std::vector<std::string> SplitAddressList(const std::string& text) {
  std::vector<std::string> pieces;
  std::string current;
  for (char ch : text) {
    if (std::strchr(" \t\r\n,;", ch) != nullptr && ch != '\0') {
      if (!current.empty()) pieces.push_back(current);
      current.clear();
    } else {
      current.push_back(ch);
    }
  }
  if (!current.empty()) pieces.push_back(current);
  return pieces;
}

}  // namespace rtsp
