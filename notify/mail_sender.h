// The program's one outgoing-mail queue: up to 20 waiting mails, one sender
// thread started by the first mail, retries after 1 and then 5 minutes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/log.h"
#include "foundation/smtp_settings.h"
#include "notify/mime_message.h"

namespace rtsp {

struct QueuedMail {
  MailMessage mail;
  std::string label;  // camera name, in front of every log line about the mail
  int32_t attempts = 0;
  uint64_t dueTick = 0;  // TickMs from which it may go; 0 = at once
};

class MailSender {
 public:
  // The delivery; SendMail unless a test gives another.
  using Delivery = std::function<bool(const SmtpSettings&, const MailMessage&,
                                      const std::atomic<bool>* cancel, std::string& error,
                                      const LogCallback& log, bool* permanent)>;

  static constexpr size_t kMaxWaiting = 20;
  static constexpr int32_t kMaxAttempts = 3;

  explicit MailSender(LogCallback log);
  ~MailSender();
  MailSender(const MailSender&) = delete;
  MailSender& operator=(const MailSender&) = delete;

  void SetSettings(const SmtpSettings& settings);
  void Enqueue(MailMessage mail, const std::string& label);
  // Cancels a delivery under way, ends the thread, reports what was not sent.
  // Never from the sender thread itself.
  void Stop();

  // Test seams: the delivery and the two retry delays (60 s and 300 s).
  void SetDeliveryForTesting(Delivery delivery);
  void SetRetryDelaysForTesting(uint64_t firstMs, uint64_t secondMs);

 private:
  void ThreadMain();
  void Log(LogLevel level, const std::string& label, const std::string& text) const;

  LogCallback log_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<QueuedMail> queue_;
  SmtpSettings settings_;
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
  Delivery delivery_;
  uint64_t retryDelayMs_[2] = {60000, 300000};
};

}  // namespace rtsp
