#include "engine/ts_muxer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/crc32_mpeg2.h"
#include "tests/support/process.h"
#include "tests/support/test_media.h"
#include "tests/support/ts_check.h"

namespace {

using rtsp::TsMuxer;
using Bytes = std::vector<uint8_t>;

// One transport packet taken apart (ISO/IEC 13818-1 2.4.3.2).
struct TsPacket {
  int pid = -1;
  bool unitStart = false;
  int continuity = -1;
  bool hasField = false;
  Bytes field;    // the adaptation field after its length byte
  int fieldLength = -1;
  Bytes payload;
};

std::vector<TsPacket> Parse(const Bytes& ts) {
  std::vector<TsPacket> packets;
  EXPECT_EQ(ts.size() % 188, 0u);
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = ts.data() + at;
    EXPECT_EQ(p[0], 0x47);
    TsPacket t;
    t.unitStart = (p[1] & 0x40) != 0;
    EXPECT_EQ(p[1] & 0xA0, 0) << "no error or priority bit";
    t.pid = ((p[1] & 0x1F) << 8) | p[2];
    EXPECT_EQ(p[3] & 0xC0, 0) << "not scrambled";
    const int control = (p[3] >> 4) & 3;
    t.continuity = p[3] & 0x0F;
    size_t payloadAt = 4;
    if (control & 2) {
      t.hasField = true;
      t.fieldLength = p[4];
      t.field.assign(p + 5, p + 5 + p[4]);
      payloadAt = 5 + p[4];
    }
    if (control & 1) t.payload.assign(p + payloadAt, p + 188);
    packets.push_back(std::move(t));
  }
  return packets;
}

Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

Bytes Payload(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

// The section a PSI packet carries: pointer field 0, then the section, then
// 0xFF up to the end.
Bytes Section(const TsPacket& p, size_t size) {
  EXPECT_EQ(p.payload[0], 0x00);
  for (size_t i = 1 + size; i < p.payload.size(); ++i) EXPECT_EQ(p.payload[i], 0xFF);
  return Bytes(p.payload.begin() + 1, p.payload.begin() + 1 + size);
}

TEST(Crc32Mpeg2Test, CheckValue) {
  const std::string digits = "123456789";
  EXPECT_EQ(rtsp::Crc32Mpeg2(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()),
            0x0376E6E7u);
}

TEST(TsMuxerTest, PatAndPmtSections) {
  struct Case {
    const char* name;
    int video;
    int audio;
    const char* pmt;
  };
  const Case cases[] = {
      {"h264", 0x1B, 0, "02 B0 12 00 01 C1 00 00 E1 00 F0 00 1B E1 00 F0 00 15 BD 4D 56"},
      {"h264_aac", 0x1B, 0x0F,
       "02 B0 17 00 01 C1 00 00 E1 00 F0 00 1B E1 00 F0 00 0F E1 01 F0 00 2F 44 B9 9B"},
      {"h265", 0x24, 0, "02 B0 12 00 01 C1 00 00 E1 00 F0 00 24 E1 00 F0 00 2F 00 6E E7"},
      {"h265_aac", 0x24, 0x0F,
       "02 B0 17 00 01 C1 00 00 E1 00 F0 00 24 E1 00 F0 00 0F E1 01 F0 00 C7 72 B7 CB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TsMuxer m;
    m.SetVideoStreamType(c.video);
    m.SetAudioStreamType(c.audio);
    Bytes out;
    const Bytes frame = Payload(10);
    m.WriteVideoPes(frame.data(), frame.size(), 126000, 126000, true, out);
    auto packets = Parse(out);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].pid, 0);
    EXPECT_TRUE(packets[0].unitStart);
    EXPECT_FALSE(packets[0].hasField);
    EXPECT_EQ(Section(packets[0], 16), Hex("00 B0 0D 00 01 C1 00 00 00 01 F0 00 2A B1 04 B2"));
    EXPECT_EQ(packets[1].pid, 0x1000);
    const Bytes pmt = Hex(c.pmt);
    EXPECT_EQ(Section(packets[1], pmt.size()), pmt);
  }
}

