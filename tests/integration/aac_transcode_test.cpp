// The audio transcoder against ffmpeg: a 1 kHz tone encoded by ffmpeg as a
// camera would send it (G.711, L16 or AAC), cut into RTP payloads, pushed
// through the transcoder with a short and a long pause, and the ADTS output
// decoded again by ffmpeg and measured.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/adts.h"
#include "engine/audio_transcoder.h"
#include "engine/g711.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/process.h"

namespace {

using rtsp::AudioFrame;
using rtsp::AudioTranscoder;

constexpr double kLevels[2] = {0.25, 0.125};  // of full scale, left and right
constexpr int64_t kBase = 123456;             // RTP time of the first packet

struct Input {
  const char* name;
  std::string encoding;  // as the SDP names it
  int rate;
  int channels;
};

std::string ToneExpression(int channels) {
  std::string expr;
  for (int c = 0; c < channels; ++c) {
    if (c) expr += "|";
    expr += std::to_string(kLevels[c]) + "*sin(2*PI*1000*t)";
  }
  return expr;
}

// Three seconds of tone in the camera's encoding, made by ffmpeg.
bool MakeCameraAudio(const Input& in, const std::string& path, std::string& log) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "aevalsrc=" + ToneExpression(in.channels) + ":s=" + std::to_string(in.rate) +
                                       ":d=3"};
  if (in.encoding == "PCMA") argv.insert(argv.end(), {"-f", "alaw"});
  if (in.encoding == "PCMU") argv.insert(argv.end(), {"-f", "mulaw"});
  if (in.encoding == "L16") argv.insert(argv.end(), {"-f", "s16be"});
  if (in.encoding == "MPEG4-GENERIC") argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "128k", "-f", "adts"});
  argv.push_back(path);
  const testutil::CommandResult r = testutil::RunCommand(argv);
  log = r.output;
  return r.exitCode == 0;
}

rtsp::SdpMedia MediaOf(const Input& in) {
  rtsp::SdpMedia media;
  media.media = "audio";
  media.payloadType = 96;
  media.encoding = in.encoding;
  media.clockRate = in.rate;
  media.channels = in.channels;
  if (in.encoding == "MPEG4-GENERIC") {
    // AudioSpecificConfig: AAC-LC, the rate's index, the channel count.
    const int index = rtsp::AacSampleRateIndex(in.rate);
    const unsigned asc = (2u << 11) | (static_cast<unsigned>(index) << 7) | (static_cast<unsigned>(in.channels) << 3);
    char hex[8];
    snprintf(hex, sizeof hex, "%04X", asc);
    media.fmtp = {{"mode", "AAC-hbr"}, {"config", hex}, {"sizelength", "13"}, {"indexlength", "3"},
                  {"indexdeltalength", "3"}};
  }
  return media;
}

struct Packet {
  std::vector<uint8_t> payload;
  int64_t time;
  bool marker;
};

// RFC 3551: 20 ms of samples per packet.
std::vector<Packet> PcmPackets(const std::string& data, const Input& in, size_t fromFrame, size_t frames,
                               int64_t firstTime) {
  const size_t bytesPerFrame = static_cast<size_t>(in.channels) * (in.encoding == "L16" ? 2 : 1);
  const size_t perPacket = static_cast<size_t>(in.rate / 50);
  std::vector<Packet> packets;
  for (size_t f = 0; f < frames; f += perPacket) {
    const size_t n = std::min(perPacket, frames - f);
    const char* p = data.data() + (fromFrame + f) * bytesPerFrame;
    packets.push_back({std::vector<uint8_t>(p, p + n * bytesPerFrame), firstTime + static_cast<int64_t>(f), false});
  }
  return packets;
}

std::vector<std::vector<uint8_t>> SplitAdts(const std::string& data) {
  std::vector<std::vector<uint8_t>> units;
  for (size_t pos = 0; pos + 7 <= data.size();) {
    const auto* h = reinterpret_cast<const uint8_t*>(data.data() + pos);
    const size_t length = ((h[3] & 3u) << 11) | (h[4] << 3) | (h[5] >> 5);
    if (length < 7 || pos + length > data.size()) break;
    units.emplace_back(h + 7, h + length);
    pos += length;
  }
  return units;
}

void AppendAuHeader(std::vector<uint8_t>& p, size_t size) {
  p.push_back(static_cast<uint8_t>(size >> 5));
  p.push_back(static_cast<uint8_t>((size & 0x1F) << 3));
}

