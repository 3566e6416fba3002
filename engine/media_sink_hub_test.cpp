#include "engine/media_sink_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using rtsp::MediaSink;
using rtsp::MediaSinkHub;
using rtsp::StreamInfo;

// Records every call as a short text.
class LogSink : public MediaSink {
 public:
  explicit LogSink(std::string name = "", std::vector<std::string>* shared = nullptr)
      : name_(std::move(name)), shared_(shared) {}
  void OnStreamStart(const StreamInfo& info) override {
    Add("start " + std::to_string(info.videoCodec) + (info.hasAudio ? " audio" : ""));
  }
  void OnVideo(const uint8_t* data, size_t size, bool keyFrame, bool damaged,
               int64_t timeUs) override {
    Add("video " + std::to_string(size) + (keyFrame ? " key" : "") + (damaged ? " damaged" : "") +
        " " + std::to_string(timeUs));
  }
  void OnAudio(const uint8_t* data, size_t size, int64_t timeUs) override {
    Add("audio " + std::to_string(size) + " " + std::to_string(timeUs));
  }
  void OnStreamEnd() override { Add("end"); }

  std::vector<std::string> calls;

 private:
  void Add(const std::string& call) {
    calls.push_back(call);
    if (shared_) shared_->push_back(name_ + ": " + call);
  }
  std::string name_;
  std::vector<std::string>* shared_;
};

const uint8_t kData[3] = {1, 2, 3};

TEST(MediaSinkHubTest, SinkAddedMidStreamLearnsTheStreamFirst) {
  MediaSinkHub hub;
  auto early = std::make_shared<LogSink>();
  hub.AddSink(early);
  EXPECT_TRUE(early->calls.empty()) << "no stream yet";
  hub.OnStreamStart({2, true});
  hub.OnVideo(kData, 3, true, false, 100);
  auto late = std::make_shared<LogSink>();
  hub.AddSink(late);
  hub.OnAudio(kData, 2, 110);
  hub.OnVideo(kData, 3, false, true, 140);
  hub.OnStreamEnd();
  EXPECT_EQ(early->calls, (std::vector<std::string>{"start 2 audio", "video 3 key 100",
                                                     "audio 2 110", "video 3 damaged 140", "end"}));
  EXPECT_EQ(late->calls,
            (std::vector<std::string>{"start 2 audio", "audio 2 110", "video 3 damaged 140", "end"}));

  // Added between sessions: learns of the next session at its start.
  auto between = std::make_shared<LogSink>();
  hub.AddSink(between);
  EXPECT_TRUE(between->calls.empty());
  hub.OnStreamStart({1, false});
  EXPECT_EQ(between->calls, std::vector<std::string>{"start 1"});
}

TEST(MediaSinkHubTest, AddAndRemoveRules) {
  MediaSinkHub hub;
  std::vector<std::string> order;
  auto a = std::make_shared<LogSink>("a", &order);
  auto b = std::make_shared<LogSink>("b", &order);
  auto c = std::make_shared<LogSink>("c", &order);
  hub.OnStreamStart({1, false});
  hub.AddSink(nullptr);
  EXPECT_EQ(hub.sinkCount(), 0);
  hub.AddSink(a);
  hub.AddSink(a);  // the same object again: no second entry, no second start
  hub.AddSink(b);
  hub.AddSink(c);
  EXPECT_EQ(hub.sinkCount(), 3);
  EXPECT_EQ(a->calls, std::vector<std::string>{"start 1"});
  hub.RemoveSink(std::make_shared<LogSink>());  // never attached
  hub.RemoveSink(nullptr);
  EXPECT_EQ(hub.sinkCount(), 3);

  order.clear();
  hub.OnVideo(kData, 1, false, false, 5);
  EXPECT_EQ(order, (std::vector<std::string>{"a: video 1 5", "b: video 1 5", "c: video 1 5"}));

  // A removed sink gets nothing more, not even the end; the others keep
  // their order.
  hub.RemoveSink(b);
  EXPECT_EQ(hub.sinkCount(), 2);
  order.clear();
  hub.OnAudio(kData, 1, 6);
  hub.OnStreamEnd();
  hub.OnStreamEnd();  // a second end without a start reaches nobody
  EXPECT_EQ(order, (std::vector<std::string>{"a: audio 1 6", "c: audio 1 6", "a: end", "c: end"}));
  EXPECT_EQ(b->calls.back(), "video 1 5");
}

TEST(MediaSinkHubTest, EndWithoutStartReachesNoSink) {
  MediaSinkHub hub;
  auto a = std::make_shared<LogSink>();
  hub.AddSink(a);
  hub.OnStreamEnd();
  EXPECT_TRUE(a->calls.empty());
}

