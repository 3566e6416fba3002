#include "notify/event_gate.h"

#include <algorithm>

#include "engine/camera_text.h"
#include "foundation/message_texts.h"

namespace rtsp {

int64_t CorrectedEventTimeUs(const OnvifEvent& event, int64_t arrivalUs, int64_t clockOffsetUs) {
  if (event.utcTimeUs <= 0) return arrivalUs;
  const int64_t corrected = event.utcTimeUs - clockOffsetUs + 500000;
  return std::clamp(corrected, arrivalUs - 5000000, arrivalUs);
}

bool IsInitialEvent(const OnvifEvent& event, int64_t arrivalUs, int64_t subscribedUs,
                    int64_t clockOffsetUs) {
  if (arrivalUs < subscribedUs + kInitialEventWindowUs) return true;
  return event.utcTimeUs > 0 && event.utcTimeUs - clockOffsetUs < subscribedUs - 1000000;
}

std::string EventDisplayName(const OnvifEvent& event) {
  std::string name = !event.shortTopic.empty() ? event.shortTopic
                     : !event.topic.empty()    ? event.topic
                                               : std::string(EventKindKey(event.kind));
  if (!event.rule.empty()) name += " (" + event.rule + ")";
  return CameraTextForLog(name);
}

bool EventGate::OnEvent(const OnvifEvent& event, int64_t arrivalUs, int64_t clockOffsetUs,
                        bool initial, bool busy, const NotifySettings& settings,
                        NotifierStatus& status, std::vector<GateLogLine>& log,
                        PendingNotification& out) {
  const int64_t eventTimeUs = CorrectedEventTimeUs(event, arrivalUs, clockOffsetUs);
  const std::string name = EventDisplayName(event);
  ActiveTopic& entry = topics_.Get(event.topic.empty() ? event.shortTopic : event.topic);

  if (!event.state) {
    if (entry.active) log.push_back({LogLevel::Debug, FormatStringUtf8(61096, name.c_str())});
    entry.active = false;
    return false;
  }
  if (initial) {
    if (!entry.active) log.push_back({LogLevel::Info, FormatStringUtf8(61097, name.c_str())});
    entry.active = true;
    entry.lastArrivalUs = arrivalUs;
    return false;
  }
  if (entry.active && arrivalUs - entry.lastArrivalUs <= kEventRefreshUs) {
    entry.lastArrivalUs = arrivalUs;
    return false;
  }
  entry.active = true;
  entry.lastArrivalUs = arrivalUs;

  const int kind = static_cast<int>(event.kind);
  const uint32_t bit = (kind >= 0 && kind < 32) ? (1u << kind) : 0;
  if ((settings.kindsMask & bit) == 0) {
    log.push_back({LogLevel::Info, "Event: " + name + " (not notified: this kind is turned off)"});
    return false;
  }
  ++status.detections;
  status.lastEventTimeUs = eventTimeUs;
  status.lastEventKind = kind;
  status.lastEventName = name;

  const int64_t intervalUs = static_cast<int64_t>(std::max(settings.intervalSec, 0)) * 1000000;
  const bool withinInterval = lastMailTimeUs_ != 0 && arrivalUs - lastMailTimeUs_ < intervalUs;
  if (withinInterval || busy) {
    ++status.suppressed;
    ++suppressedSinceMail_;
    suppressedKinds_ |= static_cast<int32_t>(bit);
    log.push_back({LogLevel::Info,
                   withinInterval ? "Event: " + name + " (not notified: within " +
                                        std::to_string(settings.intervalSec) +
                                        " s of the previous mail)"
                                  : "Event: " + name +
                                        " (not notified: the previous mail is being prepared)"});
    return false;
  }

  lastMailTimeUs_ = arrivalUs;
  out.event = event;
  out.eventTimeUs = eventTimeUs;
  out.suppressedCount = suppressedSinceMail_;
  out.suppressedKinds = suppressedKinds_;
  suppressedSinceMail_ = 0;
  suppressedKinds_ = 0;
  ++status.mailsStarted;
  log.push_back({LogLevel::Info, "Event: " + name + " -> preparing a mail"});
  return true;
}

}  // namespace rtsp