// RFC 3640 AAC-hbr payloads in three styles: several units per packet, one
// unit per packet, and each unit fragmented over two packets.
std::vector<Packet> AacPackets(const std::vector<std::vector<uint8_t>>& units, size_t from, size_t count,
                               int64_t firstTime, int style) {
  std::vector<Packet> packets;
  const size_t perPacket = style == 0 ? 3 : 1;
  for (size_t i = 0; i < count; i += perPacket) {
    const size_t n = std::min(perPacket, count - i);
    const int64_t time = firstTime + static_cast<int64_t>(i) * 1024;
    if (style == 2) {
      const auto& unit = units[from + i];
      const size_t half = unit.size() / 2;
      for (int part = 0; part < 2; ++part) {
        Packet p{{0x00, 0x10}, time, part == 1};
        AppendAuHeader(p.payload, unit.size());
        p.payload.insert(p.payload.end(), unit.begin() + (part ? half : 0), part ? unit.end() : unit.begin() + half);
        packets.push_back(std::move(p));
      }
      continue;
    }
    Packet p{{0x00, static_cast<uint8_t>(16 * n)}, time, true};
    for (size_t j = 0; j < n; ++j) AppendAuHeader(p.payload, units[from + i + j].size());
    for (size_t j = 0; j < n; ++j) p.payload.insert(p.payload.end(), units[from + i + j].begin(), units[from + i + j].end());
    packets.push_back(std::move(p));
  }
  return packets;
}

void PushAll(AudioTranscoder& t, const std::vector<Packet>& packets, std::vector<AudioFrame>& out) {
  std::string error;
  for (const Packet& p : packets) {
    ASSERT_TRUE(t.Push(p.payload.data(), p.payload.size(), p.time, p.marker, false, out, error)) << error;
  }
}

// Checks the tone of every channel in decoded frames [first, first + count).
void ExpectTone(const std::vector<int16_t>& pcm, const Input& in, int rate, size_t first, size_t count,
                const char* where) {
  for (int c = 0; c < in.channels; ++c) {
    SCOPED_TRACE(std::string(where) + ", channel " + std::to_string(c));
    const testutil::ToneMeasure m = testutil::MeasureTone(pcm, in.channels, c, rate, first, count, 1000);
    const double expectedRms = kLevels[c] * 32768 / std::sqrt(2.0);
    EXPECT_NEAR(m.hz, 1000, 2);
    EXPECT_NEAR(20 * std::log10(m.rms / expectedRms), 0, 1.0) << "rms " << m.rms;
    EXPECT_GT(m.purity, 0.95);
  }
}

// Checks only the level: too few periods for a frequency.
void ExpectLevel(const std::vector<int16_t>& pcm, const Input& in, size_t first, size_t count, const char* where) {
  for (int c = 0; c < in.channels; ++c) {
    const double rms = testutil::Rms(pcm, in.channels, c, first, count);
    EXPECT_NEAR(20 * std::log10(rms / (kLevels[c] * 32768 / std::sqrt(2.0))), 0, 1.5)
        << where << ", channel " << c << ", rms " << rms;
  }
}

void ExpectSilence(const std::vector<int16_t>& pcm, const Input& in, size_t first, size_t count, const char* where) {
  for (int c = 0; c < in.channels; ++c) {
    EXPECT_LT(testutil::Rms(pcm, in.channels, c, first, count), 30) << where << ", channel " << c;
  }
}

const Input kInputs[] = {
    {"PCMA 8000 mono", "PCMA", 8000, 1},          {"PCMU 8000 mono", "PCMU", 8000, 1},
    {"L16 8000 mono", "L16", 8000, 1},            {"L16 8000 stereo", "L16", 8000, 2},
    {"L16 16000 mono", "L16", 16000, 1},          {"L16 16000 stereo", "L16", 16000, 2},
    {"L16 44100 mono", "L16", 44100, 1},          {"L16 44100 stereo", "L16", 44100, 2},
    {"L16 48000 mono", "L16", 48000, 1},          {"L16 48000 stereo", "L16", 48000, 2},
    {"AAC 48000 stereo", "MPEG4-GENERIC", 48000, 2}, {"AAC 44100 mono", "MPEG4-GENERIC", 44100, 1},
};

class AacTranscodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  }
  testutil::TempDir dir_;
};