TEST(TsMuxerTest, KeyFramePesOfOnePacket) {
  TsMuxer m;
  Bytes out;
  const Bytes frame = Payload(100);
  m.WriteVideoPes(frame.data(), frame.size(), 126000, 126000, true, out);
  ASSERT_EQ(out.size(), 3 * 188u);
  const uint8_t* p = out.data() + 2 * 188;
  EXPECT_EQ(Bytes(p, p + 4), Hex("47 41 00 30"));
  // Adaptation field of 184 - 114 = 70 bytes: length 69, PCR and random
  // access flags, PCR base 63000, stuffing.
  EXPECT_EQ(p[4], 69);
  EXPECT_EQ(p[5], 0x50);
  const int64_t base = 63000;
  EXPECT_EQ(Bytes(p + 6, p + 12),
            (Bytes{static_cast<uint8_t>(base >> 25), static_cast<uint8_t>(base >> 17),
                   static_cast<uint8_t>(base >> 9), static_cast<uint8_t>(base >> 1),
                   static_cast<uint8_t>(((base & 1) << 7) | 0x7E), 0x00}));
  for (int i = 12; i < 74; ++i) ASSERT_EQ(p[i], 0xFF) << i;
  // PES header: stream 0xE0, unbounded length, PTS only (126000).
  EXPECT_EQ(Bytes(p + 74, p + 88), Hex("00 00 01 E0 00 00 80 80 05 21 00 07 D8 61"));
  EXPECT_EQ(Bytes(p + 88, p + 188), frame);
}

TEST(TsMuxerTest, PsiRepeatsEvery100msAndWhenTimeGoesBack) {
  struct Step {
    int64_t dts;
    bool key;
    bool psi;
  };
  const Step steps[] = {
      {126000, false, true},   // first PES of a file
      {130500, false, false},  // 50 ms later
      {135000, false, true},   // 100 ms after the last PAT/PMT
      {135100, true, true},    // key frame
      {135200, false, false},
      {100000, false, true},   // time went back
  };
  TsMuxer m;
  const Bytes frame = Payload(20);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.dts);
    Bytes out;
    m.WriteVideoPes(frame.data(), frame.size(), s.dts, s.dts, s.key, out);
    auto packets = Parse(out);
    ASSERT_EQ(packets.size(), s.psi ? 3u : 1u);
    EXPECT_EQ(packets.back().pid, 0x100);
    EXPECT_EQ(packets.back().field[0], s.key ? 0x50 : 0x10);
  }
}

// The PES of a given data size as packets of the video PID (PSI dropped).
std::vector<TsPacket> VideoPackets(size_t dataSize, bool key = false) {
  TsMuxer m;
  Bytes out;
  const Bytes frame = Payload(dataSize);
  m.WriteVideoPes(frame.data(), frame.size(), 200000, 200000, key, out);
  std::vector<TsPacket> video;
  Bytes joined;
  for (auto& p : Parse(out)) {
    if (p.pid != 0x100) continue;
    joined.insert(joined.end(), p.payload.begin(), p.payload.end());
    video.push_back(std::move(p));
  }
  // Whatever the stuffing, the payloads join to the PES header and the data.
  EXPECT_EQ(joined.size(), 14 + dataSize);
  EXPECT_EQ(Bytes(joined.begin() + 14, joined.end()), frame);
  return video;
}

