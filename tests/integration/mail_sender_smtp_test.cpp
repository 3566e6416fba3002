// The mail queue delivering through SendMail to aiosmtpd over STARTTLS with
// AUTH: mails arrive whole, a 451 is tried again, a 550 is not; a retry after
// a connection lost at the end of the data is the same message again.
#include <gtest/gtest.h>

#include <poll.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "foundation/text.h"
#include "notify/mail_sender.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/smtp_peer.h"

namespace {

using testutil::MailPki;
using testutil::ScriptPeer;

class Lines {
 public:
  rtsp::LogCallback Bind() {
    return [this](rtsp::LogLevel level, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(text);
      changed_.notify_all();
    };
  }
  bool WaitFor(const std::string& text, int count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return CountLocked(text) >= count; });
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(text);
  }
  std::string All() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const std::string& l : lines_) out += l + "\n";
    return out;
  }

 private:
  int CountLocked(const std::string& text) const {
    int n = 0;
    for (const std::string& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

rtsp::MailMessage Mail(const std::string& subject, const std::string& to = "owner@example.com") {
  rtsp::MailMessage m;
  m.fromAddress = "camera@example.com";
  m.recipients = {to};
  m.subject = subject;
  m.body = "body of " + subject;
  m.attachments.push_back({subject + ".jpg", "image/jpeg", std::vector<uint8_t>(5000, 0x5A)});
  return m;
}

class MailSenderSmtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::HaveProgram("openssl")) GTEST_SKIP() << "openssl is needed";
    ASSERT_TRUE(MailPki::Get().ok) << MailPki::Get().error;
  }
  rtsp::SmtpSettings Settings(uint16_t port) {
    rtsp::SmtpSettings s;
    s.host = "localhost";
    s.port = port;
    s.security = 1;
    s.user = "u";
    s.password = "pw-not-in-any-log";
    s.timeoutSec = 10;
    return s;
  }
};

TEST_F(MailSenderSmtpTest, DeliversRetriesTemporaryAndGivesUpOnPermanent) {
  ScriptPeer server;
  ASSERT_TRUE(testutil::StartSmtpServer(server, "starttls",
                                        {"--auth", "both", "--user", "u", "--password", "pw-not-in-any-log",
                                         "--tempfail-data", "1", "--refuse-rcpt", "nobody@example.com"}));
  Lines log;
  rtsp::MailSender sender(log.Bind());
  sender.SetSettings(Settings(server.port()));
  sender.SetRetryDelaysForTesting(200, 400);
  sender.Enqueue(Mail("first"), "Front");   // meets the one 451, then goes through
  sender.Enqueue(Mail("second"), "Back");
  sender.Enqueue(Mail("refused", "nobody@example.com"), "Side");
  ASSERT_TRUE(log.WaitFor("Mail sent (1 image(s)): first")) << log.All();
  ASSERT_TRUE(log.WaitFor("Mail sent (1 image(s)): second")) << log.All();
  ASSERT_TRUE(log.WaitFor("Side: Mail could not be sent (gave up): RCPT TO:<nobody@example.com> -> 550"))
      << log.All();
  EXPECT_EQ(log.Count("Front: Mail could not be sent (retrying in 0 min): DATA -> 451"), 1);
  sender.Stop();

  // One connection per attempt: first twice, second once, refused once.
  EXPECT_EQ(server.Count("tls=True"), 4);
  EXPECT_EQ(server.Count("MESSAGE "), 2);
  EXPECT_EQ(log.Count("pw-not-in-any-log"), 0);
  EXPECT_EQ(log.Count("mail(s) were not sent"), 0);
  for (int n = 1; n <= 2; ++n) {
    testutil::ParsedMail parsed;
    std::string error;
    ASSERT_TRUE(testutil::ParseMail(server.dir().File(std::to_string(n) + ".eml"), parsed, error)) << error;
    ASSERT_EQ(parsed.attachments.size(), 1u);
    EXPECT_EQ(parsed.attachments[0].data, std::vector<uint8_t>(5000, 0x5A));
    EXPECT_EQ(parsed.body, "body of " + parsed.subject);
  }
}

