#include "preview/audio_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/aac_encoder.h"
#include "engine/adts.h"
#include "foundation/message_texts.h"
#include "preview/playout_delay.h"
#include "tests/support/audio_analysis.h"

namespace rtsp {
namespace {

// An output that plays nothing: it records what it was given. Without a
// clock the device takes everything at once; with one it takes sound in real
// time from the first write on, and hears it latencyUs later.
struct FakeOutput : AudioOutput {
  struct Chunk {
    int32_t rate;
    int32_t channels;
    size_t frames;
  };
  struct Log {
    int opens = 0;
    bool failOpen = false;
    int64_t latencyUs = 0;
    bool stuck = false;  // the device takes nothing
    int64_t nowUs = 0;
    int64_t firstWriteUs = 0;
    int64_t writtenUs = 0;
    int64_t mostWaitingUs = 0;  // the most sound ever waiting after a write
    std::vector<Chunk> writes;
    std::vector<int16_t> pcm;
  };
  explicit FakeOutput(Log& log) : log(log) {}
  bool Open(int32_t r, int32_t c, std::string& error) override {
    ++log.opens;
    if (log.failOpen) {
      error = FormatStringUtf8(61182, 0x1fUL);
      return false;
    }
    stream = true;
    rate_ = r;
    channels_ = c;
    log.writtenUs = 0;
    log.firstWriteUs = 0;
    return true;
  }
  void CloseStream() override { stream = false; }
  void Close() override { stream = false; }
  bool Poll(std::string&) override { return true; }
  bool HasStream() const override { return stream; }
  int32_t rate() const override { return rate_; }
  int32_t channels() const override { return channels_; }
  bool Ready() const override { return stream; }
  int64_t PlayedUs() const override {
    if (log.stuck) return 0;
    if (log.nowUs == 0) return log.writtenUs;
    if (log.firstWriteUs == 0) return 0;
    return std::min(log.writtenUs, log.nowUs - log.firstWriteUs);
  }
  int64_t LatencyUs() const override { return log.latencyUs; }
  bool Write(const int16_t* samples, size_t frames, std::string&) override {
    log.writes.push_back({rate_, channels_, frames});
    if (log.firstWriteUs == 0) log.firstWriteUs = log.nowUs;
    log.writtenUs += static_cast<int64_t>(frames) * 1000000 / rate_;
    log.mostWaitingUs = std::max(log.mostWaitingUs, log.writtenUs - PlayedUs());
    log.pcm.insert(log.pcm.end(), samples, samples + frames * static_cast<size_t>(channels_));
    return true;
  }
  Log& log;
  bool stream = false;
  int32_t rate_ = 0, channels_ = 0;
};

std::vector<int16_t> Tone(int rate, int channels, double seconds, double hz = 440) {
  const size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      pcm[i * channels + c] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    }
  }
  return pcm;
}

size_t Written(const FakeOutput::Log& log) {
  size_t frames = 0;
  for (const FakeOutput::Chunk& w : log.writes) frames += w.frames;
  return frames;
}

constexpr int64_t kT = 1700000000000000;  // a capture time
constexpr int64_t kDelay = 150000;

