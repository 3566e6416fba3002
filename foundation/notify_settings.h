// What one camera's event notifier needs from the mail settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtsp {

struct NotifySettings {
  uint32_t kindsMask = 63;     // bit n = EventKind n
  int32_t intervalSec = 300;   // minimum time between mails of a camera
  int32_t imageCount = 3;
  int32_t imageSpacingMs = 1000;
  int32_t width = 1920;
  int32_t height = 1080;
  int32_t jpegQuality = 85;
  int32_t maxWaitMs = 3000;
  bool useEvents = true;
  std::string fromName = "Tollvane";  // display name of the sender
  std::string fromAddress;
  std::vector<std::string> recipients;

  bool operator==(const NotifySettings&) const = default;
};

}  // namespace rtsp
