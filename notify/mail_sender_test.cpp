#include "notify/mail_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/time_utils.h"

namespace rtsp {
namespace {

using namespace std::chrono_literals;

// The stand-in for SendMail: records every attempt and answers as told.
class FakeDelivery {
 public:
  enum class Outcome { Sent, Temporary, Permanent, WaitForCancel, WaitForRelease, ReleaseThenTemporary };
  struct Attempt {
    std::string subject;
    std::string host;
    uint64_t tick;
    std::string messageId;
    int64_t dateUs;
  };

  MailSender::Delivery Bind() {
    return [this](const SmtpSettings& s, const MailMessage& m, const std::atomic<bool>* cancel,
                  std::string& error, const LogCallback& log, bool* permanent) {
      Outcome outcome;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        attempts_.push_back({m.subject, s.host, TickMs(), m.messageId, m.dateUs});
        auto it = outcomes_.find(m.subject);
        outcome = it == outcomes_.end() ? Outcome::Sent : it->second;
        changed_.notify_all();
        if (outcome == Outcome::WaitForRelease || outcome == Outcome::ReleaseThenTemporary) {
          changed_.wait(lock, [&] { return released_; });
          outcome = outcome == Outcome::WaitForRelease ? Outcome::Sent : Outcome::Temporary;
        }
      }
      log(LogLevel::Debug, "SMTP C: EHLO");
      switch (outcome) {
        case Outcome::Sent:
          return true;
        case Outcome::Temporary:
          error = "451 try later";
          return false;
        case Outcome::Permanent:
          error = "550 no such user";
          *permanent = true;
          return false;
        default:
          while (!cancel->load()) std::this_thread::sleep_for(5ms);
          error = "Cancelled";
          return false;
      }
    };
  }
  void Set(const std::string& subject, Outcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    outcomes_[subject] = outcome;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool WaitForAttempts(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return attempts_.size() >= count; });
  }
  std::vector<Attempt> Attempts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return attempts_;
  }
  std::vector<std::string> Subjects() {
    std::vector<std::string> out;
    for (const Attempt& a : Attempts()) out.push_back(a.subject);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Attempt> attempts_;
  std::map<std::string, Outcome> outcomes_;
  bool released_ = false;
};

class LogLines {
 public:
  LogCallback Bind() {
    return [this](LogLevel level, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({level, text});
      changed_.notify_all();
    };
  }
  // Waits until a line holding text has been logged (at the given level).
  bool WaitFor(LogLevel level, const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return CountLocked(level, text) > 0; });
  }
  int Count(LogLevel level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(level, text);
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }

 private:
  int CountLocked(LogLevel level, const std::string& text) const {
    int n = 0;
    for (const auto& [l, t] : lines_) {
      if (l == level && t.find(text) != std::string::npos) ++n;
    }
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<LogLevel, std::string>> lines_;
};

MailMessage Mail(const std::string& subject, size_t images = 0) {
  MailMessage m;
  m.subject = subject;
  m.attachments.resize(images);
  return m;
}

TEST(MailSender, WithoutMailsStopDoesNothingVisible) {
  LogLines log;
  {
    MailSender sender(log.Bind());
    sender.Stop();
    sender.Enqueue(Mail("late"), "cam");  // after Stop: ignored
    sender.Stop();
  }
  EXPECT_EQ(log.Size(), 0u);
}

TEST(MailSender, SendsInOrderWithTheLabelOnEveryLine) {
  LogLines log;
  FakeDelivery fake;
  MailSender sender(log.Bind());
  sender.SetDeliveryForTesting(fake.Bind());
  sender.Enqueue(Mail("first", 2), "Front");
  sender.Enqueue(Mail("second"), "Back");
  ASSERT_TRUE(log.WaitFor(LogLevel::Info, "Back: Mail sent (0 image(s)): second"));
  EXPECT_EQ(log.Count(LogLevel::Info, "Front: Mail sent (2 image(s)): first"), 1);
  // The transcript arrives at its own level with the mail's label.
  EXPECT_EQ(log.Count(LogLevel::Debug, "Front: SMTP C: EHLO"), 1);
  EXPECT_EQ(fake.Subjects(), (std::vector<std::string>{"first", "second"}));
}

