#include "engine/ts_file_writer.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_closer.h"
#include "engine/recording_timestamps.h"
#include "engine/ticks_90k.h"

#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/name_instant.h"
#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/test_media.h"
#include "tests/support/ts_check.h"

namespace {

using rtsp::TsFileWriter;
using rtsp::TsFileWriterConfig;
using rtsp::TsMuxer;
using rtsp::UsToTicks;
using rtsp::VideoTime;
using testutil::Bytes;

struct Frame {
  Bytes data;
  bool key = false;
};

// Encoder output as the depacketiser hands it on: one Annex B unit per frame.
std::vector<Frame> LoadFrames(const testutil::EncodeSpec& spec) {
  Bytes stream;
  std::string error;
  EXPECT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
  std::vector<Frame> frames;
  for (auto& unit : testutil::SplitAccessUnits(spec.codec, stream)) {
    frames.push_back(Frame{testutil::JoinAnnexB(unit.nals), unit.keyFrame});
  }
  return frames;
}

// 8 s at 25 fps, a key frame every second.
const std::vector<Frame>& H264Frames() {
  static const std::vector<Frame> frames = [] {
    testutil::EncodeSpec spec;
    spec.seconds = 8;
    return LoadFrames(spec);
  }();
  return frames;
}

const std::vector<Frame>& H265Frames() {
  static const std::vector<Frame> frames = [] {
    testutil::EncodeSpec spec;
    spec.codec = testutil::TestCodec::H265;
    spec.seconds = 8;
    return LoadFrames(spec);
  }();
  return frames;
}

std::vector<Bytes> AacFrames(int bitrateKbps) {
  testutil::TempDir dir;
  std::string error;
  EXPECT_TRUE(testutil::MakeAdtsAac(48000, 2, 9, dir.File("a.aac"), error, bitrateKbps)) << error;
  const std::string data = testutil::ReadFile(dir.File("a.aac"));
  return testutil::SplitAdtsFrames(Bytes(data.begin(), data.end()));
}

// Capture times are given in local time, as the file names show them.
int64_t LocalUs(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return int64_t(mktime(&t)) * 1000000 + int64_t(ms) * 1000;
}

constexpr int64_t kFrameUs = 40000;

testutil::TsExpectation Video(const std::string& codec, int64_t frames, int64_t keys,
                              const std::string& audioCodec = "", int64_t audioFrames = -1) {
  testutil::TsExpectation want;
  want.videoCodec = codec;
  want.videoFrames = frames;
  want.keyFrames = keys;
  want.audioCodec = audioCodec;
  want.audioFrames = audioFrames;
  return want;
}

// What the writer reported through its callbacks.
struct Events {
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, uint64_t>> closed;

  void Attach(TsFileWriter& w) {
    w.onFileOpened = [this](const std::wstring& path) { opened.push_back(rtsp::WideToUtf8(path)); };
    w.onFileClosed = [this](const std::wstring& path, uint64_t bytes) {
      closed.emplace_back(rtsp::WideToUtf8(path), bytes);
    };
  }
};

std::string Base(const std::string& path) { return std::filesystem::path(path).filename(); }

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::wstring W(const std::string& text) { return rtsp::Utf8ToWide(text); }

// Writes frames [from, to) with times start + (i - from) * step.
void WriteFrames(TsFileWriter& w, const std::vector<Frame>& frames, size_t from, size_t to,
                 int64_t start, int64_t step = kFrameUs) {
  std::string error;
  for (size_t i = from; i < to; ++i) {
    const Frame& f = frames[i % frames.size()];
    ASSERT_TRUE(w.WriteVideo(f.data.data(), f.data.size(), f.key,
                             VideoTime::AtUs(start + int64_t(i - from) * step), error))
        << error;
  }
}

int64_t CountKeys(const std::vector<Frame>& frames, size_t from, size_t to) {
  int64_t keys = 0;
  for (size_t i = from; i < to; ++i) keys += frames[i % frames.size()].key;
  return keys;
}

TEST(TsFileWriterTest, FileOpensAtFirstKeyFrameAndIsNamedByItsCaptureTime) {
  const auto& frames = H264Frames();
  ASSERT_EQ(frames.size(), 200u);
  ASSERT_TRUE(frames[25].key && !frames[20].key);
  testutil::TempDir dir;
  TsFileWriter w({W(dir.File("cam1/Camera1_%Y%m%d_%H%M%S.ts")), 3600, false});
  w.SetVideoStreamType(TsMuxer::kStreamTypeH264);
  Events events;
  events.Attach(w);

  // Five pictures before the first key frame open nothing; neither does
  // audio while audio is not recorded.
  const int64_t start = LocalUs(2026, 3, 14, 10, 17, 4, 800);
  WriteFrames(w, frames, 20, 25, start);
  std::string error;
  EXPECT_TRUE(w.WriteAudio(frames[0].data.data(), 10, start, error));
  EXPECT_FALSE(w.fileOpen());
  EXPECT_TRUE(events.opened.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.File("cam1")));

  WriteFrames(w, frames, 25, 200, start + 5 * kFrameUs);
  ASSERT_TRUE(w.Close(error)) << error;
  EXPECT_TRUE(w.Close(error)) << "closing twice is harmless";

