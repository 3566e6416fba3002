// What the device, media and event operations hand to their callers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/event_kind.h"

namespace rtsp {

struct OnvifDeviceInfo {
  std::string manufacturer;
  std::string model;
  std::string firmwareVersion;
  std::string serialNumber;
};

struct OnvifProfile {
  std::string token;
  std::string name;
  std::string encoding;  // "H264", "H265", "JPEG"...; "" without a video encoder
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRateLimit = 0;
  std::string streamUri;  // "" when GetStreamUri gave none
};

// One notification message from PullMessages.
struct OnvifEvent {
  std::string topic;       // as sent, prefix included
  std::string shortTopic;  // ShortTopic(topic)
  EventKind kind = EventKind::Other;
  int64_t utcTimeUs = 0;   // camera clock, microseconds since 1970 UTC
  std::string propertyOperation;
  std::string rule;        // Source item "Rule"
  std::vector<std::pair<std::string, std::string>> items;  // Data items in order
  bool state = true;
  std::string stateItem;   // the item the state was read from; "" when none
};

}  // namespace rtsp