// The server takes the message and loses the connection before its reply:
// the mail is sent again, and both copies carry one Message-ID and one Date,
// so the receiver can tell it is one mail.
TEST_F(MailSenderSmtpTest, ARetryIsTheSameMessageAgain) {
  ScriptPeer server;
  ASSERT_TRUE(server.Start("smtp_raw_server.py", {"--scenario", "drop-after-data", "--cert", MailPki::Get().good.cert,
                                                  "--key", MailPki::Get().good.key}));
  Lines log;
  rtsp::MailSender sender(log.Bind());
  sender.SetSettings(Settings(server.port()));
  sender.SetRetryDelaysForTesting(1100, 1100);  // the Date has whole seconds
  sender.Enqueue(Mail("once"), "Front");
  sender.Enqueue(Mail("other"), "Back");
  ASSERT_TRUE(log.WaitFor("Mail sent (1 image(s)): once")) << log.All() << server.Log();
  ASSERT_TRUE(log.WaitFor("Mail sent (1 image(s)): other")) << log.All() << server.Log();
  sender.Stop();
  EXPECT_EQ(log.Count("Front: Mail could not be sent (retrying in 0 min): Connection closed by the SMTP server"), 1)
      << log.All();

  auto values = [&](const std::string& header) {
    std::vector<std::string> out;
    for (const std::string& line : rtsp::Split(server.Log(), '\n')) {
      if (line.rfind("C: " + header, 0) == 0) out.push_back(line);
    }
    return out;
  };
  const std::vector<std::string> ids = values("Message-ID: ");
  const std::vector<std::string> dates = values("Date: ");
  ASSERT_EQ(ids.size(), 3u) << server.Log();  // once, other, once again
  ASSERT_EQ(dates.size(), 3u);
  EXPECT_EQ(server.Count("dropped before the reply"), 1);
  EXPECT_EQ(ids[2], ids[0]);
  EXPECT_EQ(dates[2], dates[0]);
  EXPECT_NE(ids[1], ids[0]);
}

// The server hangs with the first mail's connection while 99 more are queued,
// then goes down: every mail fails, and the queue never holds more than its
// 20 (a failed mail with no room left is given up, not put back as a 21st).
TEST_F(MailSenderSmtpTest, HundredMailsWithTheServerDown) {
  auto listener = std::make_unique<testutil::LoopbackListener>("127.0.0.1");
  Lines log;
  rtsp::MailSender sender(log.Bind());
  sender.SetSettings(Settings(listener->port));
  sender.SetRetryDelaysForTesting(3600000, 3600000);
  sender.Enqueue(Mail("m0"), "Front");
  // The first connection waits in the listener's backlog for a greeting.
  pollfd pending{listener->fd, POLLIN, 0};
  ASSERT_EQ(poll(&pending, 1, 30000), 1);
  for (int i = 1; i < 100; ++i) sender.Enqueue(Mail("m" + std::to_string(i)), "Front");
  listener.reset();  // down: the waiting connection is reset, new ones refused
  // m0 fails, then each of the 20 waiting mails is tried once.
  ASSERT_TRUE(log.WaitFor("retrying in 60 min", 20)) << log.All();
  sender.Stop();
  EXPECT_EQ(log.Count("Too many mails are waiting"), 79);
  EXPECT_EQ(log.Count("Mail could not be sent (gave up)"), 1) << log.All();
  EXPECT_EQ(log.Count("retrying in"), 20);
  EXPECT_EQ(log.Count("20 mail(s) were not sent because the program is stopping"), 1) << log.All();
  EXPECT_EQ(log.Count("Mail sent"), 0);
}

}  // namespace