// PCM: one second of tone, 300 ms without packets (filled with silence),
// another second, a flush (the stream paused for 2 s), 3 s later a third
// second of tone and a flush.
TEST_F(AacTranscodeTest, PcmToneThroughPausesComesOutAsAdts) {
  for (const Input& in : kInputs) {
    if (in.encoding == "MPEG4-GENERIC") continue;
    SCOPED_TRACE(in.name);
    const std::string source = dir_.File("camera.raw");
    std::string log;
    ASSERT_TRUE(MakeCameraAudio(in, source, log)) << log;
    const std::string data = testutil::ReadFile(source);

    AudioTranscoder t;
    std::string error;
    ASSERT_TRUE(t.Open(MediaOf(in), 96, error)) << error;
    const int64_t R = in.rate;
    const int outRate = t.outputRate();
    std::vector<AudioFrame> out;
    const int64_t startB = kBase + R + R * 3 / 10;
    const int64_t startC = startB + R + 3 * R;
    PushAll(t, PcmPackets(data, in, 0, R, kBase), out);
    PushAll(t, PcmPackets(data, in, R, R, startB), out);
    ASSERT_TRUE(t.Flush(out, error)) << error;
    const size_t run1Frames = out.size();
    PushAll(t, PcmPackets(data, in, 2 * R, R, startC), out);
    ASSERT_TRUE(t.Flush(out, error)) << error;
    const size_t run2Frames = out.size() - run1Frames;
    EXPECT_EQ(t.silenceSamples(), static_cast<uint64_t>(R * 3 / 10));
    EXPECT_EQ(t.droppedSamples(), 0u);
    EXPECT_EQ(t.restarts(), 1u);

    // Times: frame k of a run starts at output sample k * 1024 - 1024 (after
    // the encoder's priming), converted to the input clock.
    const struct {
      size_t first, count;
      int64_t start, spanIn;
    } runs[2] = {{0, run1Frames, kBase, startB + R - kBase}, {run1Frames, run2Frames, startC, R}};
    for (const auto& run : runs) {
      for (size_t k = 0; k < run.count; ++k) {
        const AudioFrame& f = out[run.first + k];
        const int64_t n = (static_cast<int64_t>(k) * 1024 - 1024) * R;
        const int64_t whole = static_cast<int64_t>(std::floor(static_cast<double>(n) / outRate));
        ASSERT_EQ(f.time, run.start + whole) << "frame " << k;
        ASSERT_EQ(f.subUs, (n - whole * outRate) * 1000000 / (static_cast<int64_t>(outRate) * R)) << "frame " << k;
        ASSERT_EQ(f.discontinuity, k == 0) << "frame " << k;
        if (k) {
          ASSERT_GT(f.time * 1000000 / R + f.subUs, out[run.first + k - 1].time * 1000000 / R) << k;
        }
      }
      // The run's audio, and less than one frame of padding after it.
      const int64_t outSamples = (run.spanIn * outRate + R - 1) / R;
      const int64_t covered = static_cast<int64_t>(run.count) * 1024 - 1024;
      EXPECT_GE(covered, outSamples);
      EXPECT_LT(covered - outSamples, 1024);
    }

    const std::string adts = dir_.File("out.aac");
    std::string bytes;
    for (const AudioFrame& f : out) bytes.append(f.bytes.begin(), f.bytes.end());
    ASSERT_TRUE(testutil::WriteFile(adts, bytes));
    std::vector<int16_t> pcm;
    ASSERT_TRUE(testutil::DecodeWithFfmpeg(adts, pcm, log)) << log;
    ASSERT_EQ(pcm.size(), out.size() * 1024 * in.channels);

    // Decoded sample 1024 of a run is the run's first input sample.
    const size_t o = static_cast<size_t>(outRate);
    const size_t run1 = 1024, run2 = run1Frames * 1024 + 1024;
    ExpectTone(pcm, in, outRate, run1 + o / 10, o * 8 / 10, "first second");
    ExpectSilence(pcm, in, run1 + o + o / 20, o * 2 / 10, "short pause");
    ExpectTone(pcm, in, outRate, run1 + o * 13 / 10 + o / 10, o * 8 / 10, "after the short pause");
    ExpectTone(pcm, in, outRate, run2 + o / 10, o * 8 / 10, "after the long pause");
    // The tone ends where the input ends: priming is not counted as audio.
    ExpectLevel(pcm, in, run1 + o - o / 50, o / 100, "20 to 10 ms before the short pause");
    ExpectSilence(pcm, in, run1 + o + o / 100, o / 100, "10 to 20 ms into the short pause");
  }
}

