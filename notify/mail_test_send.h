// The mail dialog's test send: one worker thread that builds a test mail
// (optionally with the current picture of a camera), sends it with SendMail
// and keeps a finished, localised result text. No windows: the dialog polls
// or is told through the done callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/settings.h"
#include "notify/mime_message.h"

namespace rtsp {

// (width, height, picture out, message out, cancel) -> whether a picture was
// made. Runs on the test worker; must see cancel within about 100 ms.
using SnapshotProvider = std::function<bool(int32_t width, int32_t height, MailAttachment& picture,
                                            std::string& message, const std::atomic<bool>& cancel)>;

// The test mail of these settings; the provider is asked for a picture when
// the settings want images at all.
MailMessage BuildTestMail(const MailSettings& settings, const SnapshotProvider& provider,
                          const std::atomic<bool>& cancel, int64_t nowUs);

struct TestSendResult {
  bool ok = false;
  std::string text;  // 20121 on success, 20123 with the hinted error otherwise
};

class MailTestSend {
 public:
  using Delivery = std::function<bool(const SmtpSettings&, const MailMessage&,
                                      const std::atomic<bool>* cancel, std::string& error)>;

  MailTestSend() = default;
  // Cancels and joins a test still running.
  ~MailTestSend();
  MailTestSend(const MailTestSend&) = delete;
  MailTestSend& operator=(const MailTestSend&) = delete;

  // Starts a test unless one exists that was not joined yet (false then).
  // done runs on the worker as its last step, after the result is stored.
  bool Start(const MailSettings& settings, SnapshotProvider provider, std::function<void()> done);
  // A worker exists (running, or ended and not yet joined).
  bool Joinable() const { return thread_.joinable(); }
  // Joins an ended worker; the result is then final.
  void Join();
  // Asks a running test to give up, then joins it.
  void CancelAndJoin();
  TestSendResult Result() const;

  void SetDeliveryForTesting(Delivery delivery) { delivery_ = std::move(delivery); }

 private:
  void Run(MailSettings settings, SnapshotProvider provider, std::function<void()> done);

  std::thread thread_;
  std::atomic<bool> cancel_{false};
  mutable std::mutex mutex_;
  TestSendResult result_;
  Delivery delivery_;
};

}  // namespace rtsp
