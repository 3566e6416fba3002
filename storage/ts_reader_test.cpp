#include "storage/ts_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "engine/ts_muxer.h"
#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/recording_maker.h"
#include "tests/support/utc_clock.h"

namespace rtsp {
namespace {

using testutil::Bytes;

void PutTs(uint8_t* b, uint8_t prefix, int64_t v) {
  b[0] = uint8_t((prefix << 4) | ((v >> 29) & 0x0E) | 1);
  b[1] = uint8_t(v >> 22);
  b[2] = uint8_t(((v >> 14) & 0xFE) | 1);
  b[3] = uint8_t(v >> 7);
  b[4] = uint8_t(((v << 1) & 0xFE) | 1);
}

struct PacketSpec {
  int pid = 0x100;
  bool start = true;
  int adaptation = -1;  // adaptation_field_length, -1 for none
  bool randomAccess = false;
  int64_t pts = 126000;
  int64_t dts = -1;     // -1: PTS only
  bool ptsFlag = true;
  bool startCode = true;
};

Bytes Packet(const PacketSpec& s) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = uint8_t((s.start ? 0x40 : 0) | ((s.pid >> 8) & 0x1F));
  p[2] = uint8_t(s.pid);
  size_t at = 4;
  if (s.adaptation >= 0) {
    p[3] = 0x30;
    p[4] = uint8_t(s.adaptation);
    if (s.adaptation > 0) p[5] = s.randomAccess ? 0x40 : 0x00;
    at = 5 + size_t(s.adaptation);
  } else {
    p[3] = 0x10;
  }
  if (at + 19 <= 188) {
    p[at] = 0;
    p[at + 1] = 0;
    p[at + 2] = s.startCode ? 1 : 2;
    p[at + 3] = 0xE0;
    p[at + 4] = p[at + 5] = 0;
    p[at + 6] = 0x80;
    p[at + 7] = s.ptsFlag ? (s.dts >= 0 ? 0xC0 : 0x80) : 0x00;
    p[at + 8] = s.dts >= 0 ? 10 : 5;
    PutTs(&p[at + 9], s.dts >= 0 ? 3 : 2, s.pts);
    if (s.dts >= 0) PutTs(&p[at + 14], 1, s.dts);
  }
  return p;
}

TEST(ParsePesTimestamp, ReadsTheTimeStampAndKeyFlag) {
  const struct {
    const char* name;
    PacketSpec spec;
    int wantPid;
    bool ok;
    int64_t ts;
    bool key;
  } cases[] = {
      {"pts only", {}, 0x100, true, 126000, false},
      {"dts wins", {.pts = 9000, .dts = 5000}, 0x100, true, 5000, false},
      {"33-bit value", {.pts = (int64_t(1) << 33) - 1}, 0x100, true, (int64_t(1) << 33) - 1, false},
      {"key frame", {.adaptation = 7, .randomAccess = true}, 0x100, true, 126000, true},
      {"adaptation without flag", {.adaptation = 7}, 0x100, true, 126000, false},
      {"empty adaptation field", {.adaptation = 0}, 0x100, true, 126000, false},
      {"header would cross the end", {.adaptation = 165, .randomAccess = true}, 0x100, false, 0, false},
      {"just fits", {.adaptation = 164}, 0x100, true, 126000, false},
      {"other pid", {}, 0x101, false, 0, false},
      {"not a unit start", {.start = false}, 0x100, false, 0, false},
      {"no start code", {.startCode = false}, 0x100, false, 0, false},
      {"no pts", {.ptsFlag = false}, 0x100, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes p = Packet(c.spec);
    int64_t ts = -1;
    bool key = false;
    EXPECT_EQ(ParsePesTimestamp(p.data(), c.wantPid, ts, key), c.ok);
    if (c.ok) {
      EXPECT_EQ(ts, c.ts);
      EXPECT_EQ(key, c.key);
    }
  }
}

TEST(TsTicksBetween, CountsForwardExceptJustBelowTheWrap) {
  const int64_t wrap = int64_t(1) << 33;
  const struct { int64_t a, b, expected; } cases[] = {
      {126000, 126000, 0},
      {126000, 216000, 90000},
      {216000, 126000, -90000},                           // a small step back
      {wrap - 90000, 90000, 180000},                      // across the wrap
      {126000, 126000 + 24LL * 3600 * 90000, 24LL * 3600 * 90000},  // a day: past 2^32
      {0, wrap - 54000000, -54000000},                    // ten minutes back: still negative
      {0, wrap - 54000001, wrap - 54000001},              // beyond: forward
  };
  for (const auto& c : cases) EXPECT_EQ(TsTicksBetween(c.a, c.b), c.expected) << c.a << " " << c.b;
  EXPECT_EQ(TsTicksToUs(90000), 1000000);
  EXPECT_EQ(TsTicksToUs(-1), -11);  // towards zero
  EXPECT_EQ(TsTicksToUs(-10), -111);
}

class RecordingReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::UseUtcLocalTime();
  }
  static int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
    return testutil::UtcUs(y, mo, d, h, mi, s);
  }
  // One recording from the segment writer: frames every frameUs, a key frame
  // every gop frames.
  std::wstring Record(int64_t frames, int64_t frameUs, int gop, bool audio = false, int type = 27,
                      const std::string& sub = "") {
    testutil::RecordingPlan plan;
    plan.pattern = Utf8ToWide(dir_.path() + sub) + L"/cam_%Y%m%d_%H%M%S.ts";
    plan.segmentSeconds = 2000000;
    plan.video = testutil::SyntheticVideo(gop, 3000, 700);
    plan.videoStreamType = type;
    plan.startUs = Utc(2026, 1, 2, 3, 0, 0);
    plan.frameUs = frameUs;
    plan.frames = frames;
    if (audio) plan.audio = {testutil::SyntheticAdtsFrame(300)};
    std::vector<std::wstring> files;
    std::string error;
    EXPECT_TRUE(testutil::WriteRecordings(plan, &files, error)) << error;
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::wstring() : files[0];
  }
  Bytes PacketAt(RecordingReader& reader, uint64_t offset) {
    Bytes p(188);
    size_t got = 0;
    std::string error;
    EXPECT_TRUE(reader.ReadAt(offset, p.data(), p.size(), got, error));
    EXPECT_EQ(got, 188u);
    return p;
  }
  static int Pid(const Bytes& p) { return ((p[1] & 0x1F) << 8) | p[2]; }
  // The time (within the file) of the video PES starting at offset.
  int64_t VideoTimeAt(RecordingReader& reader, const RecordingLayout& layout, uint64_t offset, bool* key = nullptr) {
    Bytes p = PacketAt(reader, offset);
    int64_t ts = 0;
    bool k = false;
    EXPECT_TRUE(ParsePesTimestamp(p.data(), layout.videoPid, ts, k)) << offset;
    if (key) *key = k;
    return TsTicksToUs(TsTicksBetween(layout.originTs, ts));
  }
  testutil::TempDir dir_;
};