TEST(TsMuxerTest, StuffingFillsTheLastPacket) {
  for (size_t n : {1u, 2u, 5u}) {
    SCOPED_TRACE(n);
    const size_t exact = n * 184 - 8 - 14;
    auto packets = VideoPackets(exact);
    ASSERT_EQ(packets.size(), n);
    EXPECT_EQ(packets[0].fieldLength, 7);  // PCR only, no stuffing
    for (size_t i = 1; i < n; ++i) EXPECT_FALSE(packets[i].hasField);

    packets = VideoPackets(exact + 1);
    ASSERT_EQ(packets.size(), n + 1);
    EXPECT_EQ(packets[n].fieldLength, 182);  // 183 bytes of field for 1 byte of data
    EXPECT_EQ(packets[n].field[0], 0x00);    // no flags in a stuffing field
    EXPECT_EQ(packets[n].payload.size(), 1u);
  }
  // 183 bytes left for the last packet: a field of its length byte alone.
  auto packets = VideoPackets(176 - 14 + 183);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].fieldLength, 0);
  EXPECT_EQ(packets[1].payload.size(), 183u);
  // 182 bytes left: length byte and flags byte.
  packets = VideoPackets(176 - 14 + 182);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].fieldLength, 1);
  EXPECT_EQ(packets[1].field, Bytes{0x00});
}

TEST(TsMuxerTest, AudioPes) {
  TsMuxer m;
  Bytes out;
  const Bytes frames = Payload(400);
  m.WriteAudioPes(frames.data(), frames.size(), 126000, out);
  EXPECT_TRUE(out.empty()) << "no audio stream type, no audio";

  m.SetAudioStreamType(TsMuxer::kStreamTypeAdtsAac);
  m.WriteAudioPes(frames.data(), frames.size(), 126000, out);
  auto packets = Parse(out);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].pid, 0x101);
  EXPECT_TRUE(packets[0].unitStart);
  EXPECT_EQ(packets[0].field, Bytes{0x40});  // random access, no PCR
  EXPECT_EQ(Bytes(packets[0].payload.begin(), packets[0].payload.begin() + 14),
            Hex("00 00 01 C0 01 98 80 80 05 21 00 07 D8 61"));  // length 408
  EXPECT_FALSE(packets[1].unitStart);

  // A PES whose length does not fit 16 bits is written unbounded.
  out.clear();
  const Bytes big = Payload(65528);
  m.WriteAudioPes(big.data(), big.size(), 126000, out);
  EXPECT_EQ(Parse(out)[0].payload[4], 0);
  EXPECT_EQ(Parse(out)[0].payload[5], 0);
  out.clear();
  const Bytes largest = Payload(65527);
  m.WriteAudioPes(largest.data(), largest.size(), 126000, out);
  EXPECT_EQ(Parse(out)[0].payload[4], 0xFF);
  EXPECT_EQ(Parse(out)[0].payload[5], 0xFF);
}

TEST(TsMuxerTest, DtsAndThirtyThreeBitTimes) {
  TsMuxer m;
  Bytes out;
  const Bytes frame = Payload(10);
  const int64_t wrap = int64_t(1) << 33;
  m.WriteVideoPes(frame.data(), frame.size(), wrap + 126000, wrap + 90000, false, out);
  auto packets = Parse(out);
  const TsPacket& v = packets.back();
  // PTS and DTS, each masked to 33 bits; 10 header bytes.
  EXPECT_EQ(Bytes(v.payload.begin(), v.payload.begin() + 19),
            Hex("00 00 01 E0 00 00 80 C0 0A 31 00 07 D8 61 11 00 05 BF 21"));
  // PCR base = dts - 63000, also masked.
  const int64_t base = 27000;
  EXPECT_EQ(v.field[1], static_cast<uint8_t>(base >> 25));
  EXPECT_EQ(v.field[4], static_cast<uint8_t>(base >> 1));
}

TEST(TsMuxerTest, PcrNeverNegative) {
  TsMuxer m;
  Bytes out;
  const Bytes frame = Payload(10);
  m.WriteVideoPes(frame.data(), frame.size(), 1000, 1000, true, out);
  const TsPacket v = Parse(out).back();
  EXPECT_EQ(Bytes(v.field.begin() + 1, v.field.begin() + 7), Hex("00 00 00 00 7E 00"));
}

