// The live audio player against a real PulseAudio server: a 10 s tone reaches
// the sink whole, at its frequency and in time with the picture, whatever the
// sink's latency (set by our stream alone, by other programs recording at
// 20 ms or 200 ms, or fixed high; that one through a live preview, whose
// delay must make room for it); and a player started while no server runs
// keeps trying every few seconds and plays once one is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <thread>

#include "engine/aac_encoder.h"
#include "engine/adts.h"
#include "foundation/message_texts.h"
#include "foundation/time_utils.h"
#include "preview/audio_player.h"
#include "preview/live_preview.h"
#include "preview/playout_delay.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/pulse_server.h"

namespace {

constexpr int kRate = 16000;
constexpr double kHz = 440;
constexpr int64_t kMarkEveryUs = 1000000;  // a 20 ms pause in the tone every second
constexpr int64_t kMarkUs = 20000;
// A null sink that starts to play renders up to 2 s of silence ahead first
// (its idle block), so sound can be heard only after that, whoever plays:
// the measured 10 s follow this much of the same tone. (A sound card's sink
// starts at the latency asked for.)
constexpr int64_t kLeadUs = 2500000;

// Frames [first, first + frames) of the tone with its pauses, at rate.
std::vector<int16_t> Tone(size_t frames, size_t first, int rate = kRate) {
  std::vector<int16_t> pcm(frames);
  for (size_t i = 0; i < frames; ++i) {
    const int64_t us = static_cast<int64_t>(first + i) * 1000000 / rate;
    const bool pause = us > kLeadUs && (us - kLeadUs) % kMarkEveryUs < kMarkUs;
    pcm[i] = pause ? 0 : static_cast<int16_t>(8000 * std::sin(2 * M_PI * kHz * static_cast<double>(first + i) / rate));
  }
  return pcm;
}

// AAC as a camera sends it: the tone at 44100 Hz, one channel, in ADTS
// frames of 1024 samples.
constexpr int kAacRate = 44100;

struct AdtsTone {
  std::vector<std::vector<uint8_t>> frames;
  int primingSamples = 0;  // the first frame decodes to this much before the tone
};

AdtsTone EncodeTone(double seconds) {
  AdtsTone tone;
  rtsp::AacEncoder encoder;
  std::string error;
  EXPECT_TRUE(encoder.Open(kAacRate, 1, 96, error)) << error;
  const std::vector<int16_t> pcm = Tone(static_cast<size_t>(seconds * kAacRate), 0, kAacRate);
  rtsp::AacFrameList raw;
  EXPECT_TRUE(encoder.Encode(pcm.data(), pcm.size(), raw, error)) << error;
  EXPECT_TRUE(encoder.Drain(raw, error)) << error;
  tone.primingSamples = encoder.primingSamples();
  for (const std::vector<uint8_t>& payload : raw) {
    std::vector<uint8_t> frame(rtsp::kAdtsHeaderSize);
    rtsp::BuildAdtsHeader(frame.data(), 2, static_cast<uint32_t>(rtsp::AacSampleRateIndex(kAacRate)), 1,
                          payload.size());
    frame.insert(frame.end(), payload.begin(), payload.end());
    tone.frames.push_back(std::move(frame));
  }
  return tone;
}

struct Played {
  int failures = 0;
  std::string lastError;
  // When each pause of the tone is due to be heard: with the picture of its
  // capture time (capture time plus the playout delay then in force).
  std::vector<int64_t> pauseDueUs;
  int64_t startUs = 0;       // capture time of the first piece
  int64_t firstDelayUs = 0;  // the delay when the first pause was due
  bool playing = false;      // the sound was playing at the end
  // How long the feeding loop lay idle beyond its 10 ms and the 60 ms a
  // piece may be late (a busy machine did not run it): the sound of that
  // time may come too late to be played, and is cut.
  int64_t starvedUs = 0;
  void NoteIdle(int64_t idleUs) { starvedUs += std::max<int64_t>(0, idleUs - 70000); }
};

// Feeds 20 ms pieces of the tone captured "now" for the given time, updating
// the player every 10 ms as the preview thread does, with the preview's
// delay for sound (or fixedDelayUs when not 0). Then lets the rest play out.
Played Play(rtsp::AudioPlayer& player, double seconds, const std::function<void()>& onStream = nullptr,
            int64_t fixedDelayUs = 0) {
  Played r;
  bool streamSeen = false;
  int64_t delay = rtsp::kMinPlayoutDelayUs, previous = rtsp::NowUs();
  const int64_t start = rtsp::NowUs();
  r.startUs = start;
  const int64_t feedUs = static_cast<int64_t>(seconds * 1e6);
  size_t fed = 0;
  for (int64_t now = start; now - start < feedUs + 1500000; now = rtsp::NowUs()) {
    while (static_cast<int64_t>(fed) * 1000000 / kRate < std::min(now - start, feedUs)) {
      std::string error;
      player.QueuePcm(Tone(kRate / 50, fed), kRate, 1, start + static_cast<int64_t>(fed) * 1000000 / kRate, error);
      fed += kRate / 50;
    }
    delay = fixedDelayUs > 0 ? fixedDelayUs
                             : rtsp::NextPlayoutDelayUs(delay, rtsp::PlayoutDelayTargetUs(0, player.OutputLatencyUs()),
                                                        now - previous);
    previous = now;
    const int64_t pause = start + kLeadUs + static_cast<int64_t>(r.pauseDueUs.size() + 1) * kMarkEveryUs;
    if (pause < start + feedUs && now >= pause + delay) {
      if (r.pauseDueUs.empty()) r.firstDelayUs = delay;
      r.pauseDueUs.push_back(pause + delay);
    }
    std::string error;
    if (!player.Update(now, delay, error)) {
      ++r.failures;
      r.lastError = error;
    }
    if (!streamSeen && player.HasVoice() && onStream) onStream();
    streamSeen = streamSeen || player.HasVoice();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.NoteIdle(rtsp::NowUs() - now);
  }
  r.playing = player.Playing();
  return r;
}

// A live preview fed the tone as a camera's sound, each frame as soon as its
// last sample is captured (its time is that of its first sample), playing
// through the sound server as users hear it; then lets the rest play out.
// onStream runs once the preview's sound stream exists.
Played PlayThroughPreview(double seconds, const std::function<void()>& onStream) {
  const AdtsTone tone = EncodeTone(seconds);
  rtsp::LivePreview preview;
  preview.SetAudioEnabled(true);
  preview.Start(nullptr, false);
  rtsp::StreamInfo info;
  info.hasAudio = true;
  preview.OnStreamStart(info);

  Played r;
  const int64_t start = rtsp::NowUs();
  r.startUs = start;
  auto captureUs = [&](size_t frame) {
    const int64_t sample = static_cast<int64_t>(frame) * rtsp::AacEncoder::kFrameSamples - tone.primingSamples;
    return start + sample * 1000000 / kAacRate;
  };
  const int64_t feedUs = static_cast<int64_t>(seconds * 1e6);
  const int64_t frameUs = int64_t{rtsp::AacEncoder::kFrameSamples} * 1000000 / kAacRate;
  bool streamSeen = false;
  size_t fed = 0;
  for (int64_t now = start; now - start < feedUs + 1500000; now = rtsp::NowUs()) {
    for (; fed < tone.frames.size() && captureUs(fed) + frameUs <= now; ++fed) {
      preview.OnAudio(tone.frames[fed].data(), tone.frames[fed].size(), captureUs(fed));
    }
    const rtsp::LivePreviewStats stats = preview.GetStats();
    if (!stats.audioError.empty() && stats.audioError != r.lastError) {
      ++r.failures;
      r.lastError = stats.audioError;
    }
    r.playing = stats.audioPlaying;
    const int64_t pause = start + kLeadUs + static_cast<int64_t>(r.pauseDueUs.size() + 1) * kMarkEveryUs;
    if (pause < start + feedUs && now >= pause + stats.delayUs) {
      if (r.pauseDueUs.empty()) r.firstDelayUs = stats.delayUs;
      r.pauseDueUs.push_back(pause + stats.delayUs);
    }
    if (!streamSeen && stats.audioPlaying && onStream) onStream();
    streamSeen = streamSeen || stats.audioPlaying;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.NoteIdle(rtsp::NowUs() - now);
  }
  preview.Stop();
  return r;
}

// Where the pauses start in a recording: 10 ms or more of near silence
// between sound.
std::vector<size_t> FindPauses(const std::vector<int16_t>& stereo, int rate) {
  std::vector<size_t> pauses;
  const size_t frames = stereo.size() / 2;
  const size_t minimum = static_cast<size_t>(rate / 100);
  size_t quiet = 0;
  bool sound = false;
  for (size_t i = 0; i < frames; ++i) {
    if (std::abs(stereo[2 * i]) < 300) {
      ++quiet;
      continue;
    }
    if (sound && quiet >= minimum && quiet < static_cast<size_t>(rate / 10)) pauses.push_back(i - quiet);
    quiet = 0;
    sound = true;
  }
  return pauses;
}

// How long after its due time each pause of the tone was heard (negative:
// before), sorted; pauses heard nowhere near a due time are left out.
std::vector<int64_t> PauseOffsets(const testutil::MonitorRecording& recorded, const std::vector<int64_t>& dueUs) {
  const int rate = testutil::PulseServer::kRate;
  std::vector<int64_t> offsets;
  for (size_t at : FindPauses(recorded.samples, rate)) {
    const int64_t heard = recorded.firstHeardUs + static_cast<int64_t>(at) * 1000000 / rate;
    int64_t nearest = INT64_MAX;
    for (int64_t due : dueUs) {
      if (std::abs(heard - due) < std::abs(nearest)) nearest = heard - due;
    }
    if (std::abs(nearest) < kMarkEveryUs / 2) offsets.push_back(nearest);
  }
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

// What the default sink holds beyond the latency it reports to its players,
// measured through it: a player told to play the tone 1 s after its capture
// (more than any sink here holds, so nothing needs to be cut or rushed)
// hands each piece over at the time its reported latency asks for; a pause
// heard later than its capture plus 1 s was held that much longer than
// reported. The median over the pauses after the lead-in; false without
// enough of them.
bool MeasureUnreportedLatency(testutil::PulseServer& pulse, int64_t& unreportedUs, std::string& error) {
  constexpr int64_t kDelayUs = 1000000;
  constexpr size_t kPauses = 5;
  if (!pulse.StartMonitor("testsink", 0, error)) return false;
  rtsp::AudioPlayer player;
  const Played probe = Play(player, (kLeadUs + kPauses * kMarkEveryUs + kMarkEveryUs / 2) / 1e6, nullptr, kDelayUs);
  player.Close();
  const std::vector<int64_t> offsets = PauseOffsets(pulse.StopMonitor(), probe.pauseDueUs);
  if (probe.failures > 0 || offsets.size() < kPauses - 1) {
    error = std::to_string(offsets.size()) + " pauses heard; " + probe.lastError;
    return false;
  }
  unreportedUs = offsets[offsets.size() / 2];
  return true;
}

struct SinkCase {
  const char* name;
  int clientLatencyMs;  // another program recording the sink at this latency; 0 none
  int fixedLatencyMs;   // the player's sink has this fixed latency; 0 testsink itself
};

TEST(LiveAudioPulse, TenSecondToneArrivesWholeAndWithThePicture) {
  const SinkCase cases[] = {
      {"null sink, no other client", 0, 0},
      {"recording client at 20 ms", 20, 0},
      {"recording client at 200 ms", 200, 0},
      {"sink latency fixed at 400 ms", 0, 400},
  };
  for (const SinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::PulseServer pulse;
    std::string log;
    ASSERT_TRUE(pulse.Start(log)) << log;
    std::string sink = "testsink";
    if (c.fixedLatencyMs > 0) {
      sink = "fixedsink";
      ASSERT_TRUE(pulse.AddFixedLatencySink(sink, c.fixedLatencyMs, log)) << log;
      setenv("PULSE_SINK", sink.c_str(), 1);  // the player plays to the default sink
    }
    if (c.clientLatencyMs > 0) {
      ASSERT_TRUE(pulse.StartRecordingClient(c.clientLatencyMs));
    }
    // Where the sound ends up (a fixed-latency sink passes it on to testsink
    // after its latency). Recording from when our stream exists: a recording
    // of its own would keep an idle sink awake.
    ASSERT_TRUE(pulse.StartMonitor("testsink", 0, log, true)) << log;
    if (c.clientLatencyMs == 0) {
      ASSERT_TRUE(pulse.WaitSuspended("testsink"));
    }
    const double seconds = 10.0 + kLeadUs / 1e6;
    Played played;
    if (c.fixedLatencyMs > 0) {
      // A live preview as a preview window runs it: its own delay rule
      // makes room for the output's latency, delaying the picture with it.
      // The sink holds sound at least its fixed latency, and sound may come
      // 60 ms early: a picture shown sooner than that has its sound trail
      // it. (The sink reported 355-503 ms, rising and falling every 100 ms as
      // it passes sound on; the delay follows the tops and was 587-597 ms at
      // the first pause, quiet, beside 8 busy loops and under the thread
      // checker.)
      played = PlayThroughPreview(seconds, [&] { pulse.ResumeMonitor(); });
      EXPECT_GE(played.firstDelayUs, c.fixedLatencyMs * 1000 + 60000);
    } else {
      rtsp::AudioPlayer player;
      played = Play(player, seconds, [&] { pulse.ResumeMonitor(); });
      player.Close();
    }
    EXPECT_EQ(played.failures, 0) << played.lastError;
    EXPECT_TRUE(played.playing);
    const testutil::MonitorRecording recorded = pulse.StopMonitor();
    const int rate = testutil::PulseServer::kRate;

    // Whole: 10 s less the nine pauses, in 10 ms blocks that are not silence,
    // from the end of the lead-in on.
    ASSERT_NE(recorded.firstHeardUs, 0);
    const int64_t measureFromUs = played.startUs + kLeadUs + played.firstDelayUs;
    const size_t from = static_cast<size_t>(std::max<int64_t>(0, (measureFromUs - recorded.firstHeardUs) * rate / 1000000));
    size_t sounding = 0;
    const size_t block = static_cast<size_t>(rate / 100);
    for (size_t at = from; at + block <= recorded.samples.size() / 2; at += block) {
      sounding += testutil::Rms(recorded.samples, 2, 0, at, block) > 1000 ? 1 : 0;
    }
    EXPECT_GE(static_cast<double>(sounding) * 10000, 0.98 * (10000000 - 9 * kMarkUs) - static_cast<double>(played.starvedUs))
        << sounding << " blocks, the feeding loop starved for " << played.starvedUs << " us";
    // The schedule correction may play up to 2 % off.
    EXPECT_NEAR(testutil::MedianBlockHz(recorded.samples, 2, rate, 1000, kHz), kHz, 9);

    // In time: each pause is heard within 60 ms of its picture (sound more
    // than 60 ms early waits, more than 60 ms late is cut), later only by
    // what the sink holds beyond the latency it reports, which no player can
    // know: measured through the same sink.
    const std::vector<int64_t> offsets = PauseOffsets(recorded, played.pauseDueUs);
    ASSERT_GE(offsets.size(), 7u);
    const int64_t median = offsets[offsets.size() / 2];
    int64_t unreported = 0;
    if (c.fixedLatencyMs > 0) {
      std::string error;
      ASSERT_TRUE(MeasureUnreportedLatency(pulse, unreported, error)) << error;
    }
    EXPECT_GE(median - unreported, -60000) << "sound " << -median / 1000 << " ms before the picture";
    EXPECT_LE(median - unreported, 60000) << "sound " << median / 1000 << " ms after the picture, of which the sink "
                                          << "holds " << unreported / 1000 << " ms beyond the latency it reports";
    unsetenv("PULSE_SINK");
  }
}

TEST(LiveAudioPulse, MissingServerIsRetriedAndRecovers) {
  testutil::PulseServer pulse;  // not started yet
  rtsp::AudioPlayer player;
  Played played = Play(player, 0.5);  // 2 s with the playing out
  EXPECT_EQ(played.failures, 1);  // one attempt, not one per piece of sound
  EXPECT_EQ(played.lastError.rfind(rtsp::LoadStringUtf8(61182).substr(0, 10), 0), 0u) << played.lastError;
  EXPECT_FALSE(player.Playing());
  std::string log;
  ASSERT_TRUE(pulse.Start(log)) << log;
  // The next attempt comes 3 s after the failed one.
  int later = 0;
  for (int i = 0; i < 5 && !player.Playing(); ++i) later += Play(player, 0.5).failures;
  EXPECT_EQ(later, 0) << played.lastError;
  EXPECT_TRUE(player.Playing());
}

}  // namespace
