#include "notify/event_notifier.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "engine/camera_text.h"
#include "engine/rtsp_url.h"
#include "foundation/message_texts.h"
#include "foundation/tcp.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "notify/event_mail_text.h"
#include "onvif/onvif_client.h"

namespace rtsp {

namespace {

constexpr int kSubscriptionSec = 300;
constexpr int kPullTimeoutSec = 1;
constexpr int kPullMessageLimit = 20;
constexpr int64_t kPullPauseMs = 1000;
constexpr int64_t kErrorRelogUs = 3599999999;
constexpr int32_t kMaxPictures = 10;
constexpr int64_t kVideoPastLastPictureUs = 200000;

}  // namespace

int32_t HistoryWindowSeconds(const NotifySettings& settings) {
  const int64_t spanMs = static_cast<int64_t>(std::max(settings.imageCount - 1, 0)) *
                             std::max(settings.imageSpacingMs, 0) +
                         settings.maxWaitMs;
  return static_cast<int32_t>(std::clamp<int64_t>(spanMs / 1000 + 8, 12, INT32_MAX));
}

EventNotifier::EventNotifier(const CameraConfig& camera, const NotifySettings& settings,
                             std::shared_ptr<MailSender> mailSender, LogCallback log)
    : camera_(camera),
      settings_(settings),
      mailSender_(std::move(mailSender)),
      log_(std::move(log)),
      history_(std::make_shared<FrameHistory>(12, log_)) {
  history_->SetWindowSeconds(HistoryWindowSeconds(settings_));
}

EventNotifier::~EventNotifier() { Stop(); }

void EventNotifier::Log(LogLevel level, const std::string& text) const {
  if (log_) log_(level, text);
}

void EventNotifier::Start() {
  if (running_) return;
  Stop();
  stop_ = false;
  running_ = true;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_.state = kNotifierConnecting;
    gate_.ResetTopics();
    pending_.clear();
    preparing_ = false;
  }
  mailThread_ = std::thread([this] { MailThreadMain(); });
  eventThread_ = std::thread([this] { EventThreadMain(); });
}

void EventNotifier::RequestStop() {
  stop_ = true;
  { std::lock_guard<std::mutex> lock(waitMutex_); }
  waitCondition_.notify_all();
  { std::lock_guard<std::mutex> lock(statusMutex_); }
  queueCondition_.notify_all();
}

void EventNotifier::Stop() {
  RequestStop();
  if (eventThread_.joinable()) eventThread_.join();
  if (mailThread_.joinable()) mailThread_.join();
  running_ = false;
  std::lock_guard<std::mutex> lock(statusMutex_);
  status_.state = kNotifierStopped;
}

NotifierStatus EventNotifier::GetStatus() const {
  std::lock_guard<std::mutex> lock(statusMutex_);
  return status_;
}

bool EventNotifier::WaitFor(int64_t ms) {
  if (stop_) return true;
  if (ms <= 0) return false;
  std::unique_lock<std::mutex> lock(waitMutex_);
  waitCondition_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
  return stop_;
}

void EventNotifier::SetState(int32_t state) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  status_.state = state;
}

void EventNotifier::SetError(NotifierFailure kind, const std::string& text) {
  const std::string clean = CameraTextForLog(text);
  const int64_t now = NowUs();
  bool logIt = false;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_.lastError = clean;
    status_.lastErrorTimeUs = now;
    // By kind, not by text: a camera's text may change from one failure to
    // the next (a subscription number) while it says the same thing.
    int64_t& loggedUs = lastLoggedUs_[static_cast<size_t>(kind)];
    if (loggedUs == 0 || now - loggedUs > kErrorRelogUs) {
      loggedUs = now;
      logIt = true;
    }
  }
  if (logIt) Log(LogLevel::Warn, clean);
}

void EventNotifier::ForgetLoggedErrorsLocked() {
  for (int64_t& loggedUs : lastLoggedUs_) loggedUs = 0;
}

void EventNotifier::OnEvent(const OnvifEvent& event, int64_t arrivalUs, int64_t clockOffsetUs,
                            bool initial) {
  std::vector<GateLogLine> lines;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const bool busy = preparing_ || !pending_.empty();
    PendingNotification notification;
    queued = gate_.OnEvent(event, arrivalUs, clockOffsetUs, initial, busy, settings_, status_, lines,
                           notification);
    if (queued) pending_.push_back(std::move(notification));
  }
  for (const GateLogLine& line : lines) Log(line.level, line.text);
  if (queued) queueCondition_.notify_all();
}