TEST(TsMuxerTest, ContinuityCountersWrapPerPidAndRestartOnReset) {
  TsMuxer m;
  m.SetAudioStreamType(TsMuxer::kStreamTypeAdtsAac);
  Bytes out;
  const Bytes frame = Payload(1000);  // 6 packets
  for (int i = 0; i < 7; ++i) {
    m.WriteVideoPes(frame.data(), frame.size(), 126000 + i * 3600, 126000 + i * 3600, false, out);
    m.WriteAudioPes(frame.data(), 300, 126000 + i * 3600, out);
  }
  std::map<int, int> next;
  for (const auto& p : Parse(out)) {
    if (next.count(p.pid)) EXPECT_EQ(p.continuity, next[p.pid]) << "pid " << p.pid;
    else EXPECT_EQ(p.continuity, 0) << "pid " << p.pid;
    next[p.pid] = (p.continuity + 1) % 16;
  }
  EXPECT_EQ(next[0x100], (7 * 6) % 16);
  m.Reset();
  out.clear();
  m.WriteVideoPes(frame.data(), frame.size(), 126000, 126000, false, out);
  for (const auto& p : Parse(out)) {
    if (p.unitStart) {
      EXPECT_EQ(p.continuity, 0) << "pid " << p.pid;
    }
  }
}

// Real encoder output muxed straight into a file reads back cleanly.
TEST(TsMuxerTest, EncoderStreamsReadBackWithFfprobe) {
  testutil::TempDir dir;
  std::string error;
  ASSERT_TRUE(testutil::MakeAdtsAac(48000, 1, 3, dir.File("a.aac"), error)) << error;
  const std::string aac = testutil::ReadFile(dir.File("a.aac"));
  const auto audio = testutil::SplitAdtsFrames(Bytes(aac.begin(), aac.end()));
  ASSERT_GT(audio.size(), 100u);

  for (auto codec : {testutil::TestCodec::H264, testutil::TestCodec::H265}) {
    const bool h265 = codec == testutil::TestCodec::H265;
    SCOPED_TRACE(h265 ? "h265" : "h264");
    testutil::EncodeSpec spec;
    spec.codec = codec;
    spec.seconds = 3;
    Bytes stream;
    ASSERT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
    const auto units = testutil::SplitAccessUnits(codec, stream);

    TsMuxer m;
    m.SetVideoStreamType(h265 ? TsMuxer::kStreamTypeH265 : TsMuxer::kStreamTypeH264);
    m.SetAudioStreamType(TsMuxer::kStreamTypeAdtsAac);
    Bytes out;
    size_t a = 0;
    int keys = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      const int64_t t = 126000 + int64_t(i) * 3600;
      // Audio up to this picture's time, one ADTS frame (1024 samples) per PES.
      while (a < audio.size() && 126000 + int64_t(a) * 1920 <= t) {
        m.WriteAudioPes(audio[a].data(), audio[a].size(), 126000 + int64_t(a) * 1920, out);
        ++a;
      }
      const Bytes au = testutil::JoinAnnexB(units[i].nals);
      m.WriteVideoPes(au.data(), au.size(), t, t, units[i].keyFrame, out);
      keys += units[i].keyFrame;
    }
    const std::string path = dir.File(h265 ? "h265.ts" : "h264.ts");
    ASSERT_TRUE(testutil::WriteFile(path, std::string(out.begin(), out.end())));
    testutil::TsExpectation want;
    want.videoCodec = h265 ? "hevc" : "h264";
    want.videoFrames = static_cast<int64_t>(units.size());
    want.keyFrames = keys;
    want.audioCodec = "aac";
    want.audioFrames = static_cast<int64_t>(a);
    EXPECT_TRUE(testutil::TsFileMatches(path, want));

    // The check itself notices a broken continuity counter and a wrong count.
    Bytes broken = out;
    broken[40 * 188 + 3] ^= 0x05;
    const std::string brokenPath = dir.File("broken.ts");
    ASSERT_TRUE(testutil::WriteFile(brokenPath, std::string(broken.begin(), broken.end())));
    auto result = testutil::TsFileMatches(brokenPath, want);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("continuity"), std::string::npos);
    want.keyFrames += 1;
    EXPECT_FALSE(testutil::TsFileMatches(path, want));
  }
}

}  // namespace