TEST(AdtsFrameCheck, RefusesWhatCannotBeDecoded) {
  uint8_t good[16];
  BuildAdtsHeader(good, 2, 11, 1, sizeof(good) - 7);  // LC, 8 kHz, mono
  struct Case {
    const char* name;
    std::function<void(uint8_t*)> change;
    size_t size;
    bool ok;
  } cases[] = {
      {"plain", [](uint8_t*) {}, 16, true},
      {"CRC header of 9 bytes", [](uint8_t* f) { f[1] &= 0xFE; }, 16, true},
      {"frame longer than given", [](uint8_t*) {}, 15, false},
      {"six bytes", [](uint8_t*) {}, 6, false},
      {"sync", [](uint8_t* f) { f[1] = 0xE1; }, 16, false},
      {"frequency index 13", [](uint8_t* f) { f[2] = (f[2] & ~0x3C) | (13 << 2); }, 16, false},
      {"frequency index 15", [](uint8_t* f) { f[2] |= 0x3C; }, 16, false},
      {"channel configuration 0", [](uint8_t* f) { f[2] &= 0xFE; f[3] &= 0x3F; }, 16, false},
  };
  for (const Case& c : cases) {
    uint8_t frame[16];
    std::copy(good, good + 16, frame);
    c.change(frame);
    AdtsFrameInfo info;
    std::string error;
    EXPECT_EQ(ReadAdtsFrame(frame, c.size, info, error), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(info.headerLength, (frame[1] & 1) ? 7u : 9u) << c.name;
      EXPECT_EQ(info.frequencyIndex, 11);
      EXPECT_EQ(info.objectType, 2);
    } else {
      EXPECT_EQ(error, "Invalid ADTS frame") << c.name;
    }
  }
}

// Real AAC through the player: the tone comes out at its frequency, and a
// change of the stream's rate reopens the decoder and the output.
TEST(AudioPlayer, DecodedToneAndRateChange) {
  FakeOutput::Log log;
  AudioPlayer player(std::make_unique<FakeOutput>(log));
  int64_t capture = kT;
  std::string error;
  for (int rate : {44100, 48000}) {
    AacEncoder encoder;
    ASSERT_TRUE(encoder.Open(rate, 1, 64, error)) << error;
    AacFrameList frames;
    const std::vector<int16_t> tone = Tone(rate, 1, 1.0);
    ASSERT_TRUE(encoder.Encode(tone.data(), tone.size(), frames, error)) << error;
    for (const std::vector<uint8_t>& raw : frames) {
      std::vector<uint8_t> adts(7 + raw.size());
      BuildAdtsHeader(adts.data(), 2, static_cast<uint32_t>(AacSampleRateIndex(rate)), 1, raw.size());
      std::copy(raw.begin(), raw.end(), adts.begin() + 7);
      ASSERT_TRUE(player.PushAac(adts.data(), adts.size(), capture, error)) << error;
      capture += 1024 * 1000000LL / rate;
    }
  }
  // Played in time: sound of both rates goes out, each at its own rate.
  for (int64_t now = kT + kDelay; now < capture + kDelay && player.queuedEntries() > 0; now += 10000) {
    log.nowUs = now;
    ASSERT_TRUE(player.Update(now, kDelay, error)) << error;
  }
  EXPECT_EQ(player.queuedEntries(), 0u);
  ASSERT_FALSE(log.writes.empty());
  EXPECT_EQ(log.writes.front().rate, 44100);
  EXPECT_EQ(log.writes.back().rate, 48000);
  EXPECT_EQ(log.opens, 2);
  size_t first = 0;
  for (const FakeOutput::Chunk& w : log.writes) first += w.rate == 44100 ? w.frames : 0;
  EXPECT_NEAR(static_cast<double>(first), 44100, 3000);
  const testutil::ToneMeasure m = testutil::MeasureTone(log.pcm, 1, 0, 44100, 4096, first - 8192, 440);
  EXPECT_NEAR(m.hz, 440, 3);
  EXPECT_GT(m.purity, 0.9);
}

