// What the event thread hands to the mail-preparation thread: one chosen event
// and what was not mailed since the previous mail.
#pragma once

#include <cstdint>

#include "onvif/onvif_records.h"

namespace rtsp {

struct PendingNotification {
  OnvifEvent event;
  int64_t eventTimeUs = 0;       // event time on our clock
  uint64_t suppressedCount = 0;  // detections not mailed since the previous mail
  int32_t suppressedKinds = 0;   // bit (1 << kind) for each kind among them
};

}  // namespace rtsp