void EventNotifier::EventThreadMain() {
  NetStartup();
  RtspUrl url;
  std::string error;
  if (!ParseRtspUrl(camera_.url, url, error)) {
    SetError(NotifierFailure::kCameraUrl, "ONVIF: invalid camera URL: " + error);
    SetState(kNotifierOnvifError);
    while (!WaitFor(60000)) {
    }
    NetCleanup();
    return;
  }
  OnvifClient client(url.host, static_cast<uint16_t>(camera_.onvifPort), url.user, url.password);
  client.cancel = &stop_;
  int64_t backoffMs = retry_.firstBackoffMs;
  uint64_t renewTick = 0;
  uint64_t subscribedTick = 0;
  int64_t subscribedUs = 0;
  // The current subscription has run long enough to count as working.
  bool working = false;
  // Subscriptions keep failing soon after they were made: each new one is
  // not worth a log line until one works.
  bool failing = false;
  std::vector<OnvifEvent> events;

  // Ends the subscription on the camera before a new one is made (cameras
  // keep an abandoned one for its whole term and refuse new ones once their
  // few places are taken), then waits as the failure deserves.
  auto dropSubscription = [&](int64_t pauseAfterWorkingMs) {
    client.Unsubscribe();
    SetState(kNotifierOnvifError);
    if (working) return WaitFor(pauseAfterWorkingMs);
    failing = true;
    const bool stopped = WaitFor(backoffMs);
    backoffMs = std::min(backoffMs * 2, retry_.longestBackoffMs);
    return stopped;
  };
  auto renewDue = [&] { return renewTick + static_cast<uint64_t>(client.RenewIntervalMs()); };
  auto logSubscribed = [&] {
    Log(LogLevel::Info, FormatStringUtf8(61211, static_cast<double>(client.clockOffsetUs) / 1000000.0));
  };

  while (!stop_) {
    if (client.subscriptionUrl.empty()) {
      SetState(kNotifierConnecting);
      // A camera that fails these is still tried, with no clock offset and
      // the default service addresses.
      std::string ignored;
      client.GetSystemDateAndTime(ignored);
      if (stop_) break;
      client.GetCapabilities(ignored);
      if (stop_) break;
      if (!client.CreatePullPointSubscription(kSubscriptionSec, error)) {
        if (stop_) break;
        SetError(NotifierFailure::kSubscribe, "ONVIF subscription failed: " + error);
        SetState(kNotifierOnvifError);
        if (WaitFor(backoffMs)) break;
        backoffMs = std::min(backoffMs * 2, retry_.longestBackoffMs);
        continue;
      }
      renewTick = TickMs();
      subscribedTick = renewTick;
      subscribedUs = NowUs();
      working = false;
      SetState(kNotifierListening);
      if (!failing) logSubscribed();
    }

    if (!working && TickMs() - subscribedTick >= static_cast<uint64_t>(retry_.workingMs)) {
      // Past the failures: the back-off starts over and the next error is
      // logged at once.
      working = true;
      backoffMs = retry_.firstBackoffMs;
      {
        std::lock_guard<std::mutex> lock(statusMutex_);
        ForgetLoggedErrorsLocked();
      }
      if (failing) logSubscribed();
      failing = false;
    }

    // Every 60 s, sooner when the camera grants less than two minutes; and
    // before a pull that the camera may hold past that time, or a camera
    // that grants seconds would drop the subscription during the pull.
    if (TickMs() + kPullTimeoutSec * 1000 > renewDue()) {
      renewTick = TickMs();
      if (!client.Renew(kSubscriptionSec, error)) {
        if (stop_) break;
        SetError(NotifierFailure::kRenew, "ONVIF renew failed: " + error);
        if (dropSubscription(0)) break;
        continue;
      }
    }

    bool resubscribe = false;
    if (!client.PullMessages(kPullTimeoutSec, kPullMessageLimit, events, resubscribe, error)) {
      if (stop_) break;
      SetError(NotifierFailure::kPull, "ONVIF pull failed: " + error);
      if (dropSubscription(retry_.pullPauseMs)) break;
      continue;
    }
    const int64_t arrivalUs = NowUs();
    for (const OnvifEvent& event : events) {
      OnEvent(event, arrivalUs, client.clockOffsetUs,
              IsInitialEvent(event, arrivalUs, subscribedUs, client.clockOffsetUs));
    }
    // The pause between pulls ends in time for a renewal that falls due.
    const uint64_t now = TickMs();
    const uint64_t due = renewDue();
    if (WaitFor(std::min<int64_t>(kPullPauseMs, now < due ? static_cast<int64_t>(due - now) : 0))) break;
  }

  client.cancel = nullptr;
  client.Unsubscribe();
  NetCleanup();
}