// AAC: the frames come out as they went in, whatever the packing.
TEST_F(AacTranscodeTest, AacPassesThroughUnchanged) {
  for (const Input& in : kInputs) {
    if (in.encoding != "MPEG4-GENERIC") continue;
    SCOPED_TRACE(in.name);
    const std::string source = dir_.File("camera.aac");
    std::string log;
    ASSERT_TRUE(MakeCameraAudio(in, source, log)) << log;
    const std::string data = testutil::ReadFile(source);
    const auto units = SplitAdts(data);
    ASSERT_GT(units.size(), 100u);

    AudioTranscoder t;
    std::string error;
    ASSERT_TRUE(t.Open(MediaOf(in), 96, error)) << error;
    EXPECT_EQ(t.pathText(), "AAC");
    const size_t third = units.size() / 3;
    const int64_t startB = kBase + static_cast<int64_t>(third) * 1024 + 300 * in.rate / 1000;
    const int64_t startC = startB + static_cast<int64_t>(third) * 1024 + 3 * in.rate;
    std::vector<AudioFrame> out;
    PushAll(t, AacPackets(units, 0, third, kBase, 0), out);
    PushAll(t, AacPackets(units, third, third, startB, 1), out);
    ASSERT_TRUE(t.Flush(out, error)) << error;
    PushAll(t, AacPackets(units, 2 * third, units.size() - 2 * third, startC, 2), out);
    ASSERT_TRUE(t.Flush(out, error)) << error;

    ASSERT_EQ(out.size(), units.size());
    std::string bytes;
    for (size_t i = 0; i < out.size(); ++i) {
      const int64_t expected = i < third ? kBase + static_cast<int64_t>(i) * 1024
                               : i < 2 * third ? startB + static_cast<int64_t>(i - third) * 1024
                                               : startC + static_cast<int64_t>(i - 2 * third) * 1024;
      ASSERT_EQ(out[i].time, expected) << i;
      ASSERT_EQ(out[i].subUs, 0);
      ASSERT_EQ(out[i].discontinuity, i == 0 || i == 2 * third) << i;
      bytes.append(out[i].bytes.begin(), out[i].bytes.end());
    }
    EXPECT_EQ(bytes, data) << "the ADTS stream differs from the camera's";
    EXPECT_EQ(t.restarts(), 1u);

    const std::string adts = dir_.File("out.aac");
    ASSERT_TRUE(testutil::WriteFile(adts, bytes));
    std::vector<int16_t> pcm;
    ASSERT_TRUE(testutil::DecodeWithFfmpeg(adts, pcm, log)) << log;
    ASSERT_EQ(pcm.size(), out.size() * 1024 * in.channels);
    const size_t r = static_cast<size_t>(in.rate);
    ExpectTone(pcm, in, in.rate, 1024 + r / 10, r * 8 / 10, "first second");
    ExpectTone(pcm, in, in.rate, 1024 + r + r / 10, r * 8 / 10, "second second");
    ExpectTone(pcm, in, in.rate, 2 * third * 1024 + r / 10, r * 7 / 10, "after the pause");
  }
}

// Our G.711 expansion equals ffmpeg's for every code.
TEST_F(AacTranscodeTest, G711TablesMatchFfmpeg) {
  std::string codes;
  for (int i = 0; i < 256; ++i) codes.push_back(static_cast<char>(i));
  const std::string source = dir_.File("codes.raw");
  ASSERT_TRUE(testutil::WriteFile(source, codes));
  for (const char* format : {"alaw", "mulaw"}) {
    const std::string decoded = dir_.File(std::string(format) + ".s16");
    const auto r = testutil::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", format, "-ar", "8000", "-ac",
                                         "1", "-i", source, "-f", "s16le", decoded});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<int16_t> pcm = testutil::ReadS16le(decoded);
    ASSERT_EQ(pcm.size(), 256u);
    for (int i = 0; i < 256; ++i) {
      const int16_t ours = format[0] == 'a' ? rtsp::DecodeALaw(i) : rtsp::DecodeMuLaw(i);
      EXPECT_EQ(ours, pcm[i]) << format << " code " << i;
    }
  }
}

}  // namespace
