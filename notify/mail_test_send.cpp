#include "notify/mail_test_send.h"

#include "foundation/mail_address.h"
#include "foundation/message_texts.h"
#include "foundation/tcp.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "notify/mail_error_hint.h"
#include "notify/smtp_session.h"

namespace rtsp {

MailMessage BuildTestMail(const MailSettings& settings, const SnapshotProvider& provider,
                          const std::atomic<bool>& cancel, int64_t nowUs) {
  MailMessage mail;
  mail.fromName = "Tollvane";
  mail.fromAddress = settings.from.empty() ? settings.user : settings.from;
  mail.recipients = SplitAddressList(settings.to);
  mail.subject = LoadStringUtf8(20114);
  const std::string server = settings.smtpHost + ":" + std::to_string(settings.smtpPort) +
                             (settings.startTls ? " (STARTTLS)" : " (SSL/TLS)");
  mail.body = LoadStringUtf8(20115);
  mail.body += FormatStringUtf8(20116, server.c_str());
  mail.body += FormatStringUtf8(20117, mail.fromAddress.c_str());
  mail.body += FormatStringUtf8(20118, WideToUtf8(ExpandTimePattern(L"%Y/%m/%d %H:%M:%S", nowUs)).c_str());
  if (settings.imageCount >= 1) {
    std::string message;
    if (provider) {
      MailAttachment picture;
      if (provider(settings.imageWidth, settings.imageHeight, picture, message, cancel)) {
        mail.attachments.push_back(std::move(picture));
      }
    } else {
      message = LoadStringUtf8(20119);
    }
    mail.body += FormatStringUtf8(20120, message.c_str());
  }
  mail.body += "\n-- \nTollvane\n";
  return mail;
}

MailTestSend::~MailTestSend() { CancelAndJoin(); }

bool MailTestSend::Start(const MailSettings& settings, SnapshotProvider provider,
                         std::function<void()> done) {
  if (thread_.joinable()) return false;
  cancel_.store(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = TestSendResult();
  }
  thread_ = std::thread(&MailTestSend::Run, this, settings, std::move(provider), std::move(done));
  return true;
}

void MailTestSend::Join() {
  if (thread_.joinable()) thread_.join();
}

void MailTestSend::CancelAndJoin() {
  cancel_.store(true);
  Join();
}

TestSendResult MailTestSend::Result() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

void MailTestSend::Run(MailSettings settings, SnapshotProvider provider, std::function<void()> done) {
  NetStartup();
  const MailMessage mail = BuildTestMail(settings, provider, cancel_, NowUs());
  bool ok = false;
  std::string error = "cancelled";
  if (!cancel_.load()) {
    error.clear();
    // No log callback: the test's SMTP dialogue stays out of the program log.
    ok = delivery_ ? delivery_(settings.ToSmtpSettings(), mail, &cancel_, error)
                   : SendMail(settings.ToSmtpSettings(), mail, &cancel_, error, nullptr);
  }
  TestSendResult result;
  result.ok = ok;
  if (ok) {
    const std::string attached = mail.attachments.empty() ? "" : LoadStringUtf8(20122);
    result.text = FormatStringUtf8(20121, attached.c_str());
  } else {
    result.text = FormatStringUtf8(20123, MailErrorHint(error).c_str());
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = std::move(result);
  }
  NetCleanup();
  if (done) done();
}

}  // namespace rtsp
