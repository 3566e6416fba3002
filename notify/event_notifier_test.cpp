// The event notifier's two threads against the loopback ONVIF camera: events
// become mails with pictures from a history fed like a recorder feeds it;
// initial events, failing cameras and stops. Also run in the race-checking build.
#include "notify/event_notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/message_texts.h"
#include "foundation/time_utils.h"
#include "tests/support/onvif_test_server.h"
#include "tests/support/test_media.h"

namespace rtsp {
namespace {

using testutil::OnvifReply;
using testutil::OnvifRequest;
using testutil::OnvifTestServer;

// Plays a test stream into a history in real time, stamped with the wall
// clock, as the recorder's thread does for a live camera.
class VideoFeeder {
 public:
  explicit VideoFeeder(std::shared_ptr<FrameHistory> history) : history_(std::move(history)) {
    testutil::EncodeSpec spec;
    spec.seconds = 2.0;
    testutil::Bytes stream;
    std::string error;
    EXPECT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
    for (const auto& unit : testutil::SplitAccessUnits(spec.codec, stream)) {
      units_.push_back({testutil::JoinAnnexB(unit.nals), unit.keyFrame});
    }
    EXPECT_FALSE(units_.empty());
  }
  ~VideoFeeder() { Stop(); }

  void Start() {
    thread_ = std::thread([this] {
      StreamInfo info;
      info.videoCodec = 1;
      history_->OnStreamStart(info);
      for (size_t i = 0; !stop_; i = (i + 1) % units_.size()) {
        history_->OnVideo(units_[i].first.data(), units_[i].first.size(), units_[i].second, false, NowUs());
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
      history_->OnStreamEnd();
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<FrameHistory> history_;
  std::vector<std::pair<testutil::Bytes, bool>> units_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The mail sender's delivery replaced by a box the test reads.
struct MailBox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<MailMessage> mails;
  std::vector<std::string> log;

  std::shared_ptr<MailSender> MakeSender() {
    auto sender = std::make_shared<MailSender>(nullptr);
    sender->SetDeliveryForTesting([this](const SmtpSettings&, const MailMessage& mail, const std::atomic<bool>*,
                                         std::string&, const LogCallback&, bool*) {
      std::lock_guard<std::mutex> lock(mutex);
      mails.push_back(mail);
      arrived.notify_all();
      return true;
    });
    return sender;
  }
  LogCallback Logger() {
    return [this](LogLevel level, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      log.push_back(std::to_string(static_cast<int>(level)) + " " + text);
    };
  }
  bool WaitForMails(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return mails.size() >= count; });
  }
  size_t MailCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return mails.size();
  }
  int LogLinesWith(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const std::string& line : log) n += line.find(part) != std::string::npos;
    return n;
  }
};

CameraConfig CameraFor(const OnvifTestServer& server, const std::wstring& name = L"Gate") {
  CameraConfig camera;
  camera.name = name;
  camera.url = "rtsp://admin:pass%20word%26%3C1%3E@127.0.0.1:8554/live";
  camera.onvifPort = server.port();
  return camera;
}

NotifySettings FastSettings() {
  NotifySettings settings;
  settings.imageCount = 3;
  settings.imageSpacingMs = 400;
  settings.maxWaitMs = 3000;
  settings.width = 160;
  settings.height = 120;
  settings.intervalSec = 0;
  settings.fromAddress = "cam@example.com";
  settings.recipients = {"me@example.com"};
  return settings;
}

// The camera's clock now, as its notifications carry it, in milliseconds.
std::string CameraUtc(int64_t offsetSec) {
  const int64_t us = NowUs() + offsetSec * 1000000;
  const time_t seconds = static_cast<time_t>(us / 1000000);
  tm fields{};
  gmtime_r(&seconds, &fields);
  char text[40];
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &fields);
  char fraction[8];
  snprintf(fraction, sizeof(fraction), ".%03dZ", static_cast<int>(us / 1000 % 1000));
  return std::string(text) + fraction;
}

template <typename Predicate>
bool WaitUntil(Predicate predicate, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return predicate();
}

const char* kMotionTopic = "tns1:RuleEngine/CellMotionDetector/Motion";

TEST(EventNotifier, InitialEventIgnoredThenAnEventBecomesAMailWithPicturesAtItsTimes) {
  OnvifTestServer server({.clockOffsetSec = 600});  // camera clock 10 min fast
  MailBox box;
  auto sender = box.MakeSender();
  NotifySettings settings = FastSettings();
  EventNotifier notifier(CameraFor(server, L"50%s %n"), settings, sender, box.Logger());
  VideoFeeder feeder(notifier.GetFrameHistory());
  feeder.Start();

  // Already on when we subscribe: marked, never mailed.
  server.QueueNotification(kMotionTopic, {{"IsMotion", "true"}}, CameraUtc(600 - 30), "Initialized",
                           "MyMotionDetectorRule");
  notifier.Start();
  ASSERT_TRUE(WaitUntil([&] { return notifier.GetStatus().state == kNotifierListening; }, 5000));
  ASSERT_TRUE(WaitUntil([&] { return box.LogLinesWith("already in progress") == 1; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));  // past the first 3 s
  server.QueueNotification(kMotionTopic, {{"IsMotion", "false"}}, CameraUtc(600));
  server.QueueNotification("tns1:RuleEngine/PeopleDetector/People", {{"IsPeople", "true"}}, CameraUtc(600), "Changed",
                           "Rule1");
  ASSERT_TRUE(box.WaitForMails(1, 10000));
  const NotifierStatus status = notifier.GetStatus();
  notifier.Stop();

  EXPECT_EQ(status.detections, 1u);
  EXPECT_EQ(status.mailsStarted, 1u);
  EXPECT_EQ(status.lastEventKind, static_cast<int32_t>(EventKind::Person));
  EXPECT_EQ(status.lastEventName, "PeopleDetector/People (Rule1)");
  EXPECT_TRUE(status.lastError.empty()) << status.lastError;
  EXPECT_EQ(notifier.GetStatus().state, kNotifierStopped);
  // The camera's clock was corrected: the event is stamped within a second of now.
  EXPECT_NEAR(static_cast<double>(status.lastEventTimeUs), static_cast<double>(NowUs()), 3e6);

  ASSERT_EQ(box.MailCount(), 1u);
  const MailMessage& mail = box.mails[0];
  EXPECT_EQ(mail.fromAddress, "cam@example.com");
  EXPECT_EQ(mail.recipients, settings.recipients);
  EXPECT_EQ(mail.subject.rfind("[Tollvane] 50%s %n Person ", 0), 0u) << mail.subject;
  EXPECT_NE(mail.body.find("Camera: 50%s %n (127.0.0.1)\n"), std::string::npos) << mail.body;
  EXPECT_NE(mail.body.find("Details: PeopleDetector/People / Rule1\n"), std::string::npos) << mail.body;
  EXPECT_NE(mail.body.find("Images: 3 ("), std::string::npos) << mail.body;
  ASSERT_EQ(mail.attachments.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const MailAttachment& a = mail.attachments[i];
    EXPECT_EQ(a.contentType, "image/jpeg");
    EXPECT_EQ(a.fileName.rfind("50%s %n_", 0), 0u) << a.fileName;
    EXPECT_TRUE(a.fileName.ends_with("_" + std::to_string(i + 1) + ".jpg")) << a.fileName;
    ASSERT_GT(a.data.size(), 4u);
    EXPECT_EQ(a.data[0], 0xFF);
    EXPECT_EQ(a.data[1], 0xD8);
  }
  EXPECT_TRUE(server.Problems().empty()) << server.Problems()[0];
  EXPECT_EQ(server.CountOf("Unsubscribe"), 1);
  EXPECT_EQ(server.CountOf("Renew"), 0) << "a camera that grants a minute is renewed within seconds";
}

TEST(EventNotifier, WithoutVideoTheMailStillGoesOutAndSaysWhy) {
  OnvifTestServer server({});
  MailBox box;
  NotifySettings settings = FastSettings();
  settings.imageCount = 2;
  settings.maxWaitMs = 0;
  EventNotifier notifier(CameraFor(server), settings, box.MakeSender(), box.Logger());
  notifier.Start();
  ASSERT_TRUE(WaitUntil([&] { return notifier.GetStatus().state == kNotifierListening; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  server.QueueNotification("tns1:VideoSource/MotionAlarm", {{"State", "true"}}, CameraUtc(0));
  ASSERT_TRUE(box.WaitForMails(1, 8000));
  notifier.Stop();
  EXPECT_TRUE(box.mails[0].attachments.empty());
  EXPECT_NE(box.mails[0].body.find("Images: none (" + LoadStringUtf8(61019) + ")\n"), std::string::npos)
      << box.mails[0].body;
  EXPECT_EQ(box.LogLinesWith(FormatStringUtf8(61098, LoadStringUtf8(61099).c_str())), 1);
}

TEST(EventNotifier, StopWhileAMailWaitsForVideoSendsNothingAndReturnsPromptly) {
  OnvifTestServer server({});
  MailBox box;
  NotifySettings settings = FastSettings();
  settings.maxWaitMs = 60000;
  EventNotifier notifier(CameraFor(server), settings, box.MakeSender(), box.Logger());
  notifier.Start();
  ASSERT_TRUE(WaitUntil([&] { return notifier.GetStatus().state == kNotifierListening; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  server.QueueNotification(kMotionTopic, {{"IsMotion", "true"}}, CameraUtc(0));
  ASSERT_TRUE(WaitUntil([&] { return notifier.GetStatus().mailsStarted == 1; }, 5000));
  const auto before = std::chrono::steady_clock::now();
  notifier.Stop();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, std::chrono::seconds(4)) << "the mail thread or a pull did not end";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(box.MailCount(), 0u);
}

// A stop while the camera has not yet taken up the pull it was sent (its
// server busy): the pull is given up and the subscription ended at once, and
// the camera, reading the pull only after that, counts it as abandoned, not
// as a pull on an ended subscription.
TEST(EventNotifier, StopBeforeTheCameraTakesUpAPullEndsTheSubscriptionOnce) {
  OnvifTestServer server({});
  server.SetHook([](const OnvifRequest& request, OnvifReply&) {
    if (request.operation == "PullMessages") std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return false;
  });
  MailBox box;
  EventNotifier notifier(CameraFor(server), FastSettings(), box.MakeSender(), box.Logger());
  notifier.Start();
  ASSERT_TRUE(WaitUntil([&] { return server.CountOf("PullMessages") == 1; }, 5000));
  notifier.Stop();
  // The notifier has sent all it will; once the camera has taken up all of
  // it (the held pull too), what it counted is final.
  ASSERT_TRUE(WaitUntil([&] { return server.Idle(); }, 5000)) << "the camera never took up what was sent";
  EXPECT_EQ(server.CountOf("Unsubscribe"), 1);
  EXPECT_EQ(server.CountOf("PullMessages"), 1);
  EXPECT_TRUE(server.Problems().empty()) << server.Problems()[0];
}

TEST(EventNotifier, ARejectingCameraIsRetriedAfterABackOffAndLoggedOnce) {
  OnvifTestServer server({});
  server.SetHook([](const OnvifRequest& request, OnvifReply& reply) {
    if (request.operation != "CreatePullPointSubscription") return false;
    reply.status = 500;
    reply.body = "<html>no</html>";
    return true;
  });
  MailBox box;
  EventNotifier notifier(CameraFor(server), FastSettings(), box.MakeSender(), box.Logger());
  notifier.Start();
  ASSERT_TRUE(WaitUntil([&] { return notifier.GetStatus().state == kNotifierOnvifError; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(server.CountOf("CreatePullPointSubscription"), 1) << "no waiting between attempts";
  const NotifierStatus status = notifier.GetStatus();
  EXPECT_EQ(status.lastError.rfind("ONVIF subscription failed: ", 0), 0u) << status.lastError;
  const auto before = std::chrono::steady_clock::now();
  notifier.Stop();  // ends the 5 s back-off at once
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_EQ(box.LogLinesWith("ONVIF subscription failed: "), 1);
  EXPECT_EQ(notifier.GetStatus().lastError, status.lastError);  // kept after stop
}

// A camera that faults every pull: each subscription is ended on the camera
// before the next is made, the attempts back off as failed subscriptions do
// (times here a hundredth of the real ones), and the warning is logged once.
// Once a subscription has run long enough to count as working, the next
// failure is logged again.
TEST(EventNotifier, APullThatAlwaysFaultsBacksOffAndUnsubscribesEach) {
  OnvifTestServer server({});
  std::mutex mutex;
  std::vector<uint64_t> subscribedAt;
  std::atomic<bool> faulting{true};
  std::atomic<int> healthyPulls{0};
  server.SetHook([&](const OnvifRequest& request, OnvifReply& reply) {
    if (request.operation == "CreatePullPointSubscription") {
      std::lock_guard<std::mutex> lock(mutex);
      subscribedAt.push_back(TickMs());
      return false;
    }
    if (request.operation != "PullMessages") return false;
    if (!faulting) {
      ++healthyPulls;
      return false;
    }
    reply.status = 500;
    reply.body = server.Fixture("Fault", "hikvision-2.xml");
    return true;
  });
  MailBox box;
  EventNotifier notifier(CameraFor(server), FastSettings(), box.MakeSender(), box.Logger());
  const NotifierRetryTimes times{.firstBackoffMs = 50, .longestBackoffMs = 600, .pullPauseMs = 20, .workingMs = 600};
  notifier.SetRetryTimesForTesting(times);
  notifier.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // five minutes at that scale
  faulting = false;
  ASSERT_TRUE(WaitUntil([&] { return healthyPulls > 0; }, 5000));
  const int creates = server.CountOf("CreatePullPointSubscription");
  EXPECT_EQ(server.CountOf("Unsubscribe"), creates - 1) << "a faulting subscription was left on the camera";
  {
    std::lock_guard<std::mutex> lock(mutex);
    // 50, 100, 200, 400, 600, 600 ms apart at least: at most 8 in the 3 s.
    EXPECT_LE(creates, 9);
    EXPECT_GE(creates, 4);
    int64_t backoff = times.firstBackoffMs;
    for (size_t i = 1; i < subscribedAt.size(); ++i) {
      ASSERT_GE(subscribedAt[i] - subscribedAt[i - 1], static_cast<uint64_t>(backoff)) << "attempt " << i;
      backoff = std::min(backoff * 2, times.longestBackoffMs);
    }
  }
  EXPECT_EQ(box.LogLinesWith("ONVIF pull failed: PullMessages: HTTP 500"), 1);
  EXPECT_EQ(box.LogLinesWith("ONVIF events subscribed"), 1);

  // Healed for longer than it takes to count as working, then failing again:
  // logged again, and resubscribed after the short pause.
  ASSERT_TRUE(WaitUntil([&] { return box.LogLinesWith("ONVIF events subscribed") == 2; }, 5000));
  const int before = server.CountOf("CreatePullPointSubscription");
  faulting = true;
  ASSERT_TRUE(WaitUntil([&] { return server.CountOf("CreatePullPointSubscription") > before; }, 5000));
  EXPECT_EQ(box.LogLinesWith("ONVIF pull failed: PullMessages: HTTP 500"), 2);
  notifier.Stop();
  EXPECT_EQ(server.CountOf("Unsubscribe"), server.CountOf("CreatePullPointSubscription"));
  EXPECT_TRUE(server.Problems().empty()) << server.Problems()[0];
}

// A camera that grants 2 s although 300 were asked keeps its one
// subscription: every renewal comes before a pull could outlast the grant
// (the camera refuses calls to an expired subscription), and events still
// arrive over it.
TEST(EventNotifier, ASubscriptionGrantedForTwoSecondsIsKept) {
  OnvifTestServer server({.grantSec = 2});
  MailBox box;
  EventNotifier notifier(CameraFor(server), FastSettings(), box.MakeSender(), box.Logger());
  notifier.Start();
  ASSERT_TRUE(WaitUntil([&] { return notifier.GetStatus().state == kNotifierListening; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(6000));  // three grants
  server.QueueNotification(kMotionTopic, {{"IsMotion", "true"}}, CameraUtc(0));
  EXPECT_TRUE(WaitUntil([&] { return notifier.GetStatus().detections == 1; }, 5000));
  const NotifierStatus status = notifier.GetStatus();
  notifier.Stop();
  EXPECT_EQ(server.CountOf("CreatePullPointSubscription"), 1);
  EXPECT_GE(server.CountOf("Renew"), 3);
  EXPECT_EQ(status.lastError, "");
  EXPECT_TRUE(server.Problems().empty()) << server.Problems()[0];
}

// A camera whose renewals fail with a text that names the subscription
// ("subscription 3 expired"): the failure is logged once, however the number
// changes from one subscription to the next, and the status shows the latest.
TEST(EventNotifier, AFailureIsLoggedOnceWhateverNumberItsTextCarries) {
  OnvifTestServer server({.grantSec = 2});
  std::atomic<int> subscriptions{0};
  server.SetHook([&](const OnvifRequest& request, OnvifReply& reply) {
    if (request.operation == "CreatePullPointSubscription") ++subscriptions;
    if (request.operation != "Renew") return false;
    reply.status = 400;
    reply.body = testutil::SoapFault("env:Sender", "ter:InvalidArgVal",
                                     "subscription " + std::to_string(subscriptions.load()) + " expired");
    return true;
  });
  MailBox box;
  EventNotifier notifier(CameraFor(server), FastSettings(), box.MakeSender(), box.Logger());
  notifier.SetRetryTimesForTesting({.firstBackoffMs = 50, .longestBackoffMs = 100, .pullPauseMs = 20});
  notifier.Start();
  const std::string third =
      "ONVIF renew failed: Renew: HTTP 400 env:Sender / ter:InvalidArgVal / subscription 3 expired";
  EXPECT_TRUE(WaitUntil([&] { return notifier.GetStatus().lastError == third; }, 15000))
      << notifier.GetStatus().lastError;
  notifier.Stop();
  EXPECT_EQ(box.LogLinesWith("ONVIF renew failed: "), 1);
  EXPECT_EQ(box.LogLinesWith("subscription 1 expired"), 1);
}

TEST(EventNotifier, AnUnparsableCameraUrlWaitsForStop) {
  MailBox box;
  CameraConfig camera;
  camera.url = "http://not-rtsp/";
  EventNotifier notifier(camera, FastSettings(), box.MakeSender(), box.Logger());
  notifier.Start();
  ASSERT_TRUE(WaitUntil([&] { return notifier.GetStatus().state == kNotifierOnvifError; }, 5000));
  EXPECT_EQ(notifier.GetStatus().lastError.rfind("ONVIF: invalid camera URL: ", 0), 0u);
  const auto before = std::chrono::steady_clock::now();
  notifier.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

TEST(EventNotifier, HistoryWindowCoversPicturesAndWait) {
  NotifySettings settings;
  EXPECT_EQ(HistoryWindowSeconds(settings), 13);  // 3 pictures 1 s apart, 3 s wait
  settings.imageCount = 10;
  settings.imageSpacingMs = 2000;
  settings.maxWaitMs = 10000;
  EXPECT_EQ(HistoryWindowSeconds(settings), 36);
  settings.imageCount = 0;
  settings.maxWaitMs = -1;
  EXPECT_EQ(HistoryWindowSeconds(settings), 12);
}

}  // namespace
}  // namespace rtsp
