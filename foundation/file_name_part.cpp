#include "foundation/file_name_part.h"

#include <cstdint>

namespace rtsp {

namespace {

size_t Utf8Length(wchar_t c) {
  const uint32_t cp = static_cast<uint32_t>(c);
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

bool Unsafe(wchar_t c) {
  const uint32_t cp = static_cast<uint32_t>(c);
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || c == L'/' ||
         c == L'\\' || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF;
}

}  // namespace

std::wstring NameForFileName(const std::wstring& name, const std::wstring& fallback,
                             size_t maxUtf8Bytes) {
  std::wstring out;
  size_t bytes = 0;
  for (wchar_t c : name) {
    if (Unsafe(c)) c = L'_';
    bytes += Utf8Length(c);
    if (bytes > maxUtf8Bytes) break;
    out.push_back(c);
  }
  return out.empty() ? fallback : out;
}

}  // namespace rtsp