TEST_F(RecordingReaderTest, ReadsTheLayoutOfRecordings) {
  for (int type : {27, 36}) {
    for (bool audio : {false, true}) {
      const std::wstring path = Record(50, 40000, 25, audio, type, "/" + std::to_string(type) + (audio ? "a" : ""));
      RecordingReader reader;
      std::string error;
      ASSERT_TRUE(reader.Open(path, error)) << error;
      RecordingLayout layout;
      ASSERT_TRUE(reader.ReadLayout(layout, error)) << error;
      EXPECT_EQ(layout.pmtPid, 0x1000);
      EXPECT_EQ(layout.videoPid, 0x100);
      EXPECT_EQ(layout.baseTs, 126000);
      int64_t last = 0;
      ASSERT_TRUE(reader.LastVideoTime(layout, last, error)) << error;
      EXPECT_EQ(last, 49 * 40000);
    }
  }
}

TEST_F(RecordingReaderTest, PicksTheVideoStreamOfThePmt) {
  // PAT, then a PMT listing audio (0x0F on 0x44) before video (0x1B on 0x45),
  // then a video PES; and one listing only unknown types.
  auto psi = [](int pid, const std::vector<uint8_t>& section) {
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = uint8_t(0x40 | (pid >> 8));
    p[2] = uint8_t(pid);
    p[3] = 0x10;
    p[4] = 0;
    std::copy(section.begin(), section.end(), p.begin() + 5);
    return p;
  };
  const Bytes pat = psi(0, {0x00, 0xB0, 0x11, 0, 1, 0xC1, 0, 0, 0x00, 0x00, 0xE0, 0x10,  // network PID entry
                            0x00, 0x01, 0xE0, 0x42, 0, 0, 0, 0});
  const Bytes pmtAudioFirst = psi(0x42, {0x02, 0xB0, 0x17, 0, 1, 0xC1, 0, 0, 0xE0, 0x45, 0xF0, 0x00,
                                         0x0F, 0xE0, 0x44, 0xF0, 0x00, 0x1B, 0xE0, 0x45, 0xF0, 0x00, 0, 0, 0, 0});
  const Bytes pmtUnknown = psi(0x42, {0x02, 0xB0, 0x17, 0, 1, 0xC1, 0, 0, 0xE0, 0x45, 0xF0, 0x00,
                                      0x06, 0xE0, 0x46, 0xF0, 0x00, 0x0F, 0xE0, 0x44, 0xF0, 0x00, 0, 0, 0, 0});
  const struct { const Bytes* pmt; int videoPid; } cases[] = {{&pmtAudioFirst, 0x45}, {&pmtUnknown, 0x46}};
  for (const auto& c : cases) {
    PacketSpec video;
    video.pid = c.videoPid;
    video.pts = 5000;
    Bytes file = pat;
    file.insert(file.end(), c.pmt->begin(), c.pmt->end());
    Bytes v = Packet(video);
    file.insert(file.end(), v.begin(), v.end());
    const std::string path = dir_.File("hand.ts");
    ASSERT_TRUE(testutil::WriteFile(path, std::string(file.begin(), file.end())));
    RecordingReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(Utf8ToWide(path), error)) << error;
    RecordingLayout layout;
    ASSERT_TRUE(reader.ReadLayout(layout, error)) << error;
    EXPECT_EQ(layout.pmtPid, 0x42);
    EXPECT_EQ(layout.videoPid, c.videoPid);
    EXPECT_EQ(layout.baseTs, 5000);
  }
}