  const std::string path = dir.File("cam1/Camera1_20260314_101705.ts");
  ASSERT_EQ(events.opened, std::vector<std::string>{path});
  ASSERT_EQ(events.closed.size(), 1u);
  EXPECT_EQ(events.closed[0].first, path);
  EXPECT_EQ(events.closed[0].second, FileSize(path));
  EXPECT_EQ(w.totalBytes(), FileSize(path));
  EXPECT_EQ(FileSize(path) % 188, 0u);

  // The file starts with PAT, PMT and the key frame at 1.4 s.
  const auto pes = testutil::ListPes(path);
  ASSERT_FALSE(pes.empty());
  EXPECT_EQ(pes[0].pid, 0x100);
  EXPECT_EQ(pes[0].pts, 126000);
  EXPECT_TRUE(pes[0].randomAccess);
  EXPECT_EQ(pes[1].pts, 126000 + 3600);
  // One time per picture, a presentation time alone.
  for (const auto& p : pes) EXPECT_EQ(p.headerBytes, 14u);
  EXPECT_TRUE(testutil::TsFileMatches(path, Video("h264", 175, CountKeys(frames, 25, 200))));
}

// Pictures sent out of order (I0 P3 B1 B2 ...) carry their presentation and
// decoding times; the file's time line starts at the key frame's
// presentation time, and a decoding time held back by the strictly rising
// rule never lies after its presentation time.
TEST(TsFileWriterTest, PicturesOutOfOrderCarryBothTimes) {
  const auto& frames = H264Frames();
  testutil::TempDir dir;
  TsFileWriter w({W(dir.File("b.ts")), 3600, false});
  const int64_t start = LocalUs(2026, 3, 14, 10, 0, 0);
  const int64_t order[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
  std::string error;
  for (size_t i = 0; i < 10; ++i) {
    const int64_t present = start + order[i] * kFrameUs;
    // Two frames' shift, and the last decoding time once equal to the one before.
    const int64_t decode = start + (int64_t(i) - 2) * kFrameUs - (i == 9 ? kFrameUs : 0);
    ASSERT_TRUE(w.WriteVideo(frames[i].data.data(), frames[i].data.size(), i == 0,
                             VideoTime{UsToTicks(present), UsToTicks(decode)}, error))
        << error;
  }
  ASSERT_TRUE(w.Close(error)) << error;
  const std::vector<testutil::TsPesInfo> video = testutil::ListPes(dir.File("b.ts"));
  ASSERT_EQ(video.size(), 10u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(video[i].pts, 126000 + order[i] * 3600) << i;
    EXPECT_EQ(video[i].dts, 126000 + (int64_t(i) - 2) * 3600) << i;
    EXPECT_EQ(video[i].headerBytes, video[i].pts == video[i].dts ? 14u : 19u) << i;
  }
  EXPECT_EQ(video[9].dts, video[8].dts + 1);
  EXPECT_EQ(video[9].pts, 126000 + 8 * 3600);
}

TEST(TsFileWriterTest, OnlyPicturesWithoutKeyFrameMakeNoFileAndNoError) {
  const auto& frames = H264Frames();
  testutil::TempDir dir;
  TsFileWriter w({W(dir.File("x/%H%M%S.ts")), 10, false});
  Events events;
  events.Attach(w);
  WriteFrames(w, frames, 1, 25, LocalUs(2026, 3, 14, 9, 0, 0));
  std::string error;
  EXPECT_TRUE(w.Close(error));
  EXPECT_TRUE(events.opened.empty());
  EXPECT_TRUE(events.closed.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

struct SplitCase {
  std::string name;
  testutil::TestCodec codec;
};

class TsFileWriterSplit : public ::testing::TestWithParam<SplitCase> {};

// A new file starts at the first key frame 3 s of capture time after the
// file's first frame; every file starts over at 1.4 s with counters at 0.
TEST_P(TsFileWriterSplit, SplitsAtKeyFrameAfterSegmentLength) {
  const bool h265 = GetParam().codec == testutil::TestCodec::H265;
  const auto& frames = h265 ? H265Frames() : H264Frames();
  ASSERT_EQ(frames.size(), 200u);
  testutil::TempDir dir;
  TsFileWriter w({W(dir.File("c/Cam_%Y%m%d_%H%M%S.ts")), 3, false});
  w.SetVideoStreamType(h265 ? TsMuxer::kStreamTypeH265 : TsMuxer::kStreamTypeH264);
  Events events;
  events.Attach(w);
  WriteFrames(w, frames, 0, 200, LocalUs(2026, 3, 14, 10, 17, 5));
  std::string error;
  ASSERT_TRUE(w.Close(error)) << error;

  const std::vector<std::string> names = {"Cam_20260314_101705.ts", "Cam_20260314_101708.ts",
                                          "Cam_20260314_101711.ts"};
  const size_t firstFrame[] = {0, 75, 150, 200};
  ASSERT_EQ(events.opened.size(), 3u);
  ASSERT_EQ(events.closed.size(), 3u);
  uint64_t total = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    const std::string path = dir.File("c/" + names[i]);
    EXPECT_EQ(events.opened[i], path);
    EXPECT_EQ(events.closed[i].first, path);
    EXPECT_EQ(events.closed[i].second, FileSize(path));
    total += FileSize(path);
    EXPECT_EQ(testutil::ListPes(path).at(0).pts, 126000);
    const int64_t count = int64_t(firstFrame[i + 1] - firstFrame[i]);
    EXPECT_TRUE(testutil::TsFileMatches(
        path, Video(h265 ? "hevc" : "h264", count, CountKeys(frames, firstFrame[i], firstFrame[i + 1]))));
  }
  EXPECT_EQ(w.totalBytes(), total);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TsFileWriterSplit,
                         ::testing::Values(SplitCase{"h264", testutil::TestCodec::H264},
                                           SplitCase{"h265", testutil::TestCodec::H265}),
                         [](const auto& info) { return info.param.name; });

// An hour-long segment from 10:17:05 ends at the first key frame at least
// 3600 s later: a frame every 24 s, a key frame every 600 s.
TEST(TsFileWriterTest, HourSegmentCountsFromTheFilesFirstFrame) {
  const auto& frames = H264Frames();
  testutil::TempDir dir;
  TsFileWriter w({W(dir.File("Camera1_%Y%m%d_%H%M%S.ts")), 3600, false});
  Events events;
  events.Attach(w);
  const int64_t step = 24000000;
  WriteFrames(w, frames, 0, 200, LocalUs(2026, 3, 14, 10, 17, 5), step);
  std::string error;
  ASSERT_TRUE(w.Close(error)) << error;
  ASSERT_EQ(events.opened.size(), 2u);
  EXPECT_EQ(Base(events.opened[0]), "Camera1_20260314_101705.ts");
  EXPECT_EQ(Base(events.opened[1]), "Camera1_20260314_111705.ts");  // frame 150 at +3600 s
  EXPECT_TRUE(testutil::TsFileMatches(events.opened[0], Video("h264", 150, 6)));
  EXPECT_TRUE(testutil::TsFileMatches(events.opened[1], Video("h264", 50, 2)));
}

// Times are written to the tick: a 30 fps camera's step of 3000 ticks is
// 33,333.3 µs, which a trip through microseconds would turn into steps of
// 2999 and 3001.
TEST(TsFileWriterTest, KeepsTheCamerasStepToTheTick) {
  const auto& frames = H264Frames();
  testutil::TempDir dir;
  TsFileWriter w({W(dir.File("t.ts")), 3600, false});
  const int64_t start = UsToTicks(LocalUs(2026, 3, 14, 10, 0, 0)) + 1;
  std::string error;
  for (size_t i = 0; i < 90; ++i) {
    const int64_t t = start + int64_t(i) * 3000;
    ASSERT_TRUE(w.WriteVideo(frames[i].data.data(), frames[i].data.size(), frames[i].key,
                             VideoTime{t, t}, error))
        << error;
  }
  ASSERT_TRUE(w.Close(error)) << error;
  const std::vector<testutil::TsPesInfo> video = testutil::ListPes(dir.File("t.ts"));
  ASSERT_EQ(video.size(), 90u);
  for (size_t i = 1; i < video.size(); ++i) EXPECT_EQ(video[i].dts - video[i - 1].dts, 3000) << i;
}

// A picture reads back at its name's instant plus its time stamp's distance
// from 1.4 s, and at the very tick it was given: the lag of a file's first
// picture behind its name's second is kept in ticks, also for a time that
// has no whole microsecond (not a multiple of 9 ticks). So the step from one
// file's last picture to the next file's first is the camera's own, as it
// is inside a file. Every start tick modulo 9 is tried at each frame rate.
TEST(TsFileWriterTest, EveryPictureReadsBackAtItsTickAcrossFiles) {
  const auto& frames = H264Frames();
  const struct {
    const char* name;
    int64_t step;
  } rates[] = {{"25 fps", 3600}, {"30 fps", 3000}, {"29.97 fps", 3003}};
  const auto nameInstantUs = [](const std::string& path, int64_t& us) {
    std::vector<int> fields(6);
    return std::sscanf(std::filesystem::path(path).stem().c_str(), "%4d%2d%2d_%2d%2d%2d", &fields[0],
                       &fields[1], &fields[2], &fields[3], &fields[4], &fields[5]) == 6 &&
           rtsp::FieldsToTime(L"YmdHMS", fields, us);
  };
  for (const auto& rate : rates) {
    for (int64_t residue = 0; residue < 9; ++residue) {
      SCOPED_TRACE(std::string(rate.name) + ", first tick " + std::to_string(residue) + " modulo 9");
      testutil::TempDir dir;
      TsFileWriter w({W(dir.File("%Y%m%d_%H%M%S.ts")), 1, false});
      Events events;
      events.Attach(w);
      // 0.3 s and a few ticks after the second.
      const int64_t start = UsToTicks(LocalUs(2026, 3, 14, 10, 17, 5)) + 27000 + residue;
      std::string error;
      for (size_t i = 0; i < 200; ++i) {
        const int64_t t = start + int64_t(i) * rate.step;
        ASSERT_TRUE(w.WriteVideo(frames[i].data.data(), frames[i].data.size(), frames[i].key,
                                 VideoTime{t, t}, error))
            << error;
      }
      ASSERT_TRUE(w.Close(error)) << error;
      ASSERT_GE(events.opened.size(), 3u);
      std::vector<int64_t> read;  // every picture's tick as read back, in order
      std::vector<size_t> firsts;
      for (const std::string& path : events.opened) {
        int64_t nameUs = 0;
        ASSERT_TRUE(nameInstantUs(path, nameUs)) << path;
        const std::vector<testutil::TsPesInfo> pes = testutil::ListPes(path);
        ASSERT_FALSE(pes.empty()) << path;
        firsts.push_back(read.size());
        for (const auto& p : pes) {
          read.push_back(UsToTicks(nameUs) + p.pts - rtsp::RecordingOriginTs(pes[0].dts));
        }
      }
      ASSERT_EQ(read.size(), 200u);
      for (size_t f = 1; f < firsts.size(); ++f) {
        EXPECT_EQ(read[firsts[f]] - read[firsts[f] - 1], rate.step) << "into file " << f;
      }
      int off = 0;
      for (size_t i = 0; i < read.size(); ++i) {
        const int64_t given = start + int64_t(i) * rate.step;
        if (read[i] != given && ++off <= 2) {
          ADD_FAILURE() << "picture " << i << " reads back at " << read[i] - given << " ticks from its own";
        }
      }
    }
  }
}

struct ClockCase {
  std::string name;
  int segmentSeconds;
  int64_t start;  // local capture time of the first (key) frame
  std::vector<std::string> names;
  std::vector<size_t> firstFrames;  // frame index that opens each file
};

TEST(TsFileWriterTest, SplitsOnTheLocalClockByCaptureTime) {
  const auto& frames = H264Frames();
  const std::vector<ClockCase> cases = {
      {"hour", 3600, LocalUs(2026, 3, 14, 10, 59, 57),
       {"Cam_20260314_105957.ts", "Cam_20260314_110000.ts"}, {0, 75}},
      {"zero_means_hour", 0, LocalUs(2026, 3, 14, 10, 59, 57),
       {"Cam_20260314_105957.ts", "Cam_20260314_110000.ts"}, {0, 75}},
      {"negative_means_hour", -5, LocalUs(2026, 3, 14, 10, 59, 57),
       {"Cam_20260314_105957.ts", "Cam_20260314_110000.ts"}, {0, 75}},
      {"quarter_hour", 900, LocalUs(2026, 3, 14, 11, 14, 58),
       {"Cam_20260314_111458.ts", "Cam_20260314_111500.ts"}, {0, 50}},
      {"boundary_between_key_frames", 3600, LocalUs(2026, 3, 14, 10, 59, 56, 500),
       {"Cam_20260314_105956.ts", "Cam_20260314_110000.ts"}, {0, 100}},
      // Periods count from local midnight: 7 s periods end 6 s after 23:59:54.
      {"restarts_at_midnight", 7, LocalUs(2026, 3, 14, 23, 59, 55),
       {"Cam_20260314_235955.ts", "Cam_20260315_000000.ts"}, {0, 125}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    TsFileWriter w({W(dir.File("Cam_%Y%m%d_%H%M%S.ts")), c.segmentSeconds, true});
    Events events;
    events.Attach(w);
    WriteFrames(w, frames, 0, 200, c.start);
    std::string error;
    ASSERT_TRUE(w.Close(error)) << error;
    ASSERT_EQ(events.opened.size(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(Base(events.opened[i]), c.names[i]);
      const size_t end = i + 1 < c.firstFrames.size() ? c.firstFrames[i + 1] : 200;
      EXPECT_TRUE(testutil::TsFileMatches(
          events.opened[i], Video("h264", int64_t(end - c.firstFrames[i]), CountKeys(frames, c.firstFrames[i], end))));
    }
  }
}

// Capture times are corrected while a stream runs, so they may step back a
// little around a boundary; that must not count as another boundary.
TEST(TsFileWriterTest, SmallStepsBackAtAClockBoundaryDoNotSplitTwice) {
  const auto& frames = H264Frames();
  testutil::TempDir dir;
  TsFileWriter w({W(dir.File("Cam_%H%M%S.ts")), 3600, true});
  Events events;
  events.Attach(w);
  const int64_t start = LocalUs(2026, 3, 14, 10, 59, 58);
  std::string error;
  for (size_t i = 0; i < 200; ++i) {
    int64_t t = start + int64_t(i) * kFrameUs;
    if (i == 51) t -= 60000;  // 10:59:59.980, after the key frame at 11:00:00
    ASSERT_TRUE(w.WriteVideo(frames[i].data.data(), frames[i].data.size(), frames[i].key,
                             VideoTime::AtUs(t), error));
  }
  ASSERT_TRUE(w.Close(error)) << error;
  ASSERT_EQ(events.opened.size(), 2u);
  EXPECT_EQ(Base(events.opened[1]), "Cam_110000.ts");
  EXPECT_TRUE(testutil::TsFileMatches(events.opened[1], Video("h264", 150, 6)));
}

struct NameCase {
  std::string name;
  std::string pattern;            // below the test folder; "\" acts as "/"
  std::vector<std::string> existing;
  std::string expected;           // created file, empty: error 61081
};

TEST(TsFileWriterTest, NeverOverwritesAndNumbersNames) {
  std::vector<std::string> all100 = {"CAMERA1/Camera1_20260314_1017_05.ts"};
  for (int n = 1; n <= 99; ++n) {
    all100.push_back("CAMERA1/Camera1_20260314_1017_05_" + std::to_string(n) + ".ts");
  }
  const std::vector<NameCase> cases = {
      {"fresh", "\\CAMERA1\\Camera1_%Y%m%d_%H%M_%S.ts", {}, "CAMERA1/Camera1_20260314_1017_05.ts"},
      {"exists", "\\CAMERA1\\Camera1_%Y%m%d_%H%M_%S.ts",
       {"CAMERA1/Camera1_20260314_1017_05.ts"}, "CAMERA1/Camera1_20260314_1017_05_1.ts"},
      {"two_exist", "/CAMERA1/Camera1_%Y%m%d_%H%M_%S.ts",
       {"CAMERA1/Camera1_20260314_1017_05.ts", "CAMERA1/Camera1_20260314_1017_05_1.ts"},
       "CAMERA1/Camera1_20260314_1017_05_2.ts"},
      {"only_dot_in_folder", "/cam.v1/rec_%H%M", {"cam.v1/rec_1017"}, "cam.v1/rec_1017_1"},
      {"all_taken", "/CAMERA1/Camera1_%Y%m%d_%H%M_%S.ts", all100, ""},
  };
  const auto& frames = H264Frames();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    for (const auto& e : c.existing) {
      std::string error;
      ASSERT_TRUE(rtsp::EnsureParentDirectory(W(dir.File(e)), error));
      ASSERT_TRUE(testutil::WriteFile(dir.File(e), "old"));
    }
    TsFileWriter w({W(dir.path() + c.pattern), 3600, false});
    Events events;
    events.Attach(w);
    std::string error;
    const bool ok = w.WriteVideo(frames[0].data.data(), frames[0].data.size(), true,
                                 VideoTime::AtUs(LocalUs(2026, 3, 14, 10, 17, 5)), error);
    if (c.expected.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error,
                rtsp::FormatStringUtf8(61081, dir.File("CAMERA1/Camera1_20260314_1017_05.ts").c_str()));
      EXPECT_TRUE(events.opened.empty());
    } else {
      ASSERT_TRUE(ok) << error;
      ASSERT_TRUE(w.Close(error)) << error;
      ASSERT_EQ(events.opened.size(), 1u);
      EXPECT_EQ(events.opened[0], dir.File(c.expected));
      EXPECT_TRUE(testutil::TsFileMatches(events.opened[0], Video("h264", 1, 1)));
    }
    for (const auto& e : c.existing) EXPECT_EQ(testutil::ReadFile(dir.File(e)), "old");
  }
}

TEST(TsFileWriterTest, CreationFailuresGiveTheirMessages) {
  testutil::TempDir dir;
  ASSERT_TRUE(testutil::WriteFile(dir.File("plain"), "x"));
  const std::string longName(300, 'n');
  struct Case {
    std::string name;
    std::string pattern;
    std::string expected;
  };
  std::string folderError;
  rtsp::EnsureParentDirectory(W(dir.File("plain/sub/a.ts")), folderError);
  ASSERT_FALSE(folderError.empty());
  const std::vector<Case> cases = {
      // A relative pattern would write wherever the program happens to run.
      {"relative", "rec/%Y.ts", rtsp::FormatStringUtf8(61084, "rec/2026.ts")},
      {"folder_is_a_file", dir.File("plain/sub/a.ts"), folderError},
      {"name_too_long", dir.File(longName + ".ts"),
       rtsp::FormatStringUtf8(61080, dir.File(longName + ".ts").c_str(),
                              rtsp::SystemErrorText(ENAMETOOLONG).c_str())},
  };
  const auto& frames = H264Frames();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TsFileWriter w({W(c.pattern), 3600, false});
    std::string error;
    EXPECT_FALSE(w.WriteVideo(frames[0].data.data(), frames[0].data.size(), true,
                              VideoTime::AtUs(LocalUs(2026, 3, 14, 10, 17, 5)), error));
    EXPECT_EQ(error, c.expected);
  }
}

TEST(TsFileWriterTest, CaptureTimeJumpingBack) {
  const auto& frames = H264Frames();
  struct Case {
    std::string name;
    int64_t jumpUs;  // applied from frame 30 on
    std::vector<int64_t> ptsFrom29;  // PTS of frames 29, 30, 31, ... relative to frame 29's
    // ffmpeg's null output rounds times to the frame rate and then calls
    // steps of one tick "non monotonically increasing"; the PTS list is
    // checked instead.
    bool tickSteps;
  };
  const std::vector<Case> cases = {
      // More than 0.5 s back: the time line goes on 40 ms after the last frame.
      {"two_seconds", -2000000, {0, 3600, 7200, 10800}, false},
      // Less: each frame not later than the last gets the last PTS plus one.
      {"four_tenths", -400000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 3600, 7200}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    TsFileWriter w({W(dir.File("j.ts")), 3600, false});
    const int64_t start = LocalUs(2026, 3, 14, 10, 0, 0);
    std::string error;
    for (size_t i = 0; i < 50; ++i) {
      const int64_t t = start + int64_t(i) * kFrameUs + (i >= 30 ? c.jumpUs : 0);
      ASSERT_TRUE(w.WriteVideo(frames[i].data.data(), frames[i].data.size(), frames[i].key,
                             VideoTime::AtUs(t), error));
    }
    ASSERT_TRUE(w.Close(error)) << error;
    const auto pes = testutil::ListPes(dir.File("j.ts"));
    ASSERT_EQ(pes.size(), 50u);
    EXPECT_EQ(pes[29].pts, 126000 + 29 * 3600);
    for (size_t k = 0; k < c.ptsFrom29.size(); ++k) {
      EXPECT_EQ(pes[29 + k].pts - pes[29].pts, c.ptsFrom29[k]) << "frame " << 29 + k;
    }
    testutil::TsExpectation want = Video("h264", 50, 2);
    want.allowDecodeErrors = c.tickSteps;
    EXPECT_TRUE(testutil::TsFileMatches(dir.File("j.ts"), want));
  }
}

// Audio and video handed over in coarse batches (as the 1.5 s write queues
// release them) come out interleaved by time, audio gathered into PES
// packets of at most 2930 bytes and less than 200 ms.
TEST(TsFileWriterTest, InterleavesAudioAndVideoByTime) {
  const auto& frames = H264Frames();
  for (int bitrate : {64, 320}) {
    SCOPED_TRACE(bitrate);
    const auto audio = AacFrames(bitrate);
    ASSERT_GT(audio.size(), 400u);
    testutil::TempDir dir;
    TsFileWriter w({W(dir.File("av.ts")), 3600, false});
    w.EnableAudio(TsMuxer::kStreamTypeAdtsAac);
    Events events;
    events.Attach(w);
    const int64_t start = LocalUs(2026, 3, 14, 10, 0, 0);
    auto audioTime = [&](size_t a) { return start - 300000 + int64_t(a) * 1024 * 1000000 / 48000; };
    std::string error;
    size_t a = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const int64_t t = start + int64_t(i) * kFrameUs;
      ASSERT_TRUE(w.WriteVideo(frames[i].data.data(), frames[i].data.size(), frames[i].key,
                             VideoTime::AtUs(t), error));
      if (i % 10 == 9) {  // audio of the next 400 ms in one go
        for (; a < audio.size() && audioTime(a) < t + 400000; ++a) {
          ASSERT_TRUE(w.WriteAudio(audio[a].data(), audio[a].size(), audioTime(a), error));
        }
      }
    }
    ASSERT_TRUE(w.Close(error)) << error;
    ASSERT_EQ(events.opened.size(), 1u);
    // Audio before the first key frame had no file to go to.
    const uint64_t audioWritten = w.audioFrames();
    EXPECT_LT(audioWritten, a);
    EXPECT_GT(audioWritten, a - 20);

    const auto pes = testutil::ListPes(dir.File("av.ts"));
    int64_t finalVideo = -1;
    for (const auto& p : pes) {
      if (p.pid == 0x100) finalVideo = p.pts;
    }
    int64_t lastVideo = -1;
    std::vector<testutil::TsPesInfo> audioPes;
    for (const auto& p : pes) {
      if (p.pid == 0x100) {
        lastVideo = p.pts;
        continue;
      }
      audioPes.push_back(p);
      if (p.pts > finalVideo) continue;  // the audio after the last picture, written by Close
      // An audio PES is written once its 200 ms are gathered, so it trails
      // the video written before it by at most that much, and never leads it.
      EXPECT_GE(p.pts, lastVideo - 18000 - 3600) << "audio PES at " << p.pts;
      EXPECT_LE(p.pts, lastVideo + 3600) << "audio PES at " << p.pts;
    }
    ASSERT_GT(audioPes.size(), 10u);
    for (size_t k = 0; k + 1 < audioPes.size(); ++k) {
      EXPECT_LE(audioPes[k].payloadBytes, 2930u);
      EXPECT_LT(audioPes[k + 1].pts - audioPes[k].pts, 18000 + 1920);
    }
    EXPECT_TRUE(testutil::TsFileMatches(dir.File("av.ts"), Video("h264", 200, 8, "aac", int64_t(audioWritten))));
  }
}

