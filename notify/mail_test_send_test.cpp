#include "notify/mail_test_send.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "foundation/message_texts.h"
#include "foundation/time_utils.h"

namespace rtsp {
namespace {

MailSettings Settings() {
  MailSettings s;
  s.enabled = true;
  s.smtpHost = "smtp.example.org";
  s.smtpPort = 587;
  s.startTls = true;
  s.user = "cam@example.org";
  s.password = "secret";
  s.to = "a@example.org; b@example.org";
  s.imageWidth = 1280;
  s.imageHeight = 720;
  return s;
}

SnapshotProvider Picture(bool ok) {
  return [ok](int32_t w, int32_t h, MailAttachment& picture, std::string& message, const std::atomic<bool>&) {
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    if (ok) picture = {"Front_test.jpg", "image/jpeg", {0xFF, 0xD8, 0xFF, 0xD9}};
    message = ok ? "Current view of Front (1280x720)" : "No image attached: no video was received from Front";
    return ok;
  };
}

// Waits for the worker's done callback, then joins.
struct DoneFlag {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::function<void()> Callback() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      cv.notify_all();
    };
  }
  bool Wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; });
  }
};

TEST(TestMail, BodyAndPicture) {
  std::atomic<bool> cancel{false};
  const int64_t now = 1790000000LL * 1000000;
  MailMessage mail = BuildTestMail(Settings(), Picture(true), cancel, now);
  EXPECT_EQ(mail.fromName, "Tollvane");
  EXPECT_EQ(mail.fromAddress, "cam@example.org");
  EXPECT_EQ(mail.recipients, (std::vector<std::string>{"a@example.org", "b@example.org"}));
  EXPECT_EQ(mail.subject, LoadStringUtf8(20114));
  EXPECT_NE(mail.body.find(FormatStringUtf8(20116, "smtp.example.org:587 (STARTTLS)")), std::string::npos);
  EXPECT_NE(mail.body.find(FormatStringUtf8(20120, "Current view of Front (1280x720)")), std::string::npos);
  EXPECT_EQ(mail.body.substr(mail.body.size() - 14), "\n-- \nTollvane\n");
  ASSERT_EQ(mail.attachments.size(), 1u);
  EXPECT_EQ(mail.attachments[0].fileName, "Front_test.jpg");

  // A failed picture: the mail goes without it and says why.
  mail = BuildTestMail(Settings(), Picture(false), cancel, now);
  EXPECT_TRUE(mail.attachments.empty());
  EXPECT_NE(mail.body.find("no video was received from Front"), std::string::npos);
  // No camera recording: no provider.
  mail = BuildTestMail(Settings(), nullptr, cancel, now);
  EXPECT_NE(mail.body.find(FormatStringUtf8(20120, LoadStringUtf8(20119).c_str())), std::string::npos);
  // No images wanted: no picture asked for and no "Image:" line.
  MailSettings none = Settings();
  none.imageCount = 0;
  none.from = "alerts@example.org";
  none.startTls = false;
  none.smtpPort = 465;
  SnapshotProvider never = [](int32_t, int32_t, MailAttachment&, std::string&, const std::atomic<bool>&) {
    ADD_FAILURE() << "picture asked for";
    return false;
  };
  mail = BuildTestMail(none, never, cancel, now);
  EXPECT_EQ(mail.fromAddress, "alerts@example.org");
  EXPECT_EQ(mail.body.find(FormatStringUtf8(20120, "").substr(0, 6)), std::string::npos);
  EXPECT_NE(mail.body.find("smtp.example.org:465 (SSL/TLS)"), std::string::npos);
}

TEST(TestMail, ResultTexts) {
  const struct {
    const char* what;
    bool picture;
    bool sent;
    std::string expected;
  } cases[] = {
      {"sent with picture", true, true, FormatStringUtf8(20121, LoadStringUtf8(20122).c_str())},
      {"sent without", false, true, FormatStringUtf8(20121, "")},
      {"refused", true, false,
       FormatStringUtf8(20123, (LoadStringUtf8(20101) + "\n\nAUTH PLAIN (credentials) -> 535 bad").c_str())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MailTestSend test;
    bool delivered = false;
    test.SetDeliveryForTesting([&](const SmtpSettings& smtp, const MailMessage& mail, const std::atomic<bool>*,
                                   std::string& error) {
      delivered = true;
      EXPECT_EQ(smtp.password, "secret");
      EXPECT_EQ(mail.attachments.size(), c.picture ? 1u : 0u);
      if (!c.sent) error = "AUTH PLAIN (credentials) -> 535 bad";
      return c.sent;
    });
    DoneFlag done;
    ASSERT_TRUE(test.Start(Settings(), Picture(c.picture), done.Callback()));
    EXPECT_FALSE(test.Start(Settings(), nullptr, nullptr)) << "one test at a time";
    ASSERT_TRUE(done.Wait(5000));
    test.Join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(test.Result().ok, c.sent);
    EXPECT_EQ(test.Result().text, c.expected);
    EXPECT_FALSE(test.Joinable());
  }
}

TEST(TestMail, CancelEndsAWaitingTestWithinASecond) {
  // The provider waits for a camera that sends nothing, as long as it may.
  MailTestSend test;
  bool delivered = false;
  test.SetDeliveryForTesting([&](auto&&...) {
    delivered = true;
    return true;
  });
  SnapshotProvider slow = [](int32_t, int32_t, MailAttachment&, std::string& message,
                             const std::atomic<bool>& cancel) {
    const uint64_t start = TickMs();
    while (!cancel.load() && TickMs() - start < 6000) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    message = "no video";
    return false;
  };
  DoneFlag done;
  ASSERT_TRUE(test.Start(Settings(), slow, done.Callback()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uint64_t start = TickMs();
  test.CancelAndJoin();
  EXPECT_LT(TickMs() - start, 1000u);
  EXPECT_TRUE(done.Wait(0));
  EXPECT_FALSE(delivered) << "a cancelled test sends nothing";
  EXPECT_FALSE(test.Result().ok);
  EXPECT_EQ(test.Result().text, FormatStringUtf8(20123, "cancelled"));
}

}  // namespace
}  // namespace rtsp