TEST_F(RecordingReaderTest, RefusesWhatIsNoRecording) {
  const struct { const char* name; std::string content; } cases[] = {
      {"text", std::string(4000, 'a')},
      {"empty", ""},
      {"shorter than a packet", std::string(100, '\x47')},
      {"packets without tables", std::string(188 * 3, '\x47')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File("bad.ts");
    ASSERT_TRUE(testutil::WriteFile(path, c.content));
    RecordingReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(Utf8ToWide(path), error)) << error;
    EXPECT_EQ(reader.size(), c.content.size() / 188 * 188);
    RecordingLayout layout;
    EXPECT_FALSE(reader.ReadLayout(layout, error));
    EXPECT_EQ(error, FormatStringUtf8(61218, path.c_str()));
  }
  RecordingReader reader;
  std::string error;
  EXPECT_FALSE(reader.Open(Utf8ToWide(dir_.File("missing.ts")), error));
  EXPECT_EQ(error, FormatStringUtf8(61217, dir_.File("missing.ts").c_str(), SystemErrorText(ENOENT).c_str()));
}

TEST_F(RecordingReaderTest, FindsTheClipBoundaries) {
  // 60 s at 25 fps, a key frame every second, with audio.
  const std::wstring path = Record(1500, 40000, 25, true);
  RecordingReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path, error)) << error;
  RecordingLayout layout;
  ASSERT_TRUE(reader.ReadLayout(layout, error)) << error;

  const struct { int64_t start; int64_t keyAt; } starts[] = {
      {10500000, 10000000}, {10000000, 10000000}, {9999999, 9000000}, {59990000, 59000000}, {90000000, 59000000},
  };
  for (const auto& c : starts) {
    SCOPED_TRACE(c.start);
    uint64_t offset = 1;
    ASSERT_TRUE(reader.FindStartOffset(layout, c.start, offset, error)) << error;
    EXPECT_EQ(offset % 188, 0u);
    // PAT, PMT, then the key frame.
    EXPECT_EQ(Pid(PacketAt(reader, offset)), 0);
    EXPECT_EQ(Pid(PacketAt(reader, offset + 188)), 0x1000);
    bool key = false;
    EXPECT_EQ(VideoTimeAt(reader, layout, offset + 376, &key), c.keyAt);
    EXPECT_TRUE(key);
  }
  for (int64_t start : {int64_t(0), int64_t(-5)}) {
    uint64_t offset = 1;
    ASSERT_TRUE(reader.FindStartOffset(layout, start, offset, error));
    EXPECT_EQ(offset, 0u);
  }

  // The end: the first video PES after the time (one exactly at it is kept).
  const struct { int64_t end; int64_t next; } ends[] = {
      {20000000, 20040000}, {20010000, 20040000}, {19999999, 20000000}, {0, 40000}, {-1, 0},
  };
  for (const auto& c : ends) {
    SCOPED_TRACE(c.end);
    uint64_t offset = 0;
    ASSERT_TRUE(reader.FindEndOffset(layout, c.end, offset, error)) << error;
    EXPECT_EQ(VideoTimeAt(reader, layout, offset), c.next);
  }
  uint64_t offset = 0;
  ASSERT_TRUE(reader.FindEndOffset(layout, 59960000, offset, error));
  EXPECT_EQ(offset, reader.size());

  // The seek position is never after the target's frame.
  for (int64_t t : {int64_t(0), int64_t(1234567), int64_t(30000000), int64_t(59960000)}) {
    ASSERT_TRUE(reader.SeekToTime(layout, t, offset, error));
    RecordingReader again;
    ASSERT_TRUE(again.Open(path, error));
    uint64_t end = 0;
    ASSERT_TRUE(reader.FindEndOffset(layout, t, end, error));
    EXPECT_LT(offset, end);
  }
}

