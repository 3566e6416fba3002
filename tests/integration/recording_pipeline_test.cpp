// Encoder output sent as a camera sends it (RTP with fragmentation,
// aggregation and loss), through the depacketiser and the sink hub into
// segment files, every file checked by ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/h26x_depacketizer.h"
#include "engine/media_sink_hub.h"
#include "engine/ts_file_writer.h"
#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/test_media.h"
#include "tests/support/ts_check.h"

namespace {

using testutil::Bytes;
using testutil::TestCodec;

struct PipelineCase {
  std::string name;
  TestCodec codec;
  bool setsOutOfBand;  // parameter sets only in the SDP, as some cameras do
  size_t mtu;
  size_t loseEvery;
  bool audio;
};

class CountingSink : public rtsp::MediaSink {
 public:
  void OnStreamStart(const rtsp::StreamInfo& info) override { codec = info.videoCodec; }
  void OnVideo(const uint8_t*, size_t, bool keyFrame, bool damaged, int64_t) override {
    ++video;
    keys += keyFrame;
    this->damaged += damaged;
  }
  void OnAudio(const uint8_t*, size_t, int64_t) override { ++audio; }
  void OnStreamEnd() override { ended = true; }
  int codec = 0;
  int video = 0, keys = 0, damaged = 0, audio = 0;
  bool ended = false;
};

class RecordingPipeline : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(RecordingPipeline, SegmentsMatchWhatWentIn) {
  const PipelineCase& c = GetParam();
  const bool h265 = c.codec == TestCodec::H265;
  testutil::EncodeSpec spec;
  spec.codec = c.codec;
  spec.width = 640;
  spec.height = 360;
  spec.seconds = 12;
  spec.gop = 25;
  Bytes stream;
  std::string error;
  ASSERT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
  auto units = testutil::SplitAccessUnits(c.codec, stream);
  ASSERT_EQ(units.size(), 300u);
  std::vector<Bytes> sets;
  for (const auto& nal : units[0].nals) {
    if (testutil::IsParameterSet(c.codec, testutil::NalType(c.codec, nal))) sets.push_back(nal);
  }
  if (c.setsOutOfBand) {
    for (auto& u : units) {
      std::erase_if(u.nals, [&](const Bytes& n) {
        return testutil::IsParameterSet(c.codec, testutil::NalType(c.codec, n));
      });
    }
  }
  testutil::PacketizeSpec ps;
  ps.mtu = c.mtu;
  ps.loseEvery = c.loseEvery;
  ps.loseOffset = 11;
  const auto packets = testutil::Packetize(c.codec, units, ps);

  testutil::TempDir dir;
  std::vector<Bytes> aac;
  if (c.audio) {
    ASSERT_TRUE(testutil::MakeAdtsAac(48000, 1, 13, dir.File("a.aac"), error)) << error;
    const std::string data = testutil::ReadFile(dir.File("a.aac"));
    aac = testutil::SplitAdtsFrames(Bytes(data.begin(), data.end()));
  }

  // The session's side: hub at once, writer with capture times.
  rtsp::MediaSinkHub hub;
  auto sink = std::make_shared<CountingSink>();
  hub.AddSink(sink);
  hub.OnStreamStart({h265 ? rtsp::kVideoCodecH265 : rtsp::kVideoCodecH264, c.audio});

  rtsp::TsFileWriter writer(
      {rtsp::Utf8ToWide(dir.File("cam/%Y%m%d/Cam_%H%M%S.ts")), 4, false});
  writer.SetVideoStreamType(h265 ? 36 : 27);
  if (c.audio) writer.EnableAudio(15);
  std::vector<std::string> files;
  writer.onFileOpened = [&](const std::wstring& path) { files.push_back(rtsp::WideToUtf8(path)); };

  tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 14;
  local.tm_hour = 10;
  local.tm_min = 17;
  local.tm_sec = 5;
  local.tm_isdst = -1;
  const int64_t t0 = int64_t(mktime(&local)) * 1000000;
  size_t nextAudio = 0;
  auto audioTime = [&](size_t a) { return t0 - 200000 + int64_t(a) * 1024 * 1000000 / 48000; };