TEST(MailSender, DropsTheOldestWaitingMailBeyondTwenty) {
  LogLines log;
  FakeDelivery fake;
  fake.Set("m0", FakeDelivery::Outcome::WaitForRelease);
  MailSender sender(log.Bind());
  sender.SetDeliveryForTesting(fake.Bind());
  sender.Enqueue(Mail("m0"), "cam0");
  ASSERT_TRUE(fake.WaitForAttempts(1));  // m0 is out of the queue, being sent
  for (int i = 1; i <= 22; ++i) sender.Enqueue(Mail("m" + std::to_string(i)), "cam" + std::to_string(i));
  EXPECT_EQ(log.Count(LogLevel::Warn, "Too many mails are waiting; the oldest one was dropped"), 2);
  EXPECT_EQ(log.Count(LogLevel::Warn, "cam21: Too many mails"), 1);
  EXPECT_EQ(log.Count(LogLevel::Warn, "cam22: Too many mails"), 1);
  fake.Release();
  ASSERT_TRUE(log.WaitFor(LogLevel::Info, "Mail sent (0 image(s)): m22"));
  std::vector<std::string> expected = {"m0"};
  for (int i = 3; i <= 22; ++i) expected.push_back("m" + std::to_string(i));
  EXPECT_EQ(fake.Subjects(), expected);
}

TEST(MailSender, RetriesTwiceWhileLaterMailsGoAhead) {
  LogLines log;
  FakeDelivery fake;
  // The first attempt is held until "fine" waits behind it; later ones fail
  // at once.
  fake.Set("down", FakeDelivery::Outcome::ReleaseThenTemporary);
  MailSender sender(log.Bind());
  sender.SetDeliveryForTesting(fake.Bind());
  sender.SetRetryDelaysForTesting(150, 300);
  sender.Enqueue(Mail("down"), "cam");
  ASSERT_TRUE(fake.WaitForAttempts(1));
  sender.Enqueue(Mail("fine"), "cam");
  fake.Release();
  ASSERT_TRUE(log.WaitFor(LogLevel::Error, "cam: Mail could not be sent (gave up): 451 try later"));

  const auto attempts = fake.Attempts();
  ASSERT_EQ(attempts.size(), 4u);
  EXPECT_EQ(attempts[0].subject, "down");
  EXPECT_EQ(attempts[1].subject, "fine");  // due at once, not held back by the retry
  EXPECT_EQ(attempts[2].subject, "down");
  EXPECT_EQ(attempts[3].subject, "down");
  // Every attempt of a mail carries its one Message-ID and Date.
  EXPECT_FALSE(attempts[0].messageId.empty());
  EXPECT_NE(attempts[0].dateUs, 0);
  for (size_t i : {2, 3}) {
    EXPECT_EQ(attempts[i].messageId, attempts[0].messageId);
    EXPECT_EQ(attempts[i].dateUs, attempts[0].dateUs);
  }
  EXPECT_NE(attempts[1].messageId, attempts[0].messageId);
  EXPECT_GE(attempts[2].tick - attempts[0].tick, 150u);
  EXPECT_GE(attempts[3].tick - attempts[2].tick, 300u);
  EXPECT_EQ(log.Count(LogLevel::Warn, "cam: Mail could not be sent (retrying in "), 2);
  EXPECT_EQ(log.Count(LogLevel::Info, "Mail sent (0 image(s)): fine"), 1);
}