TEST_F(RecordingReaderTest, SeeksCorrectlyPastThirteenHoursInADayLongFile) {
  // 24 hours, a frame every 4 s, a key frame every 20 s.
  const int64_t frameUs = 4000000;
  const std::wstring path = Record(24 * 900, frameUs, 5);
  RecordingReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path, error)) << error;
  RecordingLayout layout;
  ASSERT_TRUE(reader.ReadLayout(layout, error)) << error;
  int64_t last = 0;
  ASSERT_TRUE(reader.LastVideoTime(layout, last, error));
  EXPECT_EQ(last, 24LL * 3600000000 - frameUs);

  for (int64_t hours : {1, 13, 14, 20, 23}) {
    SCOPED_TRACE(hours);
    const int64_t t = hours * 3600000000 + 30000000;  // key frames at :20 and :40
    uint64_t start = 0, end = 0;
    ASSERT_TRUE(reader.FindStartOffset(layout, t, start, error)) << error;
    bool key = false;
    EXPECT_EQ(VideoTimeAt(reader, layout, start + 376, &key), hours * 3600000000 + 20000000);
    EXPECT_TRUE(key);
    ASSERT_TRUE(reader.FindEndOffset(layout, t, end, error)) << error;
    EXPECT_EQ(VideoTimeAt(reader, layout, end), t + 2000000);
  }
}

TEST_F(RecordingReaderTest, FollowsTimeStampsAcrossTheWrap) {
  // A file from a recorder whose clock starts just before 2^33: the stamps
  // wrap to 0 after 10 s.
  const int64_t wrap = int64_t(1) << 33;
  const int64_t base = wrap - 10 * 90000;
  TsMuxer muxer;
  Bytes file;
  for (int i = 0; i < 30 * 25; ++i) {
    Bytes frame(500, 0x11);
    const int64_t ts = base + int64_t(i) * 3600;
    muxer.WriteVideoPes(frame.data(), frame.size(), ts, ts, i % 25 == 0, file);
  }
  const std::string path = dir_.File("wrap.ts");
  ASSERT_TRUE(testutil::WriteFile(path, std::string(file.begin(), file.end())));
  RecordingReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(Utf8ToWide(path), error));
  RecordingLayout layout;
  ASSERT_TRUE(reader.ReadLayout(layout, error));
  EXPECT_EQ(layout.baseTs, base);
  int64_t last = 0;
  ASSERT_TRUE(reader.LastVideoTime(layout, last, error));
  EXPECT_EQ(last, 749 * 40000);
  uint64_t start = 0, end = 0;
  ASSERT_TRUE(reader.FindStartOffset(layout, 15500000, start, error));
  EXPECT_EQ(VideoTimeAt(reader, layout, start + 376), 15000000);
  ASSERT_TRUE(reader.FindEndOffset(layout, 15500000, end, error));
  EXPECT_EQ(VideoTimeAt(reader, layout, end), 15520000);
}

