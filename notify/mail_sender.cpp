#include "notify/mail_sender.h"

#include <openssl/crypto.h>

#include <chrono>

#include "foundation/message_texts.h"
#include "foundation/tcp.h"
#include "foundation/time_utils.h"
#include "notify/smtp_session.h"

namespace rtsp {

MailSender::MailSender(LogCallback log) : log_(std::move(log)), delivery_(SendMail) {
  // A reserved name (RFC 2606) until the real settings arrive.
  settings_.host = "smtp.example.com";
}

MailSender::~MailSender() { Stop(); }

void MailSender::SetSettings(const SmtpSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
}

void MailSender::SetDeliveryForTesting(Delivery delivery) {
  std::lock_guard<std::mutex> lock(mutex_);
  delivery_ = std::move(delivery);
}

void MailSender::SetRetryDelaysForTesting(uint64_t firstMs, uint64_t secondMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  retryDelayMs_[0] = firstMs;
  retryDelayMs_[1] = secondMs;
}

void MailSender::Log(LogLevel level, const std::string& label, const std::string& text) const {
  if (log_) log_(level, label.empty() ? text : label + ": " + text);
}

void MailSender::Enqueue(MailMessage mail, const std::string& label) {
  // One identity for every attempt of this mail.
  if (mail.messageId.empty()) mail.messageId = NewMessageId(mail.fromAddress);
  if (mail.dateUs == 0) mail.dateUs = NowUs();
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    if (queue_.size() >= kMaxWaiting) {
      queue_.pop_front();
      dropped = true;
    }
    queue_.push_back(QueuedMail{std::move(mail), label, 0, 0});
    if (!thread_.joinable()) thread_ = std::thread(&MailSender::ThreadMain, this);
  }
  wake_.notify_all();
  if (dropped) Log(LogLevel::Warn, label, FormatStringUtf8(61101));
}

void MailSender::ThreadMain() {
  NetStartup();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const uint64_t now = TickMs();
    auto due = queue_.end();
    uint64_t earliest = UINT64_MAX;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->dueTick <= now) {
        due = it;
        break;
      }
      earliest = std::min(earliest, it->dueTick);
    }
    if (due == queue_.end()) {
      if (queue_.empty()) {
        wake_.wait(lock);
      } else {
        wake_.wait_for(lock, std::chrono::milliseconds(earliest - now));
      }
      continue;
    }

    QueuedMail item = std::move(*due);
    queue_.erase(due);
    SmtpSettings settings = settings_;
    const Delivery delivery = delivery_;
    lock.unlock();

    const std::string label = item.label;
    LogCallback transcript = [this, label](LogLevel level, const std::string& line) {
      Log(level, label, line);
    };
    std::string error;
    bool permanent = false;
    bool sent = delivery(settings, item.mail, &cancel_, error, transcript, &permanent);
    // This thread's copy of the password is not needed until the next attempt.
    OPENSSL_cleanse(settings.password.data(), settings.password.size());
    ++item.attempts;

    lock.lock();
    if (sent) {
      const std::string subject = item.mail.subject;
      const size_t images = item.mail.attachments.size();
      lock.unlock();
      wake_.notify_all();
      Log(LogLevel::Info, label, FormatStringUtf8(61103, images, subject.c_str()));
    } else if (permanent || item.attempts >= kMaxAttempts || stopping_ ||
               queue_.size() >= kMaxWaiting) {
      // A full queue has no room for a retry: newer mails filled it while
      // this one was out, and it is given up like one that failed for good.
      lock.unlock();
      wake_.notify_all();
      Log(LogLevel::Error, label, FormatStringUtf8(61106, error.c_str()));
    } else {
      const uint64_t delay = retryDelayMs_[item.attempts >= 2 ? 1 : 0];
      item.dueTick = TickMs() + delay;
      queue_.push_back(std::move(item));
      lock.unlock();
      wake_.notify_all();
      Log(LogLevel::Warn, label,
          FormatStringUtf8(61105, static_cast<unsigned long long>(delay / 60000), error.c_str()));
    }
    lock.lock();
  }
  lock.unlock();
  NetCleanup();
}

void MailSender::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cancel_ = true;
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  size_t left = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left = queue_.size();
    queue_.clear();
  }
  if (left) Log(LogLevel::Warn, "", FormatStringUtf8(61102, left));
}

}  // namespace rtsp
