#include "engine/audio_transcoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/adts.h"
#include "foundation/message_texts.h"

namespace rtsp {
namespace {

const char* const kArrow = "\xE2\x86\x92";

SdpMedia Media(const std::string& encoding, int rate, int channels,
               std::map<std::string, std::string> fmtp = {}) {
  SdpMedia media;
  media.media = "audio";
  media.payloadType = 96;
  media.encoding = encoding;
  media.clockRate = rate;
  media.channels = channels;
  media.fmtp = std::move(fmtp);
  return media;
}

SdpMedia AacHbr(const std::string& config = "1190", int rate = 48000) {
  return Media("MPEG4-GENERIC", rate, 2, {{"mode", "AAC-hbr"}, {"config", config}});
}

// ---- Configure ----

TEST(AudioTranscoderTest, OpensPcm) {
  struct Case {
    SdpMedia media;
    uint32_t kind;
    int inputRate, outputRate, channels, up;
    std::string path, description;
  } cases[] = {
      {Media("PCMU", 8000, 1), kAudioPcmu, 8000, 48000, 1, 6, std::string("PCMU") + kArrow + "AAC",
       std::string("PCMU 8000 Hz mono ") + kArrow + " AAC-LC 48000 Hz 96 kbps"},
      {Media("PCMA", 0, 1), kAudioPcma, 8000, 48000, 1, 6, std::string("PCMA") + kArrow + "AAC",
       std::string("PCMA 8000 Hz mono ") + kArrow + " AAC-LC 48000 Hz 96 kbps"},
      {Media("L16", 44100, 2), kAudioL16, 44100, 44100, 2, 1, std::string("L16") + kArrow + "AAC",
       std::string("L16 44100 Hz stereo ") + kArrow + " AAC-LC 44100 Hz 96 kbps"},
      {Media("L16", 16000, 2), kAudioL16, 16000, 48000, 2, 3, std::string("L16") + kArrow + "AAC",
       std::string("L16 16000 Hz stereo ") + kArrow + " AAC-LC 48000 Hz 96 kbps"},
      {Media("L16", 22050, 1), kAudioL16, 22050, 44100, 1, 2, std::string("L16") + kArrow + "AAC",
       std::string("L16 22050 Hz mono ") + kArrow + " AAC-LC 44100 Hz 96 kbps"},
  };
  for (const Case& c : cases) {
    AudioTranscoder t;
    std::string error;
    ASSERT_TRUE(t.Open(c.media, 96, error)) << c.description << ": " << error;
    EXPECT_EQ(t.kind(), c.kind);
    EXPECT_EQ(t.inputRate(), c.inputRate);
    EXPECT_EQ(t.outputRate(), c.outputRate);
    EXPECT_EQ(t.channels(), c.channels);
    EXPECT_EQ(t.resampler().up(), c.up);
    EXPECT_EQ(t.pathText(), c.path);
    EXPECT_EQ(t.description(), c.description);
    EXPECT_EQ(t.kbps(), 96u);
  }
}

// The description goes into an INFO log line: a Japanese log reads it in
// Japanese, with no English words left in it.
TEST(AudioTranscoderTest, DescriptionInTheUiLanguage) {
  ApplyUiLanguage(kLangJapanese);
  struct Case {
    SdpMedia media;
    std::string description;
  } cases[] = {
      {AacHbr(), "AAC 48000 Hz 2 ch (再エンコードせずにコピー)"},
      {Media("PCMU", 8000, 1), std::string("PCMU 8000 Hz モノラル ") + kArrow + " AAC-LC 48000 Hz 96 kbps"},
      {Media("L16", 44100, 2), std::string("L16 44100 Hz ステレオ ") + kArrow + " AAC-LC 44100 Hz 96 kbps"},
  };
  for (const Case& c : cases) {
    AudioTranscoder t;
    std::string error;
    EXPECT_TRUE(t.Open(c.media, 96, error)) << error;
    EXPECT_EQ(t.description(), c.description);
  }
  ApplyUiLanguage(kLangEnglish);
}

TEST(AudioTranscoderTest, OpensAacPassthrough) {
  struct Case {
    const char* name;
    SdpMedia media;
    AuHeaderLayout layout;
    uint64_t samplesPerFrame;
    int inputRate;
    std::string description;
  } cases[] = {
      {"AAC-hbr in any case", AacHbr(), {13, 3, 3, 0, 0, false, 0, 0}, 1024, 48000,
       "AAC 48000 Hz 2 ch (copied without re-encoding)"},
      {"SBR at a 24000 Hz core, RTP clock 48000", AacHbr("2B1188"), {13, 3, 3, 0, 0, false, 0, 0}, 2048, 48000,
       "AAC (HE) 48000 Hz 2 ch (copied without re-encoding)"},
      {"AAC-lbr defaults", Media("MPEG4-GENERIC", 44100, 1, {{"mode", "aac-lbr"}, {"config", "1208"}}),
       {6, 2, 2, 0, 0, false, 0, 0}, 1024, 44100, "AAC 44100 Hz 1 ch (copied without re-encoding)"},
      {"generic with explicit fields, no clock rate",
       Media("MPEG4-GENERIC", 0, 1,
             {{"mode", "generic"}, {"config", "1190"}, {"sizelength", "16"}, {"ctsdeltalength", "4"},
              {"randomaccessindication", "1"}, {"auxiliarydatasizelength", "8"}}),
       {16, 0, 0, 4, 0, true, 0, 8}, 1024, 48000, "AAC 48000 Hz 2 ch (copied without re-encoding)"},
      {"constant duration", Media("MPEG4-GENERIC", 48000, 2,
                                  {{"mode", "AAC-hbr"}, {"config", "1190"}, {"constantduration", "960"}}),
       {13, 3, 3, 0, 0, false, 0, 0}, 960, 48000, "AAC 48000 Hz 2 ch (copied without re-encoding)"},
      {"90 kHz clock", AacHbr("1190", 90000), {13, 3, 3, 0, 0, false, 0, 0}, 1920, 90000,
       "AAC 48000 Hz 2 ch (copied without re-encoding)"},
  };
  for (const Case& c : cases) {
    AudioTranscoder t;
    std::string error;
    ASSERT_TRUE(t.Open(c.media, 128, error)) << c.name << ": " << error;
    EXPECT_EQ(t.kind(), kAudioAacPassthrough) << c.name;
    EXPECT_EQ(t.pathText(), "AAC") << c.name;
    EXPECT_EQ(t.description(), c.description) << c.name;
    EXPECT_EQ(t.samplesPerFrame(), c.samplesPerFrame) << c.name;
    EXPECT_EQ(t.inputRate(), c.inputRate) << c.name;
    const AuHeaderLayout& l = t.auLayout();
    EXPECT_EQ(l.sizeLength, c.layout.sizeLength) << c.name;
    EXPECT_EQ(l.indexLength, c.layout.indexLength) << c.name;
    EXPECT_EQ(l.indexDeltaLength, c.layout.indexDeltaLength) << c.name;
    EXPECT_EQ(l.ctsDeltaLength, c.layout.ctsDeltaLength) << c.name;
    EXPECT_EQ(l.randomAccessIndication, c.layout.randomAccessIndication) << c.name;
    EXPECT_EQ(l.auxiliaryDataSizeLength, c.layout.auxiliaryDataSizeLength) << c.name;
  }
}

TEST(AudioTranscoderTest, Refusals) {
  struct Case {
    const char* name;
    SdpMedia media;
    std::string error;
  } cases[] = {
      {"L16 without a rate", Media("L16", 0, 1), FormatStringUtf8(61203)},
      {"L16 above the output rate", Media("L16", 96000, 1), FormatStringUtf8(61205, "L16", 96000)},
      {"L16 at a rate needing too many phases", Media("L16", 47999, 1), FormatStringUtf8(61205, "L16", 47999)},
      // Far below any camera's rate: each byte would become many AAC frames.
      {"PCMA at 100 Hz", Media("PCMA", 100, 1), FormatStringUtf8(61205, "PCMA", 100)},
      {"PCMU at 100 Hz", Media("PCMU", 100, 1), FormatStringUtf8(61205, "PCMU", 100)},
      {"L16 at 100 Hz", Media("L16", 100, 2), FormatStringUtf8(61205, "L16", 100)},
      {"L16 just below 8000 Hz", Media("L16", 7999, 1), FormatStringUtf8(61205, "L16", 7999)},
      {"PCMA with three channels", Media("PCMA", 8000, 3), FormatStringUtf8(61204, "PCMA", 3)},
      {"G.726", Media("G726-32", 8000, 1), FormatStringUtf8(61209, "G726-32")},
      {"no encoding", Media("", 0, 1), FormatStringUtf8(61209, LoadStringUtf8(61210).c_str())},
      {"mode celp-cbr", Media("MPEG4-GENERIC", 48000, 1, {{"mode", "CELP-cbr"}, {"config", "1190"}}),
       FormatStringUtf8(61206, "celp-cbr")},
      {"no config", Media("MPEG4-GENERIC", 48000, 1, {{"mode", "AAC-hbr"}}), FormatStringUtf8(61207)},
      {"config of odd length", AacHbr("119"), FormatStringUtf8(61207)},
      {"config of another object type", AacHbr("3990"), FormatStringUtf8(61179, 7)},
      {"generic without sizelength", Media("MPEG4-GENERIC", 48000, 2, {{"mode", "generic"}, {"config", "1190"}}),
       FormatStringUtf8(61208)},
      {"sizelength above 32",
       Media("MPEG4-GENERIC", 48000, 2, {{"mode", "AAC-hbr"}, {"config", "1190"}, {"sizelength", "33"}}),
       FormatStringUtf8(61208)},
      {"negative indexlength",
       Media("MPEG4-GENERIC", 48000, 2, {{"mode", "AAC-hbr"}, {"config", "1190"}, {"indexlength", "-1"}}),
       FormatStringUtf8(61208)},
      // Bounds on what the SDP announces.
      {"AAC clock above 192 kHz", AacHbr("1190", 384000), FormatStringUtf8(61205, "MPEG4-GENERIC", 384000)},
      {"AAC with 9 channels", Media("MPEG4-GENERIC", 48000, 9, {{"mode", "AAC-hbr"}, {"config", "1190"}}),
       FormatStringUtf8(61204, "MPEG4-GENERIC", 9)},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(AudioTranscoder::Probe(c.media, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    AudioTranscoder t;
    error.clear();
    EXPECT_FALSE(t.Open(c.media, 96, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(t.kind(), kAudioNone) << c.name;
    EXPECT_TRUE(t.description().empty()) << c.name;
  }
}

// ---- MPEG4-GENERIC pass-through ----

// An AAC-hbr payload: one 13+3-bit header per unit, then the units.
std::vector<uint8_t> HbrPayload(const std::vector<std::vector<uint8_t>>& units, size_t announcedSize = 0) {
  std::vector<uint8_t> p = {0x00, static_cast<uint8_t>(16 * units.size())};
  for (const auto& u : units) {
    const size_t size = announcedSize ? announcedSize : u.size();
    p.push_back(static_cast<uint8_t>(size >> 5));
    p.push_back(static_cast<uint8_t>((size & 0x1F) << 3));
  }
  for (const auto& u : units) p.insert(p.end(), u.begin(), u.end());
  return p;
}

std::vector<uint8_t> Unit(size_t size, uint8_t fill) { return std::vector<uint8_t>(size, fill); }

void ExpectAdts(const AudioFrame& frame, const std::vector<uint8_t>& unit) {
  size_t header = 0;
  ASSERT_TRUE(IsCompleteAdtsFrame(frame.bytes.data(), frame.bytes.size(), header));
  EXPECT_EQ(header, 7u);
  EXPECT_EQ(std::vector<uint8_t>(frame.bytes.begin() + 7, frame.bytes.end()), unit);
}

TEST(AudioTranscoderTest, AacUnitsGetAdtsHeadersAndTimes) {
  AudioTranscoder t;
  std::string error;
  ASSERT_TRUE(t.Open(AacHbr(), 96, error)) << error;
  std::vector<AudioFrame> out;
  const auto a = Unit(10, 1), b = Unit(300, 2), c = Unit(7, 3);
  const auto payload = HbrPayload({a, b, c});
  ASSERT_TRUE(t.Push(payload.data(), payload.size(), 5000, true, false, out, error));
  ASSERT_EQ(out.size(), 3u);
  ExpectAdts(out[0], a);
  ExpectAdts(out[1], b);
  ExpectAdts(out[2], c);
  // AAC-LC, 48000 Hz (index 3), 2 channels.
  EXPECT_EQ(out[0].bytes[2], 0x4C);
  EXPECT_EQ(out[0].time, 5000);
  EXPECT_EQ(out[1].time, 6024);
  EXPECT_EQ(out[2].time, 7048);
  EXPECT_TRUE(out[0].discontinuity);
  EXPECT_FALSE(out[1].discontinuity);
  EXPECT_EQ(out[2].subUs, 0);

  // A flush starts a new run: the next frame is a restart.
  ASSERT_TRUE(t.Flush(out, error));
  out.clear();
  ASSERT_TRUE(t.Push(payload.data(), payload.size(), 9000, true, false, out, error));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].discontinuity);
  EXPECT_EQ(t.restarts(), 1u);
  EXPECT_EQ(t.aacFrames(), 6u);
}

TEST(AudioTranscoderTest, AacUnitsThatAreAdtsFramesAreNotWrappedTwice) {
  AudioTranscoder t;
  std::string error;
  ASSERT_TRUE(t.Open(AacHbr(), 96, error)) << error;
  std::vector<uint8_t> adts(7 + 20, 0x55);
  BuildAdtsHeader(adts.data(), 2, 3, 2, 20);
  std::vector<AudioFrame> out;
  auto payload = HbrPayload({adts});
  ASSERT_TRUE(t.Push(payload.data(), payload.size(), 0, true, false, out, error));
  ASSERT_EQ(out.size(), 1u);
  ExpectAdts(out[0], Unit(20, 0x55));
}

TEST(AudioTranscoderTest, FragmentedUnits) {
  const auto unit = Unit(1500, 9);
  auto part = [&](size_t from, size_t to) {
    return HbrPayload({std::vector<uint8_t>(unit.begin() + from, unit.begin() + to)}, 1500);
  };
  struct Packet {
    std::vector<uint8_t> payload;
    int64_t time;
    bool marker, loss;
  };
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    size_t frames;
  } cases[] = {
      {"three parts", {{part(0, 600), 100, false, false}, {part(600, 1200), 100, false, false},
                       {part(1200, 1500), 100, true, false}}, 1},
      {"complete without a marker", {{part(0, 600), 100, false, false}, {part(600, 1200), 100, false, false},
                                     {part(1200, 1500), 100, false, false}}, 1},
      {"a loss in between", {{part(0, 600), 100, false, false}, {part(1200, 1500), 100, true, true}}, 0},
      {"a marker before the unit is whole", {{part(0, 600), 100, false, false},
                                             {part(600, 1200), 100, true, false}}, 0},
      {"a new time stamp starts over", {{part(0, 600), 100, false, false}, {part(0, 600), 200, false, false},
                                        {part(600, 1200), 200, false, false},
                                        {part(1200, 1500), 200, true, false}}, 1},
  };
  for (const Case& c : cases) {
    AudioTranscoder t;
    std::string error;
    ASSERT_TRUE(t.Open(AacHbr(), 96, error)) << error;
    std::vector<AudioFrame> out;
    for (const Packet& p : c.packets) {
      ASSERT_TRUE(t.Push(p.payload.data(), p.payload.size(), p.time, p.marker, p.loss, out, error));
    }
    ASSERT_EQ(out.size(), c.frames) << c.name;
    if (c.frames == 1) {
      ExpectAdts(out[0], unit);
      EXPECT_EQ(out[0].time, c.packets.back().time) << c.name;
    }
    EXPECT_EQ(t.fragmentBytes(), 0u) << c.name;
  }
}

TEST(AudioTranscoderTest, OversizedUnitsAreDroppedAndNeverGathered) {
  AudioTranscoder t;
  std::string error;
  SdpMedia media = Media("MPEG4-GENERIC", 48000, 2, {{"mode", "AAC-hbr"}, {"config", "1190"}, {"sizelength", "21"}});
  ASSERT_TRUE(t.Open(media, 96, error)) << error;
  auto payload = [](size_t announced, size_t carried) {
    // 21-bit size + 3-bit index = 24 bits.
    std::vector<uint8_t> p = {0x00, 24, static_cast<uint8_t>(announced >> 13), static_cast<uint8_t>(announced >> 5),
                              static_cast<uint8_t>((announced & 0x1F) << 3)};
    p.resize(p.size() + carried, 0x42);
    return p;
  };
  std::vector<AudioFrame> out;
  // A whole unit larger than an ADTS frame can hold.
  auto big = payload(9000, 9000);
  ASSERT_TRUE(t.Push(big.data(), big.size(), 0, true, false, out, error));
  EXPECT_TRUE(out.empty());
  // A camera announcing a huge unit and never setting the marker.
  auto piece = payload(1000000, 1400);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(t.Push(piece.data(), piece.size(), 0, false, false, out, error));
    ASSERT_LE(t.fragmentBytes(), 8191u);
  }
  EXPECT_TRUE(out.empty());
  // The largest unit that fits is kept.
  auto largest = payload(8184, 8184);
  ASSERT_TRUE(t.Push(largest.data(), largest.size(), 0, true, false, out, error));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes.size(), 8191u);
}

TEST(AudioTranscoderTest, MalformedAacPayloadsAreSkipped) {
  AudioTranscoder t;
  std::string error;
  ASSERT_TRUE(t.Open(AacHbr(), 96, error)) << error;
  std::vector<AudioFrame> out;
  const std::vector<std::vector<uint8_t>> payloads = {
      {}, {0x00}, {0x00, 0x40, 0x00}, {0x00, 0x10, 0xFF, 0xF8, 1, 2, 3}, {0x00, 0x10, 0x00, 0x00}};
  for (const auto& p : payloads) ASSERT_TRUE(t.Push(p.data(), p.size(), 0, true, false, out, error));
  EXPECT_TRUE(out.empty());
}

// ---- PCM ----

// A 20 ms PCMA packet at 8000 Hz of a 1 kHz tone.
std::vector<uint8_t> AlawPacket(size_t samples = 160) {
  std::vector<uint8_t> p(samples);
  for (size_t i = 0; i < samples; ++i) p[i] = static_cast<uint8_t>(i % 8 < 4 ? 0xA5 : 0x25);
  return p;
}

struct PcmFixture {
  AudioTranscoder t;
  std::vector<AudioFrame> out;
  std::string error;
  PcmFixture() { EXPECT_TRUE(t.Open(Media("PCMA", 8000, 1), 96, error)) << error; }
  void Push(int64_t time, bool loss = false, size_t samples = 160) {
    const auto p = AlawPacket(samples);
    ASSERT_TRUE(t.Push(p.data(), p.size(), time, false, loss, out, error)) << error;
  }
};

TEST(AudioTranscoderTest, PcmGapsAndOverlaps) {
  struct Case {
    const char* name;
    int64_t secondTime;
    bool loss;
    uint64_t silence, dropped, restarts;
  } cases[] = {
      {"10 ms late is continuous", 160 + 80, false, 0, 0, 0},
      {"50 ms late inserts silence", 160 + 400, false, 400, 0, 0},
      {"after a loss even one sample is filled", 160 + 1, true, 1, 0, 0},
      {"10 ms early is continuous", 160 - 80, false, 0, 0, 0},
      {"30 ms of overlap is dropped", 160 - 240, false, 0, 160, 0},
      {"30 ms of overlap within a longer packet", 160 - 240, false, 0, 240, 0},
      {"a jump of 2 s restarts the run", 160 + 16000, false, 0, 0, 1},
      {"a jump back of 2 s restarts the run", 160 - 16000, false, 0, 0, 1},
  };
  for (const Case& c : cases) {
    PcmFixture f;
    f.Push(0);
    const bool longer = std::string(c.name).find("longer") != std::string::npos;
    f.Push(c.secondTime, c.loss, longer ? 480 : 160);
    // Enough to get frames out of the second run.
    for (int i = 1; i <= 10; ++i) f.Push(c.secondTime + (longer ? 480 : 160) + (i - 1) * 160);
    ASSERT_TRUE(f.t.Flush(f.out, f.error)) << f.error;
    EXPECT_EQ(f.t.silenceSamples(), c.silence) << c.name;
    EXPECT_EQ(f.t.droppedSamples(), c.dropped) << c.name;
    EXPECT_EQ(f.t.restarts(), c.restarts) << c.name;
    size_t discontinuities = 0;
    for (const AudioFrame& frame : f.out) discontinuities += frame.discontinuity;
    EXPECT_EQ(discontinuities, 1 + c.restarts) << c.name;
    EXPECT_TRUE(f.out.front().discontinuity) << c.name;
  }
}

TEST(AudioTranscoderTest, PcmFrameTimesFollowTheEncodedSamples) {
  PcmFixture f;
  const int64_t start = 1000000;
  for (int i = 0; i < 50; ++i) f.Push(start + i * 160);  // 1 s
  ASSERT_TRUE(f.t.Flush(f.out, f.error)) << f.error;
  // 8000 input samples become 48000 output samples, plus 1024 of priming.
  ASSERT_GE(f.out.size(), 48u);
  ASSERT_LE(f.out.size(), 49u);
  for (size_t k = 0; k < f.out.size(); ++k) {
    // Frame k starts at output sample k * 1024 - 1024 (the encoder's priming),
    // at input rate: (k * 1024 - 1024) / 6 samples after the run's start.
    const int64_t n = (static_cast<int64_t>(k) * 1024 - 1024) * 8000;
    const int64_t whole = static_cast<int64_t>(std::floor(n / 48000.0));
    EXPECT_EQ(f.out[k].time, start + whole) << k;
    EXPECT_EQ(f.out[k].subUs, (n - whole * 48000) * 1000000 / (48000LL * 8000)) << k;
    EXPECT_EQ(f.out[k].discontinuity, k == 0);
    EXPECT_EQ(f.out[k].bytes[2], 0x4C) << "LC, 48000 Hz";
    EXPECT_EQ(f.out[k].bytes[3] >> 6, 1) << "mono";
  }
  EXPECT_EQ(f.out[1].time, start);
  EXPECT_EQ(f.out[1].subUs, 0);
  EXPECT_EQ(f.out[3].time, start + 341);
  EXPECT_EQ(f.out[3].subUs, 41);
  EXPECT_EQ(f.t.aacFrames(), f.out.size());
}

TEST(AudioTranscoderTest, PcmSoundContinuesAfterAFlush) {
  PcmFixture f;
  for (int round = 0; round < 3; ++round) {
    const int64_t start = round * 100000;
    const size_t before = f.out.size();
    for (int i = 0; i < 25; ++i) f.Push(start + i * 160);
    ASSERT_TRUE(f.t.Flush(f.out, f.error)) << f.error;
    const size_t frames = f.out.size() - before;
    EXPECT_GE(frames, 24u) << "round " << round;
    EXPECT_TRUE(f.out[before].discontinuity);
    EXPECT_EQ(f.out[before].time, start - 171) << "round " << round;
  }
  EXPECT_EQ(f.t.restarts(), 2u);
  // A flush without a run is harmless.
  ASSERT_TRUE(f.t.Flush(f.out, f.error));
}

// The lowest accepted rates still open; whatever a camera sends, one packet
// costs at most about 2 s of audio (1 s of it, after up to 1 s of silence).
TEST(AudioTranscoderTest, OnePacketCostsAtMostTwoSecondsOfAudio) {
  struct Case {
    const char* encoding;
    int rate, channels;
  } cases[] = {{"PCMA", 8000, 1}, {"PCMU", 8000, 2}, {"L16", 8000, 1}, {"L16", 11025, 2}};
  for (const Case& c : cases) {
    AudioTranscoder t;
    std::string error;
    ASSERT_TRUE(t.Open(Media(c.encoding, c.rate, c.channels), 96, error)) << c.encoding << " " << c.rate;
    std::vector<AudioFrame> out;
    const std::vector<uint8_t> small(64, 0x55);
    ASSERT_TRUE(t.Push(small.data(), small.size(), 0, false, false, out, error));
    // The largest interleaved packet, just under 1 s after the first.
    const std::vector<uint8_t> huge(65535, 0x55);
    out.clear();
    ASSERT_TRUE(t.Push(huge.data(), huge.size(), c.rate - 1, false, false, out, error)) << error;
    const double outputSecondsPerFrame = 1024.0 / t.outputRate();
    EXPECT_LE(out.size() * outputSecondsPerFrame, 2.0) << c.encoding << " " << c.rate;
    const int64_t bytesPerFrame = c.channels * (std::string(c.encoding) == "L16" ? 2 : 1);
    const int64_t packetFrames = 65535 / bytesPerFrame;
    EXPECT_EQ(t.droppedSamples(), static_cast<uint64_t>(std::max<int64_t>(0, packetFrames - c.rate)))
        << c.encoding << " " << c.rate;
    EXPECT_GT(t.silenceSamples(), 0u);
    // What was kept stays on the time line: a packet right after it continues the run.
    const int64_t kept = std::min<int64_t>(packetFrames, c.rate);
    out.clear();
    ASSERT_TRUE(t.Push(small.data(), small.size(), c.rate - 1 + kept, false, false, out, error));
    ASSERT_TRUE(t.Flush(out, error));
    EXPECT_EQ(t.restarts(), 0u) << c.encoding << " " << c.rate;
  }
}

TEST(AudioTranscoderTest, L16TakesWholeBigEndianFrames) {
  AudioTranscoder t;
  std::string error;
  ASSERT_TRUE(t.Open(Media("L16", 48000, 2), 128, error)) << error;
  EXPECT_EQ(t.kbps(), 128u);
  std::vector<AudioFrame> out;
  // 1023 stereo frames and one stray byte, then the rest of a second.
  std::vector<uint8_t> payload(1023 * 4 + 1, 0);
  ASSERT_TRUE(t.Push(payload.data(), payload.size(), 0, false, false, out, error));
  std::vector<uint8_t> small(3, 0);
  ASSERT_TRUE(t.Push(small.data(), small.size(), 1023, false, false, out, error));
  EXPECT_EQ(t.resampler().inputFrames(), 1023);
  std::vector<uint8_t> rest((48000 - 1023) * 4, 0);
  ASSERT_TRUE(t.Push(rest.data(), rest.size(), 1023, false, false, out, error));
  ASSERT_TRUE(t.Flush(out, error));
  EXPECT_EQ(t.silenceSamples(), 0u);
  EXPECT_GE(out.size(), 48u);
  // 48000 Hz stereo: passthrough, so the times step by exactly 1024.
  for (size_t k = 1; k < out.size(); ++k) {
    EXPECT_EQ(out[k].time - out[k - 1].time, 1024);
    EXPECT_EQ(out[k].subUs, 0);
  }
  EXPECT_EQ(out[0].time, -1024);
}

TEST(AudioTranscoderTest, ResetForgetsTheStream) {
  PcmFixture f;
  f.Push(0);
  f.t.Reset();
  EXPECT_EQ(f.t.kind(), kAudioNone);
  EXPECT_TRUE(f.t.pathText().empty());
  EXPECT_EQ(f.t.outputRate(), 48000);
  std::vector<AudioFrame> out;
  const auto p = AlawPacket();
  EXPECT_TRUE(f.t.Push(p.data(), p.size(), 160, false, false, out, f.error));
  EXPECT_TRUE(f.t.Flush(out, f.error));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace rtsp
