// The live audio player against a real PulseAudio server with a null sink:
// the sound reaches the sink at its frequency, and a player started while no
// server runs keeps trying every few seconds and plays once one is there.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "foundation/message_texts.h"
#include "foundation/time_utils.h"
#include "preview/audio_player.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/pulse_server.h"

namespace {

std::vector<int16_t> Tone(int rate, int channels, size_t frames, size_t first, double hz) {
  std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    const double v = 8000 * std::sin(2 * M_PI * hz * static_cast<double>(first + i) / rate);
    for (int c = 0; c < channels; ++c) pcm[i * channels + c] = static_cast<int16_t>(v);
  }
  return pcm;
}

// Feeds 20 ms pieces of a tone captured "now" for the given time, updating
// the player every 10 ms as the preview thread does. Returns the failures.
int Play(rtsp::AudioPlayer& player, int rate, double seconds, double hz, std::string& lastError) {
  const int64_t delay = 150000;
  const int64_t start = rtsp::NowUs();
  size_t fed = 0;
  int failures = 0;
  while (rtsp::NowUs() - start < static_cast<int64_t>(seconds * 1e6)) {
    const int64_t now = rtsp::NowUs();
    while (static_cast<int64_t>(fed) * 1000000 / rate < now - start) {
      std::string error;
      player.QueuePcm(Tone(rate, 1, static_cast<size_t>(rate / 50), fed, hz), rate, 1,
                      start + static_cast<int64_t>(fed) * 1000000 / rate, error);
      fed += static_cast<size_t>(rate / 50);
    }
    std::string error;
    if (!player.Update(now, delay, error)) {
      ++failures;
      lastError = error;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return failures;
}

TEST(LiveAudioPulse, ToneReachesTheSinkAtItsFrequency) {
  testutil::PulseServer pulse;
  std::string log;
  ASSERT_TRUE(pulse.Start(log)) << log;
  ASSERT_TRUE(pulse.StartRecording());
  rtsp::AudioPlayer player;
  std::string error;
  EXPECT_EQ(Play(player, 16000, 2.0, 440, error), 0) << error;
  EXPECT_TRUE(player.Playing());
  EXPECT_LT(std::abs(player.lastDriftUs()), 60000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  player.Close();
  const std::vector<int16_t> recorded = pulse.StopRecording();
  size_t first = 0, count = 0;
  testutil::FindSound(recorded, 2, 44100, 1000, first, count);
  // The null sink takes sound in uneven pieces on a busy machine, and sound
  // that became late meanwhile is cut: at least part of the 2 s arrives.
  ASSERT_GT(count, 44100u / 5);
  // The schedule correction may play up to 2 % off.
  EXPECT_NEAR(testutil::MedianBlockHz(recorded, 2, 44100, 2000, 440), 440, 9);
}

TEST(LiveAudioPulse, MissingServerIsRetriedAndRecovers) {
  testutil::PulseServer pulse;  // not started yet
  rtsp::AudioPlayer player;
  std::string error;
  const int failures = Play(player, 8000, 1.0, 440, error);
  EXPECT_EQ(failures, 1);  // one attempt, not one per piece of sound
  EXPECT_EQ(error.rfind(rtsp::LoadStringUtf8(61182).substr(0, 10), 0), 0u) << error;
  EXPECT_FALSE(player.Playing());
  std::string log;
  ASSERT_TRUE(pulse.Start(log)) << log;
  // The next attempt comes 3 s after the failed one.
  int later = 0;
  for (int i = 0; i < 20 && !player.Playing(); ++i) later += Play(player, 8000, 0.5, 440, error);
  EXPECT_EQ(later, 0) << error;
  EXPECT_TRUE(player.Playing());
}

}  // namespace
