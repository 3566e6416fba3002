#include "preview/live_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

#include "foundation/message_texts.h"
#include "foundation/time_utils.h"
#include "tests/support/process.h"
#include "tests/support/test_media.h"

namespace rtsp {
namespace {

using testutil::Bytes;

struct Unit {
  Bytes bytes;
  bool key;
};

// 4 s of 320x240 H.264 at 25 fps, a key frame every 25 pictures.
const std::vector<Unit>& Units() {
  static std::vector<Unit> units = [] {
    testutil::EncodeSpec spec;
    Bytes stream;
    std::string error;
    EXPECT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
    std::vector<Unit> out;
    for (const testutil::TestAccessUnit& au : testutil::SplitAccessUnits(testutil::TestCodec::H264, stream)) {
      out.push_back({testutil::JoinAnnexB(au.nals), au.keyFrame});
    }
    return out;
  }();
  return units;
}

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// A running preview with a counter of published pictures.
struct Preview {
  explicit Preview(std::function<std::unique_ptr<AudioOutput>()> audio = nullptr) {
    preview = std::make_shared<LivePreview>();
    preview->SetAudioOutputFactory(audio ? audio : [] { return std::unique_ptr<AudioOutput>(); });
    preview->Start([this] { ++pictures; }, false);
  }
  ~Preview() { preview->Stop(); }
  // Feeds units [first, last) at 25 per second, captured now (less lagUs).
  void Feed(size_t first, size_t last, int64_t lagUs = 0, const std::function<void(size_t)>& before = nullptr) {
    for (size_t i = first; i < last; ++i) {
      if (before) before(i);
      const Unit& u = Units()[i % Units().size()];
      preview->OnVideo(u.bytes.data(), u.bytes.size(), u.key, false, NowUs() - lagUs);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }
  std::shared_ptr<LivePreview> preview;
  std::atomic<int> pictures{0};
};

TEST(LivePreview, StartsAtTheFirstKeyFrameAndShowsEveryPicture) {
  Preview p;
  ASSERT_EQ(Units().size(), 100u);
  p.preview->SetViewSize(160, 120);
  EXPECT_EQ(p.preview->GetStats().state, 0);
  p.preview->OnStreamStart(StreamInfo{1, false});
  // Joined mid-picture-group: nothing until the key frame at unit 25.
  p.Feed(5, 25);
  EXPECT_EQ(p.pictures.load(), 0);
  EXPECT_EQ(p.preview->GetStats().state, 1);
  p.Feed(25, 75);
  // Units that became due together show only their last picture (a slow
  // machine may bunch a few).
  ASSERT_TRUE(WaitFor([&] { return p.pictures.load() >= 25; })) << p.pictures.load();
  const LivePreviewStats stats = p.preview->GetStats();
  EXPECT_EQ(stats.state, 2);
  EXPECT_TRUE(stats.hasImage);
  EXPECT_EQ(stats.codec, 1);
  EXPECT_EQ(stats.width, 320);
  EXPECT_EQ(stats.height, 240);
  EXPECT_GT(stats.receivedFps, 5);  // about 25 on an idle machine
  EXPECT_GT(stats.shownFps, 3);
  EXPECT_EQ(stats.delayUs, 150000);  // no latency measured in the first 3 s
  PreviewPicture picture;
  ASSERT_TRUE(p.preview->TakeNewPicture(picture));
  EXPECT_EQ(picture.width, 160);  // decoded at the window's size
  EXPECT_EQ(picture.height, 120);
  EXPECT_EQ(picture.pixels.size(), 160u * 120 * 4);
  EXPECT_FALSE(p.preview->TakeNewPicture(picture));
  p.preview->OnStreamEnd();
  ASSERT_TRUE(WaitFor([&] { return p.preview->GetStats().state == 3; }));
}

TEST(LivePreview, DamagedUnitHiddenWindowAndLowLoadWaitForKeyFrames) {
  Preview p;
  p.preview->OnStreamStart(StreamInfo{1, false});
  p.Feed(0, 10);
  ASSERT_TRUE(WaitFor([&] { return p.preview->GetStats().state == 2; }));
  // A damaged unit: nothing more until the key frame at 25.
  const Unit& d = Units()[10];
  p.preview->OnVideo(d.bytes.data(), d.bytes.size(), false, true, NowUs());
  ASSERT_TRUE(WaitFor([&] { return p.preview->GetStats().state == 1; }));
  const int before = p.pictures.load();
  p.Feed(11, 25);
  EXPECT_EQ(p.pictures.load(), before);
  p.Feed(25, 30);
  ASSERT_TRUE(WaitFor([&] { return p.preview->GetStats().state == 2; }));

  // Hidden: nothing is decoded; shown again, the next key frame resumes.
  p.preview->SetVideoVisible(false);
  const int hidden = p.pictures.load();
  p.Feed(30, 50);
  EXPECT_EQ(p.pictures.load(), hidden);
  p.preview->SetVideoVisible(true);
  p.Feed(50, 52);
  EXPECT_EQ(p.pictures.load(), hidden);  // 50 is no key frame
  EXPECT_EQ(p.preview->GetStats().state, 1);

  // Low load: key frames only (51 .. 100: two of them).
  p.preview->SetLowLoad(true);
  const int low = p.pictures.load();
  p.Feed(52, 100);
  ASSERT_TRUE(WaitFor([&] { return p.pictures.load() == low + 2; })) << p.pictures.load() - low;
  EXPECT_TRUE(p.preview->GetStats().keyframesOnly);
  p.preview->SetLowLoad(false);
  p.Feed(100, 130);  // the key frame at 100 and what follows
  ASSERT_TRUE(WaitFor([&] { return p.pictures.load() >= low + 2 + 25; }));
  EXPECT_FALSE(p.preview->GetStats().keyframesOnly);
}

TEST(LivePreview, BurstOfDueUnitsShowsOnlyTheLast) {
  Preview p;
  p.preview->OnStreamStart(StreamInfo{1, false});
  // Hold the thread in its first picture while 19 more become due.
  const int64_t t = NowUs() - 500000;
  for (size_t i = 0; i < 20; ++i) {
    const Unit& u = Units()[i];
    p.preview->OnVideo(u.bytes.data(), u.bytes.size(), u.key, false, t + static_cast<int64_t>(i) * 1000);
  }
  ASSERT_TRUE(WaitFor([&] { return p.preview->GetStats().state == 2 && p.pictures.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(p.pictures.load(), 3);  // units moved to the thread together are decoded, not all shown
}

// A queue that overflowed while the thread was held up: the thread waits for
// the next key frame instead of decoding across the gap.
TEST(LivePreview, OverflowWaitsForTheNextKeyFrame) {
  std::mutex m;
  std::condition_variable cv;
  bool hold = true, holding = false;
  auto preview = std::make_shared<LivePreview>();
  preview->SetAudioOutputFactory([] { return std::unique_ptr<AudioOutput>(); });
  std::atomic<int> pictures{0};
  preview->Start(
      [&] {
        ++pictures;
        std::unique_lock<std::mutex> lock(m);
        holding = true;
        cv.notify_all();
        cv.wait(lock, [&] { return !hold; });
      },
      false);
  preview->OnStreamStart(StreamInfo{1, false});
  const Unit& key = Units()[0];
  preview->OnVideo(key.bytes.data(), key.bytes.size(), true, false, NowUs() - 200000);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
  }
  // 650 units while the thread is held: the queue is emptied at 600.
  for (size_t i = 1; i <= 650; ++i) {
    const Unit& u = Units()[1 + (i % 24)];  // never a key frame
    preview->OnVideo(u.bytes.data(), u.bytes.size(), false, false, NowUs() - 200000);
  }
  {
    std::lock_guard<std::mutex> lock(m);
    hold = false;
  }
  cv.notify_all();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(pictures.load(), 1);
  EXPECT_EQ(preview->GetStats().state, 1);
  preview->OnVideo(key.bytes.data(), key.bytes.size(), true, false, NowUs() - 200000);
  ASSERT_TRUE(WaitFor([&] { return pictures.load() == 2; }));
  preview->Stop();
}

TEST(LivePreview, FallingBehindSwitchesToKeyFramesUntilLowLoadEnds) {
  Preview p;
  p.preview->behindForUs = 200000;
  p.preview->OnStreamStart(StreamInfo{1, false});
  // Units captured 2 s ago: every decoded picture is 1.85 s late.
  p.Feed(0, 75, 2000000);
  ASSERT_TRUE(WaitFor([&] { return p.preview->GetStats().cannotKeepUp; }));
  EXPECT_TRUE(p.preview->LowLoadOrCannotKeepUp());
  p.preview->SetLowLoad(false);
  EXPECT_FALSE(p.preview->LowLoadOrCannotKeepUp());
}

TEST(LivePreview, DelayFollowsTheLatencyAfterTheFirstSeconds) {
  Preview p;
  p.preview->OnStreamStart(StreamInfo{1, false});
  p.Feed(0, 75, 0);  // 3 s without a latency to measure
  EXPECT_EQ(p.preview->GetStats().delayUs, 150000);
  p.Feed(75, 85, 400000);
  ASSERT_TRUE(WaitFor([&] { return p.preview->GetStats().delayUs >= 480000; }, 2000));
  EXPECT_LE(p.preview->GetStats().delayUs, 500000);  // 400 ms plus the moment the sink call took
}

// Sound through an output that fails while works is false and otherwise
// takes sound in real time and plays it latencyUs later.
struct FlakyOutput : AudioOutput {
  explicit FlakyOutput(std::atomic<bool>& works, int64_t latencyUs = 0) : works(works), latencyUs(latencyUs) {}
  bool Open(int32_t r, int32_t c, std::string& error) override {
    if (!works) {
      error = FormatStringUtf8(61182, 111UL);
      return false;
    }
    open = true;
    rate_ = r;
    channels_ = c;
    firstWriteUs = 0;
    writtenUs = 0;
    return true;
  }
  void CloseStream() override { open = false; }
  void Close() override { open = false; }
  bool Poll(std::string&) override { return true; }
  bool HasStream() const override { return open; }
  int32_t rate() const override { return rate_; }
  int32_t channels() const override { return channels_; }
  bool Ready() const override { return open; }
  int64_t PlayedUs() const override { return firstWriteUs ? std::min(writtenUs, NowUs() - firstWriteUs) : 0; }
  int64_t LatencyUs() const override { return latencyUs; }
  bool Write(const int16_t*, size_t frames, std::string&) override {
    if (firstWriteUs == 0) firstWriteUs = NowUs();
    writtenUs += static_cast<int64_t>(frames) * 1000000 / rate_;
    return true;
  }
  std::atomic<bool>& works;
  int64_t latencyUs;
  int64_t firstWriteUs = 0;
  int64_t writtenUs = 0;
  bool open = false;
  int32_t rate_ = 0, channels_ = 0;
};

// 6 s of a 48 kHz mono AAC tone as ADTS frames.
const std::vector<Bytes>& ToneFrames() {
  static std::vector<Bytes> frames = [] {
    testutil::TempDir dir;
    std::string error;
    EXPECT_TRUE(testutil::MakeAdtsAac(48000, 1, 6.0, dir.File("tone.aac"), error)) << error;
    const std::string text = testutil::ReadFile(dir.File("tone.aac"));
    return testutil::SplitAdtsFrames(Bytes(text.begin(), text.end()));
  }();
  return frames;
}

// Hands the preview each frame of the tone once its time has come.
// Also measures how late it handed each frame over (a busy machine
// wakes the feeding thread late), as the preview measures its latency.
struct AudioFeed {
  explicit AudioFeed(LivePreview& preview) : preview(preview) {}
  void operator()(size_t) {
    const std::vector<Bytes>& frames = ToneFrames();
    while (next < frames.size() && static_cast<int64_t>(next) * 1024 * 1000000 / 48000 < NowUs() - start) {
      const int64_t capture = start + static_cast<int64_t>(next) * 21333;
      preview.OnAudio(frames[next].data(), frames[next].size(), capture);
      latestUs = std::max(latestUs, NowUs() - capture);
      ++next;
    }
  }
  LivePreview& preview;
  int64_t start = NowUs();
  size_t next = 0;
  int64_t latestUs = 0;
};

TEST(LivePreview, AudioErrorClearsWhenSoundRecovers) {
  ASSERT_FALSE(ToneFrames().empty());
  std::atomic<bool> works{false};
  Preview p([&] { return std::make_unique<FlakyOutput>(works); });
  p.preview->SetAudioEnabled(true);

  // A stream without sound: nothing plays, nothing fails.
  p.preview->OnStreamStart(StreamInfo{1, false});
  p.Feed(0, 5);
  EXPECT_FALSE(p.preview->GetStats().audioPlaying);
  EXPECT_EQ(p.preview->GetStats().audioError, "");

  p.preview->OnStreamStart(StreamInfo{1, true});
  AudioFeed feedAudio(*p.preview);
  p.Feed(0, 25, 0, std::ref(feedAudio));
  // The preview thread tries the output with the sound it was handed (on a
  // busy machine after the feed).
  EXPECT_TRUE(WaitFor([&] { return p.preview->GetStats().audioError == FormatStringUtf8(61182, 111UL); }))
      << p.preview->GetStats().audioError;
  EXPECT_FALSE(p.preview->GetStats().audioPlaying);
  works = true;
  // The next attempt comes 3 s after the first, while sound still comes.
  size_t fed = 25;
  do {
    p.Feed(fed, fed + 25, 0, std::ref(feedAudio));
    fed += 25;
  } while (fed < 500 && (!p.preview->GetStats().audioPlaying || !p.preview->GetStats().audioError.empty()));
  const LivePreviewStats stats = p.preview->GetStats();
  EXPECT_TRUE(stats.streamHasAudio);
  EXPECT_TRUE(stats.audioPlaying);
  EXPECT_EQ(stats.audioError, "");
}

// An output whose latency is beyond the delay's margin (a sound server's
// sink at 400 ms): the picture waits for the sound, which plays in time.
TEST(LivePreview, SlowSoundOutputDelaysThePictureWithIt) {
  ASSERT_FALSE(ToneFrames().empty());
  std::atomic<bool> works{true};
  Preview p([&] { return std::make_unique<FlakyOutput>(works, 400000); });
  p.preview->SetAudioEnabled(true);
  p.preview->OnStreamStart(StreamInfo{1, true});
  AudioFeed feedAudio(*p.preview);
  p.Feed(0, 100, 0, std::ref(feedAudio));  // 4 s
  const LivePreviewStats stats = p.preview->GetStats();
  EXPECT_GE(stats.delayUs, 460000);
  // Plus the lateness the sink calls saw on a busy machine, and the latest
  // sound was handed over late: the delay makes room for that too.
  EXPECT_LE(stats.delayUs, std::max<int64_t>(700000, 460000 + feedAudio.latestUs + 40000))
      << "sound handed over up to " << feedAudio.latestUs << " us after its capture";
  EXPECT_TRUE(stats.audioPlaying);
  EXPECT_EQ(stats.audioError, "");
  EXPECT_LE(std::abs(stats.audioDriftUs), 60000);
}

}  // namespace
}  // namespace rtsp