// Times within a file count from the instant its name gives: the segment
// writer starts a file at 1.4 s plus its first picture's lag behind the name,
// files of the older form start at 1.4 s, and another program's file (its
// first time stamp beyond what the writer gives) from its first picture.
TEST_F(RecordingReaderTest, MeasuresTimesFromTheNamesInstant) {
  auto handMade = [this](const std::string& name, int64_t firstTs) {
    TsMuxer muxer;
    Bytes file;
    for (int i = 0; i < 50; ++i) {
      Bytes frame(500, 0x11);
      muxer.WriteVideoPes(frame.data(), frame.size(), firstTs + i * 3600, firstTs + i * 3600, i % 25 == 0, file);
    }
    const std::string path = dir_.File(name);
    EXPECT_TRUE(testutil::WriteFile(path, std::string(file.begin(), file.end())));
    return Utf8ToWide(path);
  };
  testutil::RecordingPlan plan;
  plan.pattern = Utf8ToWide(dir_.path()) + L"/lag/cam_%Y%m%d_%H%M%S.ts";
  plan.video = testutil::SyntheticVideo(25, 3000, 700);
  plan.startUs = Utc(2026, 1, 2, 3, 0, 0) + 600000;
  plan.frames = 50;
  std::vector<std::wstring> written;
  std::string error;
  ASSERT_TRUE(testutil::WriteRecordings(plan, &written, error)) << error;
  ASSERT_EQ(written.size(), 1u);
  const struct {
    const char* name;
    std::wstring path;
    int64_t firstUs;
  } cases[] = {
      {"written 0.6 s after its name's second", written[0], 600000},
      {"older form", handMade("old.ts", 126000), 0},
      {"first decoding time before 1.4 s (B-frames)", handMade("early.ts", 126000 - 7200), -80000},
      {"another program's time line", handMade("other.ts", 900000000), 0},
      {"another program's time line near 0", handMade("zero.ts", 0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(c.path, error)) << error;
    RecordingLayout layout;
    ASSERT_TRUE(reader.ReadLayout(layout, error)) << error;
    EXPECT_EQ(RecordingReader::FirstVideoTime(layout), c.firstUs);
    int64_t last = 0;
    ASSERT_TRUE(reader.LastVideoTime(layout, last, error)) << error;
    EXPECT_EQ(last, c.firstUs + 49 * 40000);
    // The key frame of the second second, found by its time.
    uint64_t start = 0;
    ASSERT_TRUE(reader.FindStartOffset(layout, c.firstUs + 1500000, start, error)) << error;
    EXPECT_EQ(VideoTimeAt(reader, layout, start + 376), c.firstUs + 1000000);
  }
}

TEST_F(RecordingReaderTest, AStopRequestFailsTheNextRead) {
  const std::wstring path = Record(100, 40000, 25);
  RecordingReader reader;
  std::atomic<bool> stop{false};
  reader.SetStopFlag(&stop);
  std::string error;
  ASSERT_TRUE(reader.Open(path, error));
  RecordingLayout layout;
  ASSERT_TRUE(reader.ReadLayout(layout, error));
  stop = true;
  uint64_t offset = 0;
  EXPECT_FALSE(reader.FindStartOffset(layout, 2000000, offset, error));
  EXPECT_EQ(error, FormatStringUtf8(61222));
}

}  // namespace
}  // namespace rtsp
