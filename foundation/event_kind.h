// The six kinds of camera event the program tells apart. The numbers are also
// the bit positions of the event-kind mask in the mail settings.
//
// Defined here rather than with the ONVIF client so that the settings model in
// foundation/ stands on its own.
#pragma once

#include <cstdint>
#include <string>

namespace rtsp {

enum class EventKind : int32_t {
  Person = 0,
  LineCrossing = 1,
  Motion = 2,
  Intrusion = 3,
  Tampering = 4,
  Other = 5,
};

constexpr int kEventKindCount = 6;
constexpr uint32_t kAllEventKindsMask = (1u << kEventKindCount) - 1;  // 63

// The key that names the kind in the settings file; any number outside 0..4
// is "other".
const char* EventKindKey(int kind);
inline const char* EventKindKey(EventKind kind) { return EventKindKey(static_cast<int>(kind)); }

// The display text in the current UI language, loaded on every call so that
// it follows a language change.
std::string EventKindName(int kind);
inline std::string EventKindName(EventKind kind) { return EventKindName(static_cast<int>(kind)); }

}  // namespace rtsp
