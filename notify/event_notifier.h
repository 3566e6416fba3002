// One recording camera's event mail: an event thread keeps a pull-point
// subscription to the camera's ONVIF events and picks the events that deserve
// a mail; a mail-preparation thread waits for the video of each one, renders
// pictures from the camera's frame history and hands the mail to the sender.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/camera_config.h"
#include "foundation/log.h"
#include "foundation/notify_settings.h"
#include "notify/event_gate.h"
#include "notify/frame_history.h"
#include "notify/mail_sender.h"
#include "notify/notifier_status.h"
#include "notify/pending_notification.h"
#include "notify/render_snapshots.h"
#include "onvif/onvif_records.h"

namespace rtsp {

// The history's window: long enough for every picture and the longest wait.
int32_t HistoryWindowSeconds(const NotifySettings& settings);

// How the event thread paces its retries; tests shorten these.
struct NotifierRetryTimes {
  int64_t firstBackoffMs = 5000;    // after a failed subscription, doubling...
  int64_t longestBackoffMs = 60000;  // ...up to this
  int64_t pullPauseMs = 2000;        // before resubscribing after a pull failed
  // A subscription that ran this long has worked: its failure is a first
  // one. One that fails sooner counts as a failed subscription.
  int64_t workingMs = 60000;
};

// What failed, for logging each kind once.
enum class NotifierFailure { kCameraUrl, kSubscribe, kRenew, kPull, kCount };

class EventNotifier {
 public:
  EventNotifier(const CameraConfig& camera, const NotifySettings& settings,
                std::shared_ptr<MailSender> mailSender, LogCallback log);
  ~EventNotifier();
  EventNotifier(const EventNotifier&) = delete;
  EventNotifier& operator=(const EventNotifier&) = delete;

  // Goes on the camera's hub before Start and comes off after Stop.
  std::shared_ptr<FrameHistory> GetFrameHistory() const { return history_; }

  void Start();
  // Asks both threads to end; does not wait.
  void RequestStop();
  // RequestStop, then joins both threads. Never from the notifier's threads.
  void Stop();
  NotifierStatus GetStatus() const;

  // Waits ms or until stop; true when stop is set.
  bool WaitFor(int64_t ms);
  void SetState(int32_t state);
  // Stores the error for the status; logs it unless the same kind of failure
  // was logged within the last hour.
  void SetError(NotifierFailure kind, const std::string& text);
  // Before Start.
  void SetRetryTimesForTesting(const NotifierRetryTimes& times) { retry_ = times; }
  // Decides about one event from the camera (event thread).
  void OnEvent(const OnvifEvent& event, int64_t arrivalUs, int64_t clockOffsetUs, bool initial);
  // Fills the mail of one notification with its pictures.
  void ComposeMail(MailMessage& mail, const PendingNotification& notification,
                   const std::vector<SnapshotImage>& pictures, const std::string& reason) const;

 private:
  void EventThreadMain();
  void MailThreadMain();
  // False when stop came while waiting for the video.
  bool PrepareMail(const PendingNotification& notification);
  void Log(LogLevel level, const std::string& text) const;
  // Under the status mutex: every kind of failure is logged at once again.
  void ForgetLoggedErrorsLocked();

  const CameraConfig camera_;
  const NotifySettings settings_;
  const std::shared_ptr<MailSender> mailSender_;
  const LogCallback log_;
  const std::shared_ptr<FrameHistory> history_;
  std::thread eventThread_;
  std::thread mailThread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::mutex waitMutex_;
  std::condition_variable waitCondition_;

  mutable std::mutex statusMutex_;
  std::condition_variable queueCondition_;
  NotifierStatus status_;
  EventGate gate_;  // active topics, last mail time, suppressed since the mail
  std::deque<PendingNotification> pending_;
  bool preparing_ = false;
  // Per kind of failure: when it was last logged, 0 = not since forgotten.
  int64_t lastLoggedUs_[static_cast<size_t>(NotifierFailure::kCount)] = {};
  NotifierRetryTimes retry_;
};

}  // namespace rtsp