// A sink whose destructor needs the hub (as a preview that stops its thread
// would) must not be destroyed while the hub's mutex is held.
class ProbeOnDestroySink : public LogSink {
 public:
  ProbeOnDestroySink(MediaSinkHub* hub, std::atomic<int>* locked, std::future<void>* probe)
      : hub_(hub), locked_(locked), probe_(probe) {}
  ~ProbeOnDestroySink() override {
    // OnStreamEnd takes the hub's mutex; when it cannot within a second, the
    // mutex is held by the thread destroying this sink. The probe is left to
    // the test to wait for, so such a fault fails the test instead of hanging.
    *probe_ = std::async(std::launch::async, [hub = hub_] { hub->OnStreamEnd(); });
    if (probe_->wait_for(std::chrono::seconds(1)) != std::future_status::ready) locked_->store(1);
  }

 private:
  MediaSinkHub* hub_;
  std::atomic<int>* locked_;
  std::future<void>* probe_;
};

TEST(MediaSinkHubTest, LastReferenceIsDroppedOutsideTheMutex) {
  MediaSinkHub hub;
  std::atomic<int> locked{0};
  std::future<void> probe;
  std::weak_ptr<MediaSink> watch;
  MediaSink* raw = nullptr;
  {
    auto sink = std::make_shared<ProbeOnDestroySink>(&hub, &locked, &probe);
    watch = sink;
    raw = sink.get();
    hub.AddSink(sink);
  }
  ASSERT_FALSE(watch.expired()) << "the hub shares ownership";
  // An owner-less pointer to the same object finds the entry, so the hub's
  // reference is the last one.
  hub.RemoveSink(std::shared_ptr<MediaSink>(std::shared_ptr<MediaSink>(), raw));
  EXPECT_TRUE(watch.expired());
  ASSERT_TRUE(probe.valid());
  probe.wait();
  EXPECT_EQ(locked.load(), 0);
}

// Media flow on one thread while sinks come and go on another: a sink hears
// the start before any media, and nothing after RemoveSink has returned.
class CheckingSink : public MediaSink {
 public:
  void OnStreamStart(const StreamInfo&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Check();
    started_ = true;
  }
  void OnVideo(const uint8_t*, size_t size, bool, bool, int64_t) override { Media(size); }
  void OnAudio(const uint8_t*, size_t size, int64_t) override { Media(size); }
  void OnStreamEnd() override {
    std::lock_guard<std::mutex> lock(mutex_);
    Check();
    started_ = false;
  }
  void Detached() { detached_.store(true); }
  void Attached() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;  // a new attachment starts with OnStreamStart again
    detached_.store(false);
  }
  int faults() const { return faults_.load(); }
  int64_t media() const { return media_.load(); }

 private:
  void Media(size_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    Check();
    if (!started_) faults_++;
    media_++;
  }
  void Check() {
    if (detached_.load()) faults_++;
  }
  std::mutex mutex_;  // taken inside the hub's mutex, never the other way round
  bool started_ = false;
  std::atomic<bool> detached_{true};
  std::atomic<int> faults_{0};
  std::atomic<int64_t> media_{0};
};

TEST(MediaSinkHubTest, SinksComeAndGoWhileMediaFlows) {
  MediaSinkHub hub;
  std::atomic<bool> stop{false};
  std::thread session([&] {
    int64_t t = 0;
    while (!stop.load()) {
      hub.OnStreamStart({1, true});
      for (int i = 0; i < 50; ++i) {
        if (hub.sinkCount() == 0) continue;  // the session skips an empty hub
        hub.OnVideo(kData, 3, i == 0, false, t += 40000);
        hub.OnAudio(kData, 2, t);
      }
      hub.OnStreamEnd();
    }
  });
  std::vector<std::shared_ptr<CheckingSink>> sinks;
  for (int i = 0; i < 4; ++i) sinks.push_back(std::make_shared<CheckingSink>());
  auto mediaSeen = [&sinks] {
    int64_t total = 0;
    for (const auto& sink : sinks) total += sink->media();
    return total;
  };
  // Whether media lands inside the short attached windows depends on the
  // scheduler, so the rounds go on until some has (bounded in time).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < 2000 || (mediaSeen() == 0 && std::chrono::steady_clock::now() < deadline);
       ++round) {
    auto& sink = sinks[round % sinks.size()];
    sink->Attached();
    hub.AddSink(sink);
    if (round % 3 == 0) std::this_thread::yield();
    hub.RemoveSink(sink);
    sink->Detached();
  }
  stop.store(true);
  session.join();
  int64_t media = 0;
  for (const auto& sink : sinks) {
    EXPECT_EQ(sink->faults(), 0);
    media += sink->media();
  }
  EXPECT_GT(media, 0);
  EXPECT_EQ(hub.sinkCount(), 0);
}

}  // namespace
