// Names a device gives itself (maker, model, profile names, discovery
// scopes) come from the network: anything may be in them. Before a window
// shows one, or it becomes a camera's name, it is made plain text of a
// sensible length.
#pragma once

#include <cstddef>
#include <string>

namespace rtsp {

// Longest device name kept, in characters, the cut marked with "…". Real
// makers and models stay far below it.
constexpr size_t kMaxDeviceNameChars = 64;

// Without controls, format characters and line and paragraph separators
// (IsControlOrFormatChar: they would break, reorder or hide the text around
// them); blanks trimmed at both ends. For any text a device
// sent that must be shown whole (a stream address).
std::wstring CleanDeviceText(const std::wstring& text);
// The same for UTF-8 text; ill-formed UTF-8 becomes U+FFFD first.
std::string CleanDeviceText(const std::string& utf8);

// CleanDeviceText, then cut to kMaxDeviceNameChars.
std::wstring CleanDeviceName(const std::wstring& text);
std::string CleanDeviceName(const std::string& utf8);

}  // namespace rtsp