TEST(AudioPlayer, LateSoundIsCutEarlySoundWaits) {
  FakeOutput::Log log;
  AudioPlayer player(std::make_unique<FakeOutput>(log));
  std::string error;
  ASSERT_TRUE(player.QueuePcm(Tone(8000, 1, 1.0), 8000, 1, kT, error));
  // 100 ms early: nothing yet; 50 ms early: it goes.
  ASSERT_TRUE(player.Update(kT + kDelay - 100000, kDelay, error));
  EXPECT_EQ(Written(log), 0u);
  ASSERT_TRUE(player.Update(kT + kDelay - 50000, kDelay, error));
  EXPECT_EQ(player.queuedEntries(), 0u);
  EXPECT_EQ(player.lastDriftUs(), -50000);
  const size_t onTime = Written(log);
  EXPECT_NEAR(static_cast<double>(onTime), 8000 * 1.0 / player.ratio(), 10);

  // 200 ms late: 200 ms and one frame are cut, the rest plays in time.
  FakeOutput::Log log2;
  AudioPlayer late(std::make_unique<FakeOutput>(log2));
  ASSERT_TRUE(late.QueuePcm(Tone(8000, 1, 1.0), 8000, 1, kT, error));
  ASSERT_TRUE(late.Update(kT + kDelay + 200000, kDelay, error));
  EXPECT_NEAR(static_cast<double>(Written(log2)), 8000 - 1601, 3);
  EXPECT_LE(std::abs(late.lastDriftUs()), 200);
}

TEST(AudioPlayer, SteadyDriftSpeedsUpByHalfItsPerMille) {
  FakeOutput::Log log;
  AudioPlayer player(std::make_unique<FakeOutput>(log));
  std::string error;
  for (int i = 0; i < 20; ++i) {
    const int64_t capture = kT + i * 128000;
    ASSERT_TRUE(player.QueuePcm(Tone(8000, 1, 0.128), 8000, 1, capture, error));
    ASSERT_TRUE(player.Update(capture + kDelay + 10000, kDelay, error));
  }
  EXPECT_EQ(player.lastDriftUs(), 10000);
  EXPECT_NEAR(player.ratio(), 1.005, 1e-9);
  // 20 pieces of 1024 frames played 0.5 % faster.
  EXPECT_NEAR(static_cast<double>(Written(log)), 20 * 1024 / 1.005, 4);
}

// Live sound through devices of different latency, with the delay the
// preview sets for each (150 ms, or the latency and 60 ms): what waits in the
// output is only our own sound not yet taken, the device's latency only moves
// when it is heard, and so nothing is cut and the sound is heard in time.
TEST(AudioPlayer, DeviceLatencyDelaysSoundButDoesNotStopIt) {
  for (int64_t latency : {0, 20000, 130000, 480000}) {
    SCOPED_TRACE(latency);
    FakeOutput::Log log;
    log.latencyUs = latency;
    AudioPlayer player(std::make_unique<FakeOutput>(log));
    const int64_t delay = std::max<int64_t>(kDelay, latency + 60000);
    std::string error;
    const int pieces = 150;  // 3 s of 20 ms pieces, each queued when captured
    int64_t worstDrift = 0;
    for (int64_t now = kT; now < kT + pieces * 20000 + delay + 200000; now += 10000) {
      if (now < kT + pieces * 20000 && (now - kT) % 20000 == 0) {
        ASSERT_TRUE(player.QueuePcm(Tone(8000, 1, 0.02), 8000, 1, now, error));
      }
      log.nowUs = now;
      ASSERT_TRUE(player.Update(now, delay, error)) << error;
      if (!log.writes.empty()) worstDrift = std::max(worstDrift, std::abs(player.lastDriftUs()));
    }
    EXPECT_EQ(player.queuedEntries(), 0u);
    EXPECT_GT(static_cast<double>(Written(log)), 0.98 * pieces * 160);  // nothing cut
    // No more than the schedule allows (a piece played up to 2 % slower is
    // longer): the device's latency counts towards when sound is heard.
    EXPECT_LE(log.mostWaitingUs, delay - latency + 21000);
    EXPECT_LE(worstDrift, 60000);
    EXPECT_TRUE(player.Playing());
  }
}