TEST(MailSender, AFailedMailNeverMakesTheQueueHoldMoreThanItsLimit) {
  LogLines log;
  FakeDelivery fake;
  // The server is down: every attempt fails. The first one is held until
  // 99 more mails have filled the queue behind it.
  fake.Set("m0", FakeDelivery::Outcome::ReleaseThenTemporary);
  for (int i = 1; i < 100; ++i) fake.Set("m" + std::to_string(i), FakeDelivery::Outcome::Temporary);
  MailSender sender(log.Bind());
  sender.SetDeliveryForTesting(fake.Bind());
  sender.SetRetryDelaysForTesting(3600000, 3600000);
  sender.Enqueue(Mail("m0"), "cam");
  ASSERT_TRUE(fake.WaitForAttempts(1));
  for (int i = 1; i < 100; ++i) sender.Enqueue(Mail("m" + std::to_string(i)), "cam");
  fake.Release();
  // The 20 waiting mails are each tried once and wait for their retry.
  ASSERT_TRUE(fake.WaitForAttempts(21));
  for (int i = 0; i < 200 && log.Count(LogLevel::Warn, "retrying in") < 20; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  sender.Stop();

  EXPECT_EQ(log.Count(LogLevel::Warn, "retrying in"), 20);
  EXPECT_EQ(log.Count(LogLevel::Warn, "Too many mails are waiting"), 79);
  EXPECT_EQ(log.Count(LogLevel::Error, "cam: Mail could not be sent (gave up): 451 try later"), 1);
  EXPECT_EQ(log.Count(LogLevel::Warn, "20 mail(s) were not sent because the program is stopping"), 1);
  EXPECT_EQ(fake.Attempts().size(), 21u);
}

TEST(MailSender, PermanentRefusalIsNotRetried) {
  LogLines log;
  FakeDelivery fake;
  fake.Set("refused", FakeDelivery::Outcome::Permanent);
  MailSender sender(log.Bind());
  sender.SetDeliveryForTesting(fake.Bind());
  sender.SetRetryDelaysForTesting(1, 1);
  sender.Enqueue(Mail("refused"), "cam");
  sender.Enqueue(Mail("after"), "cam");
  ASSERT_TRUE(log.WaitFor(LogLevel::Info, "after"));
  EXPECT_EQ(log.Count(LogLevel::Error, "cam: Mail could not be sent (gave up): 550 no such user"), 1);
  EXPECT_EQ(log.Count(LogLevel::Warn, "retrying"), 0);
  EXPECT_EQ(fake.Subjects(), (std::vector<std::string>{"refused", "after"}));
}

TEST(MailSender, NewSettingsTakeEffectFromTheNextAttempt) {
  LogLines log;
  FakeDelivery fake;
  fake.Set("m", FakeDelivery::Outcome::WaitForRelease);
  MailSender sender(log.Bind());
  sender.SetDeliveryForTesting(fake.Bind());
  SmtpSettings settings;
  settings.host = "old.example.com";
  sender.SetSettings(settings);
  sender.Enqueue(Mail("m"), "cam");
  ASSERT_TRUE(fake.WaitForAttempts(1));
  settings.host = "new.example.com";
  sender.SetSettings(settings);  // not blocked by the delivery under way
  sender.Enqueue(Mail("n"), "cam");
  fake.Release();
  ASSERT_TRUE(log.WaitFor(LogLevel::Info, "): n"));
  const auto attempts = fake.Attempts();
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].host, "old.example.com");
  EXPECT_EQ(attempts[1].host, "new.example.com");
}

TEST(MailSender, StopCancelsTheDeliveryAndCountsTheRest) {
  LogLines log;
  FakeDelivery fake;
  fake.Set("slow", FakeDelivery::Outcome::WaitForCancel);
  MailSender sender(log.Bind());
  sender.SetDeliveryForTesting(fake.Bind());
  sender.Enqueue(Mail("slow"), "cam");
  ASSERT_TRUE(fake.WaitForAttempts(1));
  sender.Enqueue(Mail("w1"), "cam");
  sender.Enqueue(Mail("w2"), "cam");
  sender.Stop();
  EXPECT_EQ(log.Count(LogLevel::Error, "cam: Mail could not be sent (gave up): Cancelled"), 1);
  EXPECT_EQ(log.Count(LogLevel::Warn, "2 mail(s) were not sent because the program is stopping"), 1);
  sender.Enqueue(Mail("late"), "cam");
  const size_t lines = log.Size();
  sender.Stop();
  EXPECT_EQ(log.Size(), lines);
  EXPECT_EQ(fake.Subjects(), std::vector<std::string>{"slow"});
}

TEST(MailSender, ManyEnqueuersAtOnce) {
  LogLines log;
  FakeDelivery fake;
  MailSender sender(log.Bind());
  sender.SetDeliveryForTesting(fake.Bind());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        sender.Enqueue(Mail("t" + std::to_string(t) + "-" + std::to_string(i)), "cam" + std::to_string(t));
        SmtpSettings s;
        s.host = "h" + std::to_string(i);
        sender.SetSettings(s);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each mail is either sent or dropped as the oldest of 21; none twice.
  const int dropped = log.Count(LogLevel::Warn, "Too many mails");
  ASSERT_TRUE(fake.WaitForAttempts(static_cast<size_t>(40 - dropped)));
  sender.Stop();
  auto subjects = fake.Subjects();
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(std::unique(subjects.begin(), subjects.end()), subjects.end());
  EXPECT_EQ(subjects.size(), static_cast<size_t>(40 - dropped));
}

}  // namespace
}  // namespace rtsp
