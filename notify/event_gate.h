// The decision whether one camera event deserves a mail: kind enabled, not a
// repetition of an event already on, not within the mail interval, no mail
// already waiting or in preparation. Plain state without locks; the event
// notifier calls it under its status mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/notify_settings.h"
#include "notify/active_topics.h"
#include "notify/notifier_status.h"
#include "notify/pending_notification.h"
#include "onvif/onvif_records.h"

namespace rtsp {

// A repeated "on" within this time of the previous one is a refresh.
constexpr int64_t kEventRefreshUs = 3000000;
// Events this soon after subscribing describe what was already going on.
constexpr int64_t kInitialEventWindowUs = 3000000;

// The event time on our clock: the camera's time corrected by its clock
// offset, plus half a second (cameras stamp the start of what they saw),
// kept within the 5 s before arrival; the arrival time when the camera gave none.
int64_t CorrectedEventTimeUs(const OnvifEvent& event, int64_t arrivalUs, int64_t clockOffsetUs);

// Whether an event describes a state that began before the subscription.
bool IsInitialEvent(const OnvifEvent& event, int64_t arrivalUs, int64_t subscribedUs,
                    int64_t clockOffsetUs);

// Short topic, else topic, else the kind's key; " (rule)" appended when there
// is one. Camera text, control characters removed and cut for a log line.
std::string EventDisplayName(const OnvifEvent& event);

struct GateLogLine {
  LogLevel level;
  std::string text;
};

class EventGate {
 public:
  // Forgets which topics are on (a new subscription). The interval and the
  // suppressed counts carry over.
  void ResetTopics() { topics_.Clear(); }

  // Looks at one event. busy: a notification is waiting or being prepared.
  // Updates status; returns true and fills out when a mail is to be prepared.
  // Log lines to write (after the caller's lock is released) are appended.
  bool OnEvent(const OnvifEvent& event, int64_t arrivalUs, int64_t clockOffsetUs, bool initial,
               bool busy, const NotifySettings& settings, NotifierStatus& status,
               std::vector<GateLogLine>& log, PendingNotification& out);

  const ActiveTopics& topics() const { return topics_; }
  int64_t lastMailTimeUs() const { return lastMailTimeUs_; }

 private:
  ActiveTopics topics_;
  int64_t lastMailTimeUs_ = 0;  // arrival of the event that last started a mail
  uint64_t suppressedSinceMail_ = 0;
  int32_t suppressedKinds_ = 0;
};

}  // namespace rtsp