void EventNotifier::MailThreadMain() {
  std::unique_lock<std::mutex> lock(statusMutex_);
  for (;;) {
    queueCondition_.wait(lock, [this] { return stop_ || !pending_.empty(); });
    if (stop_) return;  // what is still queued is dropped
    PendingNotification notification = std::move(pending_.front());
    pending_.pop_front();
    preparing_ = true;
    lock.unlock();
    const bool done = PrepareMail(notification);
    lock.lock();
    preparing_ = false;
    if (!done) return;
  }
}

bool EventNotifier::PrepareMail(const PendingNotification& notification) {
  const int32_t count = std::clamp(settings_.imageCount, 0, kMaxPictures);
  const int64_t spacingUs = static_cast<int64_t>(std::max(settings_.imageSpacingMs, 0)) * 1000;
  std::vector<int64_t> times;
  for (int32_t i = 0; i < count; ++i) times.push_back(notification.eventTimeUs + i * spacingUs);

  std::vector<SnapshotImage> pictures;
  std::string reason;
  if (!times.empty()) {
    const int64_t last = times.back();
    const int64_t maxWaitUs = static_cast<int64_t>(std::max(settings_.maxWaitMs, 0)) * 1000;
    // The wall clock decides, as the pictures are stamped with it; the steady
    // clock bounds the wait too, so a clock stepped back cannot stretch it.
    const int64_t remainingMs = std::max<int64_t>(0, (last + maxWaitUs - NowUs()) / 1000);
    const uint64_t steadyEnd = TickMs() + static_cast<uint64_t>(remainingMs);
    for (;;) {
      if (stop_) return false;
      if (history_->LastTime() >= last + kVideoPastLastPictureUs) break;
      if (NowUs() >= last + maxWaitUs || TickMs() >= steadyEnd) break;
      if (WaitFor(100)) return false;
    }

    const int64_t newest = history_->LastTime();
    FrameClip clip;
    std::string renderError;
    if (!history_->GetClip(times.front(), last, clip)) {
      reason = LoadStringUtf8(history_->IsStreaming() ? 61018 : 61019);
    } else if (newest < times.front()) {
      reason = LoadStringUtf8(61020);
    } else if (!RenderSnapshots(clip, times, settings_.width, settings_.height, settings_.jpegQuality,
                                true, pictures, renderError)) {
      reason = FormatStringUtf8(61021, renderError.c_str());
    } else if (pictures.size() < times.size()) {
      reason = LoadStringUtf8(newest >= last ? 61023 : 61022);
    }
    if (pictures.empty()) {
      const std::string why = renderError.empty() ? LoadStringUtf8(61099) : renderError;
      Log(LogLevel::Warn, FormatStringUtf8(61098, why.c_str()));
    }
  }

  MailMessage mail;
  ComposeMail(mail, notification, pictures, reason);
  if (mailSender_) mailSender_->Enqueue(std::move(mail), WideToUtf8(camera_.name));
  return true;
}

void EventNotifier::ComposeMail(MailMessage& mail, const PendingNotification& notification,
                                const std::vector<SnapshotImage>& pictures,
                                const std::string& reason) const {
  const std::string cameraName = WideToUtf8(camera_.name);
  RtspUrl url;
  std::string ignored;
  const std::string host = ParseRtspUrl(camera_.url, url, ignored) ? url.host : std::string();

  mail.fromName = settings_.fromName;
  mail.fromAddress = settings_.fromAddress;
  mail.recipients = settings_.recipients;
  mail.subject = EventMailSubject(cameraName, notification);
  std::vector<int64_t> pictureTimes;
  for (const SnapshotImage& picture : pictures) pictureTimes.push_back(picture.frameTimeUs);
  mail.body = EventMailBody(cameraName, host, notification, pictureTimes, settings_.imageCount, reason);
  mail.attachments.clear();
  for (size_t i = 0; i < pictures.size(); ++i) {
    MailAttachment attachment;
    attachment.fileName = EventAttachmentName(cameraName, pictures[i].frameTimeUs, i + 1);
    attachment.contentType = "image/jpeg";
    attachment.data = pictures[i].jpeg;
    mail.attachments.push_back(std::move(attachment));
  }
}

}  // namespace rtsp