// A preview thread held up for 250 ms every second, at a delay of 600 ms
// (a network that delays pictures that much): the output holds enough of the
// sound it could be given that it never runs dry, and the sound stays in
// time; at the usual delay it could not be given more than about 100 ms.
TEST(AudioPlayer, HeldUpUpdatesLeaveTheOutputEnoughSound) {
  FakeOutput::Log log;
  AudioPlayer player(std::make_unique<FakeOutput>(log));
  std::string error;
  constexpr int64_t kBigDelay = 600000;
  const int64_t first = kT + kBigDelay;  // the first sound comes in time
  int64_t captured = kT, dryUs = 0, worstDrift = 0;
  for (int64_t now = first; now < first + 6000000; now += 10000) {
    for (; captured + 20000 <= now; captured += 20000) {
      ASSERT_TRUE(player.QueuePcm(Tone(8000, 1, 0.02), 8000, 1, captured, error));
    }
    if ((now - first) % 1000000 >= 750000) continue;  // held up
    log.nowUs = now;
    if (log.firstWriteUs != 0) {
      dryUs += std::max<int64_t>(0, now - log.firstWriteUs - log.writtenUs);
      log.firstWriteUs = std::max(log.firstWriteUs, now - log.writtenUs);  // it waits for more, as a stream does
    }
    ASSERT_TRUE(player.Update(now, kBigDelay, error)) << error;
    worstDrift = std::max(worstDrift, std::abs(player.lastDriftUs()));
  }
  EXPECT_EQ(dryUs, 0);
  EXPECT_LE(worstDrift, 10000);
}

// A preview whose delay falls (a latency spike has passed) while its sound
// is 50 ms late: the sound keeps up with the falling delay and makes up its
// drift besides, instead of trailing the picture for as long as the delay
// falls.
TEST(AudioPlayer, SoundFollowsAFallingDelayAndMakesUpItsDrift) {
  FakeOutput::Log log;
  AudioPlayer player(std::make_unique<FakeOutput>(log));
  std::string error;
  int64_t delay = 1000000;
  const int64_t first = kT + delay + 50000;  // the first sound is 50 ms late
  int64_t captured = kT, previous = first, worstLate = 0;
  const int64_t feedUntil = first + 9000000;
  for (int64_t now = first; now < feedUntil + 1200000; now += 10000) {
    for (; captured + 20000 <= std::min(now, feedUntil); captured += 20000) {
      ASSERT_TRUE(player.QueuePcm(Tone(8000, 1, 0.02), 8000, 1, captured, error));
    }
    delay = NextPlayoutDelayUs(delay, kMinPlayoutDelayUs, now - previous);
    previous = now;
    log.nowUs = now;
    ASSERT_TRUE(player.Update(now, delay, error)) << error;
    if (now - first >= 6000000 && now < feedUntil) worstLate = std::max(worstLate, std::abs(player.lastDriftUs()));
  }
  EXPECT_GT(delay, 800000);  // still falling when the sound ends
  EXPECT_LE(worstLate, 10000);
  // All of it played, up to 2 % faster and so up to 2 % shorter.
  EXPECT_EQ(player.queuedEntries(), 0u);
  EXPECT_GT(static_cast<double>(Written(log)), 0.975 * static_cast<double>(captured - kT) * 8000 / 1e6);
}