  auto captureUs = [&](const rtsp::AccessUnit& unit) {
    return t0 + int64_t(uint32_t(unit.rtpTimestamp - ps.firstTimestamp)) * 100 / 9;
  };
  std::vector<rtsp::AccessUnit> emitted;
  std::string writeError;
  rtsp::H26xDepacketizer depacketizer;
  depacketizer.Reset(h265 ? rtsp::kVideoCodecH265 : rtsp::kVideoCodecH264,
                     [&](rtsp::AccessUnit& unit) {
                       const int64_t t = captureUs(unit);
                       hub.OnVideo(unit.data.data(), unit.data.size(), unit.keyFrame,
                                   unit.damaged, t);
                       if (writeError.empty() &&
                           !writer.WriteVideo(unit.data.data(), unit.data.size(), unit.keyFrame, rtsp::VideoTime::AtUs(t),
                                              writeError)) {
                         ADD_FAILURE() << writeError;
                       }
                       for (; nextAudio < aac.size() && audioTime(nextAudio) < t + 300000;
                            ++nextAudio) {
                         const Bytes& f = aac[nextAudio];
                         hub.OnAudio(f.data(), f.size(), audioTime(nextAudio));
                         if (!writer.WriteAudio(f.data(), f.size(), audioTime(nextAudio), writeError)) {
                           ADD_FAILURE() << writeError;
                         }
                       }
                       rtsp::AccessUnit copy = unit;
                       copy.data.clear();
                       emitted.push_back(copy);
                     });
  if (c.setsOutOfBand) {
    for (const auto& s : sets) depacketizer.SetParameterSet(s.data(), s.size());
  }
  testutil::DeliverPackets(packets, [&](const testutil::TestRtpPacket& p, bool lossBefore) {
    depacketizer.Push(p.payload.data(), p.payload.size(), p.timestamp, p.marker, lossBefore, 0);
  });
  ASSERT_TRUE(writer.Close(error)) << error;
  hub.OnStreamEnd();

  EXPECT_EQ(sink->codec, h265 ? 2 : 1);
  EXPECT_EQ(sink->video, int(emitted.size()));
  EXPECT_EQ(sink->audio, int(nextAudio));
  EXPECT_TRUE(sink->ended);
  if (c.loseEvery == 0) {
    ASSERT_EQ(emitted.size(), 300u);
    EXPECT_EQ(sink->damaged, 0);
  } else {
    EXPECT_GT(sink->damaged, 0);
  }

  // 4-second segments from 10:17:05: files at the key frames at 0, 4 and 8 s
  // (later when a key frame was lost), each with what was written into it.
  ASSERT_GE(files.size(), 2u);
  ASSERT_LE(files.size(), 3u);
  EXPECT_EQ(files[0], dir.File("cam/20260314/Cam_101705.ts"));
  size_t first = 0;
  while (first < emitted.size() && !emitted[first].keyFrame) ++first;
  // Pictures per file: a file starts at the first key frame 4 s of capture
  // time after its own start.
  std::vector<int64_t> perFile;
  int64_t fileStart = 0;
  for (size_t i = first; i < emitted.size(); ++i) {
    const int64_t t = captureUs(emitted[i]);
    if (perFile.empty() || (emitted[i].keyFrame && t - fileStart >= 4000000)) {
      perFile.push_back(0);
      fileStart = t;
    }
    ++perFile.back();
  }
  ASSERT_EQ(perFile.size(), files.size());
  int64_t videoInFiles = 0, keysInFiles = 0, audioInFiles = 0;
  for (size_t n = 0; n < files.size(); ++n) {
    const std::string& file = files[n];
    SCOPED_TRACE(file);
    const testutil::TsCheckResult r = testutil::CheckTs(file);
    ASSERT_TRUE(r.toolsRan) << r.toolError;
    testutil::TsExpectation want;
    want.videoCodec = h265 ? "hevc" : "h264";
    want.audioCodec = c.audio ? "aac" : "";
    // Every file decodes from its first picture on: key frames carry their
    // parameter sets even when the camera sent them only in the SDP.
    want.allowDecodeErrors = c.loseEvery > 0;
    const auto* video = r.Stream("video");
    ASSERT_NE(video, nullptr);
    want.videoFrames = perFile[n];
    EXPECT_TRUE(testutil::TsFileMatches(r, file, want));
    videoInFiles += video->packets;
    keysInFiles += video->keyPackets;
    if (const auto* audio = r.Stream("audio")) {
      audioInFiles += audio->packets;
    }
  }
  int64_t keysWritten = 0;
  for (size_t i = first; i < emitted.size(); ++i) keysWritten += emitted[i].keyFrame;
  EXPECT_EQ(videoInFiles, int64_t(emitted.size() - first));
  EXPECT_EQ(keysInFiles, keysWritten);
  if (c.audio) {
    EXPECT_EQ(audioInFiles, int64_t(writer.audioFrames()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, RecordingPipeline,
    ::testing::Values(PipelineCase{"h264_fu_a_stap_a_with_audio", TestCodec::H264, false, 1200, 0, true},
                      PipelineCase{"h264_sdp_sets_only", TestCodec::H264, true, 1400, 0, false},
                      PipelineCase{"h264_packet_loss", TestCodec::H264, false, 1000, 97, true},
                      PipelineCase{"h265_fu_ap_with_audio", TestCodec::H265, false, 1200, 0, true},
                      PipelineCase{"h265_sdp_sets_only", TestCodec::H265, true, 900, 0, false},
                      PipelineCase{"h265_packet_loss", TestCodec::H265, false, 700, 61, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