TEST(TsFileWriterTest, VideoWaitsForAudioUntilOneSecondOr256FramesQueued) {
  const auto& frames = H264Frames();
  struct Case {
    std::string name;
    int64_t step;
    size_t heldUpTo;  // frames queued without any write
  };
  // 256 frames within a second are more than ffmpeg's null output can time
  // at 25 fps, so that file is checked on its packets.
  const std::vector<Case> cases = {{"one_second", kFrameUs, 25}, {"256_frames", 1000, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    TsFileWriter w({W(dir.File("v.ts")), 3600, false});
    w.EnableAudio(TsMuxer::kStreamTypeAdtsAac);
    const int64_t start = LocalUs(2026, 3, 14, 10, 0, 0);
    WriteFrames(w, frames, 0, c.heldUpTo, start, c.step);
    EXPECT_FALSE(w.fileOpen());
    WriteFrames(w, frames, c.heldUpTo, c.heldUpTo + 1, start + int64_t(c.heldUpTo) * c.step, c.step);
    EXPECT_TRUE(w.fileOpen());
    std::string error;
    ASSERT_TRUE(w.Close(error)) << error;
    // Close writes what was still queued; a PMT with audio but no audio PES.
    testutil::TsExpectation want =
        Video("h264", int64_t(c.heldUpTo + 1), CountKeys(frames, 0, c.heldUpTo + 1), "aac", 0);
    want.allowDecodeErrors = c.step < kFrameUs;
    EXPECT_TRUE(testutil::TsFileMatches(dir.File("v.ts"), want));
  }
}

TEST(TsFileWriterTest, AudioThatCannotBePlacedIsDropped) {
  const auto& frames = H264Frames();
  const auto audio = AacFrames(64);
  testutil::TempDir dir;
  TsFileWriter w({W(dir.File("d.ts")), 3600, false});
  w.EnableAudio(TsMuxer::kStreamTypeAdtsAac);
  const int64_t t0 = LocalUs(2026, 3, 14, 10, 0, 0);
  std::string error;
  auto video = [&](size_t i) {
    ASSERT_TRUE(w.WriteVideo(frames[i].data.data(), frames[i].data.size(), frames[i].key,
                             VideoTime::AtUs(t0 + int64_t(i) * kFrameUs), error));
  };
  auto sound = [&](size_t k, int64_t t) {
    ASSERT_TRUE(w.WriteAudio(audio[k].data(), audio[k].size(), t, error));
  };
  sound(0, t0 - 100000);  // before any file: dropped
  // Video of more than a second: the queue lets the first key frame go and
  // the file opens.
  for (size_t i = 0; i < 30; ++i) video(i);
  ASSERT_TRUE(w.fileOpen());
  EXPECT_EQ(w.audioFrames(), 0u);
  sound(1, t0 - 1500000);  // more than 1.4 s before the file's start
  sound(2, t0 - 1300000);  // kept: PTS 0.1 s
  sound(3, t0 - 1300000);  // not later than the last one
  sound(4, t0 - 1350000);
  for (size_t i = 30; i < 60; ++i) video(i);
  ASSERT_TRUE(w.Close(error)) << error;
  EXPECT_EQ(w.audioFrames(), 1u);
  EXPECT_TRUE(testutil::TsFileMatches(dir.File("d.ts"), Video("h264", 60, 3, "aac", 1)));
}

// A disk whose sync waits until the test lets it go (or fails), for the
// files the writer finishes at splits.
class HeldSync {
 public:
  explicit HeldSync(int failWith = 0) : failWith_(failWith) {
    rtsp::FileCloser::SetSyncForTest([this](int) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      return failWith_;
    });
  }
  ~HeldSync() {
    Release();
    rtsp::FileCloser::SetSyncForTest(nullptr);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool WaitStarted(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int failWith_;
  int started_ = 0;
  bool released_ = false;
};

// A split hands the finished file to the closer: the writer goes on writing
// the next file while the old one's sync is held; the close is reported once
// done, and Close waits for it.
TEST(TsFileWriterTest, SplitDoesNotWaitForTheSync) {
  const auto& frames = H264Frames();
  testutil::TempDir dir;
  TsFileWriter w({W(dir.File("s/%H%M%S.ts")), 2, false});
  Events events;
  events.Attach(w);
  HeldSync sync;
  const int64_t start = LocalUs(2026, 3, 14, 10, 0, 0);
  WriteFrames(w, frames, 0, 75, start);  // the split at 2 s is behind us
  ASSERT_TRUE(sync.WaitStarted(1));
  ASSERT_EQ(events.opened.size(), 2u);
  EXPECT_TRUE(events.closed.empty()) << "reported before its sync finished";
  sync.Release();
  std::string error;
  ASSERT_TRUE(w.Close(error)) << error;
  ASSERT_EQ(events.closed.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(events.closed[i].first, events.opened[i]);
    EXPECT_EQ(events.closed[i].second, FileSize(events.opened[i]));
  }
  EXPECT_TRUE(testutil::TsFileMatches(events.opened[0], Video("h264", 50, 2)));
  EXPECT_TRUE(testutil::TsFileMatches(events.opened[1], Video("h264", 25, 1)));
}

// A sync that fails at a split ends the writing with 61082 naming the file
// that failed, at the first call after it; no onFileClosed for it.
TEST(TsFileWriterTest, FailedSyncAtSplitIsReported) {
  const auto& frames = H264Frames();
  testutil::TempDir dir;
  TsFileWriter w({W(dir.File("f/%H%M%S.ts")), 2, false});
  Events events;
  events.Attach(w);
  HeldSync sync(EIO);
  const int64_t start = LocalUs(2026, 3, 14, 10, 0, 0);
  WriteFrames(w, frames, 0, 60, start);
  ASSERT_TRUE(sync.WaitStarted(1));
  sync.Release();
  const std::string expected = rtsp::FormatStringUtf8(
      61082, dir.File("f/100000.ts").c_str(), rtsp::SystemErrorText(EIO).c_str());
  std::string error;
  bool failed = false;
  for (size_t i = 60; i < 200 && !failed; ++i) {
    const Frame& f = frames[i];
    failed = !w.WriteVideo(f.data.data(), f.data.size(), f.key, VideoTime::AtUs(start + int64_t(i) * kFrameUs),
                           error);
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(failed) << "the failed sync was never reported";
  EXPECT_EQ(error, expected);
  std::string closeError;
  EXPECT_FALSE(w.Close(closeError));
  EXPECT_EQ(closeError, expected);
  EXPECT_TRUE(events.closed.empty());
}

// A tmpfs of 8 MiB fills up for real; skipped where mounting is not allowed.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& folder) : folder_(folder) {
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8m") == 0;
    if (!mounted_) why_ = rtsp::SystemErrorText(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string why_;
};

TEST(TsFileWriterTest, FullDiskGivesWriteErrorAndLeavesAValidFile) {
  if (geteuid() != 0) {
    // Mounting needs root, which an ordinary user has in a user and mount
    // namespace of its own: the test runs itself again in one.
    if (!testutil::HaveProgram("unshare")) GTEST_SKIP() << "unshare missing";
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const testutil::CommandResult r = testutil::RunCommand(
        {"unshare", "-rm", self,
         "--gtest_filter=TsFileWriterTest.FullDiskGivesWriteErrorAndLeavesAValidFile"},
        120);
    if (r.output.find("unshare failed") != std::string::npos) {
      GTEST_SKIP() << "no user namespace here: " << r.output;
    }
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    return;
  }
  testutil::TempDir dir;
  const std::string disk = dir.File("disk");
  std::filesystem::create_directory(disk);
  SmallDisk small(disk);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.why();

  testutil::EncodeSpec spec;
  spec.width = 640;
  spec.height = 360;
  spec.bitrateKbps = 6000;
  spec.seconds = 4;
  const std::vector<Frame> frames = LoadFrames(spec);
  ASSERT_EQ(frames.size(), 100u);

  TsFileWriter w({W(disk + "/full.ts"), 3600, false});
  Events events;
  events.Attach(w);
  const int64_t start = LocalUs(2026, 3, 14, 10, 0, 0);
  std::string error;
  size_t i = 0;
  for (; i < 5000; ++i) {
    const Frame& f = frames[i % frames.size()];
    if (!w.WriteVideo(f.data.data(), f.data.size(), f.key, VideoTime::AtUs(start + int64_t(i) * kFrameUs), error)) {
      break;
    }
  }
  ASSERT_LT(i, 5000u) << "the disk never filled";
  const std::string path = disk + "/full.ts";
  EXPECT_EQ(error, rtsp::FormatStringUtf8(61082, path.c_str(), rtsp::SystemErrorText(ENOSPC).c_str()));

  // Nothing is retried: later frames fail at once with the same message.
  std::string again;
  const Frame& f = frames[0];
  EXPECT_FALSE(w.WriteVideo(f.data.data(), f.data.size(), true, VideoTime::AtUs(start + 1000000000), again));
  EXPECT_EQ(again, error);
  std::string closeError;
  EXPECT_FALSE(w.Close(closeError));
  EXPECT_EQ(closeError, error);
  EXPECT_TRUE(events.closed.empty()) << "a failed file is not reported as cleanly closed";

  // What reached the disk is whole packets that read back cleanly.
  const uint64_t size = FileSize(path);
  EXPECT_GT(size, 4u * 1024 * 1024);
  EXPECT_EQ(size % 188, 0u);
  EXPECT_EQ(w.totalBytes(), size);
  testutil::TsExpectation want;
  want.videoCodec = "h264";
  want.allowDecodeErrors = true;  // the last picture may be cut short
  EXPECT_TRUE(testutil::TsFileMatches(path, want));
  const auto result = testutil::CheckTs(path);
  ASSERT_NE(result.Stream("video"), nullptr);
  EXPECT_GE(result.Stream("video")->packets, int64_t(i) - 30);
}

// A file's time stamps count from the instant its name gives: its first
// picture lies 1.4 s plus its lag behind that instant, so a reader finds the
// picture's written time whatever the name cut off. A name that gives no
// instant (no year) keeps 1.4 s.
TEST(TsFileWriterTest, FirstPictureLiesItsLagBehindTheNameAfterOnePointFourSeconds) {
  const auto& frames = H264Frames();
  const struct {
    const char* name;
    const char* pattern;
    int64_t firstPts;
  } cases[] = {
      {"name with seconds", "%Y%m%d_%H%M%S.ts", 126000 + 72000},     // 0.8 s
      {"name with minutes", "%Y%m%d_%H%M.ts", 126000 + 2322000},     // 25.8 s
      {"name with the hour", "%Y/%j/%H.ts", 126000 + 94122000},      // 17 min 25.8 s
      {"name without a year", "%m%d_%H%M%S.ts", 126000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    TsFileWriter w({W(dir.File(c.pattern)), 3600, false});
    Events events;
    events.Attach(w);
    WriteFrames(w, frames, 0, 30, LocalUs(2026, 3, 14, 10, 17, 25, 800));
    std::string error;
    ASSERT_TRUE(w.Close(error)) << error;
    ASSERT_EQ(events.opened.size(), 1u);
    const auto pes = testutil::ListPes(events.opened[0]);
    ASSERT_EQ(pes.size(), 30u);
    for (size_t i = 0; i < pes.size(); ++i) EXPECT_EQ(pes[i].pts, c.firstPts + int64_t(i) * 3600) << i;
  }
}

}  // namespace
