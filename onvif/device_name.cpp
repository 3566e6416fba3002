#include "onvif/device_name.h"

#include "foundation/control_chars.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

bool Blank(wchar_t c) { return c == L' ' || c == 0x00A0 || c == 0x3000; }

std::wstring TrimBlanks(const std::wstring& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && Blank(text[begin])) ++begin;
  while (end > begin && Blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::wstring CleanDeviceText(const std::wstring& text) {
  std::wstring clean;
  for (wchar_t c : text) {
    if (!IsControlOrFormatChar(static_cast<char32_t>(c))) clean.push_back(c);
  }
  return TrimBlanks(clean);
}

std::string CleanDeviceText(const std::string& utf8) { return WideToUtf8(CleanDeviceText(Utf8ToWide(utf8))); }

std::wstring CleanDeviceName(const std::wstring& text) {
  std::wstring clean = CleanDeviceText(text);
  if (clean.size() > kMaxDeviceNameChars) {
    clean = TrimBlanks(clean.substr(0, kMaxDeviceNameChars - 1)) + L"\u2026";
  }
  return clean;
}

std::string CleanDeviceName(const std::string& utf8) { return WideToUtf8(CleanDeviceName(Utf8ToWide(utf8))); }

}  // namespace rtsp
