#include "engine/camera_text.h"

namespace rtsp {

std::string StripControlChars(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    out.push_back(c);
  }
  return out;
}

std::string CameraTextForLog(const std::string& text, size_t maxBytes) {
  // Only what can be kept is looked at, so a huge text costs no more than a short one.
  const size_t scan = text.size() > maxBytes ? maxBytes + 1 : text.size();
  std::string out;
  out.reserve(scan);
  bool cut = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (out.size() == maxBytes) {
      cut = true;
      break;
    }
    out.push_back(text[i]);
  }
  if (!cut) return out;
  // Back to the start of a character, so no UTF-8 sequence is left half.
  size_t end = out.size();
  size_t lead = end;
  while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead > 0) {
    const unsigned char first = static_cast<unsigned char>(out[lead - 1]);
    const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (end - (lead - 1) < length) end = lead - 1;
  }
  out.resize(end);
  return out + "...";
}

std::string UrlWithoutAccount(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t authorityStart = scheme + 3;
  const size_t authorityEnd = url.find('/', authorityStart);
  const size_t at = url.rfind('@', authorityEnd == std::string::npos ? url.size() : authorityEnd);
  if (at == std::string::npos || at < authorityStart) return url;
  return url.substr(0, authorityStart) + url.substr(at + 1);
}

}  // namespace rtsp
