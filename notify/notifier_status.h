// What the camera list shows about one camera's event notifier.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/event_kind.h"

namespace rtsp {

enum NotifierState : int32_t {
  kNotifierStopped = 0,
  kNotifierConnecting = 1,
  kNotifierListening = 2,
  kNotifierOnvifError = 3,
};

struct NotifierStatus {
  int32_t state = kNotifierStopped;
  std::string lastError;        // UTF-8, empty when none yet
  int64_t lastErrorTimeUs = 0;  // NowUs when it was stored
  uint64_t detections = 0;      // events of enabled kinds that started
  uint64_t mailsStarted = 0;    // events handed to the mail-preparation thread
  uint64_t suppressed = 0;      // detections not mailed (interval, mail in preparation)
  int64_t lastEventTimeUs = 0;  // corrected time of the last detection; 0 = none
  int32_t lastEventKind = static_cast<int32_t>(EventKind::Other);
  std::string lastEventName;
};

}  // namespace rtsp