// Sound that cannot be heard is reported after 2 s, not dropped in silence:
// a device that takes nothing, and one whose latency is beyond the delay.
TEST(AudioPlayer, SoundThatIsNotHeardIsAFailure) {
  struct Case {
    const char* name;
    bool stuck;
    int64_t latencyUs;
    std::string error;  // the two texts begin alike: the whole text tells them apart
  } cases[] = {
      {"device takes nothing", true, 0, FormatStringUtf8(61240, static_cast<int>(AudioPlayer::kStallUs / 1000000))},
      {"device latency beyond the delay", false, 1200000, FormatStringUtf8(61241, 1200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOutput::Log log;
    log.stuck = c.stuck;
    log.latencyUs = c.latencyUs;
    AudioPlayer player(std::make_unique<FakeOutput>(log));
    std::string error;
    int64_t failedAt = 0;
    for (int64_t now = kT; now < kT + 4000000 && failedAt == 0; now += 10000) {
      ASSERT_TRUE(player.QueuePcm(Tone(8000, 1, 0.01), 8000, 1, now, error));
      log.nowUs = now;
      if (!player.Update(now, kDelay, error)) failedAt = now;
    }
    EXPECT_FALSE(player.Playing());
    ASSERT_NE(failedAt, 0);
    EXPECT_GE(failedAt - kT, AudioPlayer::kStallUs);
    EXPECT_LE(failedAt - kT, AudioPlayer::kStallUs + 200000);
    EXPECT_EQ(error, c.error);
  }
}

TEST(AudioPlayer, MissingServerIsRetriedEveryFewSeconds) {
  FakeOutput::Log log;
  log.failOpen = true;
  AudioPlayer player(std::make_unique<FakeOutput>(log));
  std::string error;
  int64_t now = kT + kDelay;
  int failures = 0;
  for (int i = 0; i < 100; ++i, now += 40000) {  // 4 s of frames
    ASSERT_TRUE(player.QueuePcm(Tone(8000, 1, 0.04), 8000, 1, now - kDelay, error));
    error.clear();
    if (!player.Update(now, kDelay, error)) {
      ++failures;
      EXPECT_EQ(error, FormatStringUtf8(61182, 0x1fUL));
    }
  }
  EXPECT_EQ(failures, 2);  // at the start and 3 s later
  EXPECT_EQ(log.opens, 2);
  EXPECT_FALSE(player.Playing());
  log.failOpen = false;
  now += AudioPlayer::kRetryUs;
  ASSERT_TRUE(player.QueuePcm(Tone(8000, 1, 0.04), 8000, 1, now - kDelay, error));
  ASSERT_TRUE(player.Update(now, kDelay, error));
  EXPECT_GT(Written(log), 0u);
  EXPECT_FALSE(player.Playing());  // until the device has taken some of it
  ASSERT_TRUE(player.Update(now + 10000, kDelay, error));
  EXPECT_TRUE(player.Playing());
}

TEST(AudioPlayer, QueueSpansAtMostThreeSeconds) {
  FakeOutput::Log log;
  AudioPlayer player(std::make_unique<FakeOutput>(log));
  std::string error;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(player.QueuePcm(Tone(8000, 1, 0.1), 8000, 1, kT + i * 100000, error));
  EXPECT_EQ(player.queuedEntries(), 31u);  // 0 .. 3.0 s after the oldest kept
}

TEST(RateResampler, RatioOneIsExactAndOtherRatiosKeepTheTone) {
  const std::vector<int16_t> tone = Tone(16000, 2, 1.0, 1000);
  RateResampler r;
  r.Reset(2);
  std::vector<int16_t> out;
  for (size_t at = 0; at < tone.size(); at += 2 * 333) {
    const size_t frames = std::min<size_t>(333, (tone.size() - at) / 2);
    r.Process(tone.data() + at, frames, 1.0, out);
  }
  ASSERT_EQ(out.size(), tone.size() - 2 * 2);  // two frames held back
  EXPECT_TRUE(std::equal(out.begin(), out.end(), tone.begin()));

  for (double ratio : {0.98, 1.02}) {
    r.Reset(2);
    out.clear();
    for (size_t at = 0; at < tone.size(); at += 2 * 160) r.Process(tone.data() + at, 160, ratio, out);
    EXPECT_NEAR(static_cast<double>(out.size() / 2), 16000 / ratio, 3);
    // Played faster, the tone is higher by the ratio.
    const testutil::ToneMeasure m = testutil::MeasureTone(out, 2, 1, 16000, 100, out.size() / 2 - 200, 1000 * ratio);
    EXPECT_NEAR(m.hz, 1000 * ratio, 2);
    EXPECT_GT(m.purity, 0.98);
  }
}

}  // namespace
}  // namespace rtsp
