#include "storage/clip_extractor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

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

constexpr int64_t kFrameUs = 40000;  // 25 fps
constexpr int64_t kFrameTicks = 3600;

int64_t ReadTs(const uint8_t* b) {
  return (int64_t((b[0] >> 1) & 7) << 30) | (int64_t(b[1]) << 22) | (int64_t(b[2] >> 1) << 15) |
         (int64_t(b[3]) << 7) | (b[4] >> 1);
}

// What a clip holds, packet by packet.
struct ClipScan {
  std::vector<int> pids;
  bool continuityOk = true;  // 0, 1, 2, ... per PID from the first packet
  std::vector<int64_t> videoPts;
  std::vector<bool> videoKey;
  std::vector<int64_t> audioPts;
  std::vector<int64_t> pcr;  // PCR bases in file order
  int64_t firstPcrPacket = -1;
  int64_t firstVideoPacket = -1;
};

ClipScan Scan(const std::string& path) {
  ClipScan scan;
  const std::string data = testutil::ReadFile(path);
  EXPECT_EQ(data.size() % 188, 0u);
  std::map<int, int> next;
  for (size_t at = 0; at + 188 <= data.size(); at += 188) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data() + at);
    EXPECT_EQ(p[0], 0x47);
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    scan.pids.push_back(pid);
    const int control = (p[3] >> 4) & 3;
    if (control & 1) {
      if ((p[3] & 0x0F) != next[pid]) scan.continuityOk = false;
      next[pid] = (next[pid] + 1) & 15;
    }
    size_t payload = control == 3 ? 5 + p[4] : 4;
    if ((control & 2) && p[4] > 6 && (p[5] & 0x10)) {
      scan.pcr.push_back((int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) |
                         (int64_t(p[9]) << 1) | (p[10] >> 7));
      if (scan.firstPcrPacket < 0) scan.firstPcrPacket = int64_t(at / 188);
    }
    if (!(p[1] & 0x40) || payload + 14 > 188 || p[payload] || p[payload + 1] || p[payload + 2] != 1) continue;
    const int64_t pts = ReadTs(p + payload + 9);
    if (pid == 0x100) {
      if (scan.firstVideoPacket < 0) scan.firstVideoPacket = int64_t(at / 188);
      scan.videoPts.push_back(pts);
      scan.videoKey.push_back(control == 3 && p[4] > 0 && (p[5] & 0x40));
    } else if (pid == 0x101) {
      scan.audioPts.push_back(pts);
    }
  }
  return scan;
}

class ClipExtractorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::UseUtcLocalTime();
  }
  static int64_t At(int h, int mi, int s, int64_t us = 0) {
    return testutil::UtcUs(2026, 1, 2, h, mi, s, us);
  }
  std::wstring Pattern(const std::string& camera) const {
    return Utf8ToWide(dir_.path()) + L"/" + Utf8ToWide(camera) + L"/" + Utf8ToWide(camera) + L"_%Y%m%d_%H%M%S.ts";
  }
  // Recordings of a camera from startUs: a key frame every second, with audio.
  void Record(const std::string& camera, int64_t startUs, int64_t seconds, int segmentSeconds = 3600,
              int64_t audioAfterUs = 0) {
    testutil::RecordingPlan plan;
    plan.audioAfterUs = audioAfterUs;
    plan.pattern = Pattern(camera);
    plan.segmentSeconds = segmentSeconds;
    plan.video = testutil::SyntheticVideo(25, 3000, 700);
    plan.startUs = startUs;
    plan.frameUs = kFrameUs;
    plan.frames = seconds * 25;
    plan.audio = {testutil::SyntheticAdtsFrame(200)};
    std::string error;
    ASSERT_TRUE(testutil::WriteRecordings(plan, nullptr, error)) << error;
  }
  bool Extract(const std::string& camera, int64_t from, int64_t to, ClipResult& result, std::string& error,
               const ClipProgress& progress = nullptr, const std::atomic<bool>* stop = nullptr) {
    std::vector<RecordingSpan> spans;
    if (!FindRecordingsForRange(Pattern(camera), from, to, spans, error)) return false;
    return ExtractClip(spans, from, to, Utf8ToWide(Out()), progress, stop, result, error);
  }
  std::string Out() const { return dir_.File("clips/clip.ts"); }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
  }
  testutil::TempDir dir_;
};

TEST_F(ClipExtractorTest, StartsWithTablesAndTheKeyFrameBeforeTheRange) {
  Record("cam", At(3, 0, 0), 60);
  ClipResult result;
  std::string error;
  ASSERT_TRUE(Extract("cam", At(3, 0, 10, 500000), At(3, 0, 20), result, error)) << error;
  const ClipScan scan = Scan(Out());
  ASSERT_GE(scan.pids.size(), 3u);
  EXPECT_EQ(scan.pids[0], 0);
  EXPECT_EQ(scan.pids[1], 0x1000);
  EXPECT_EQ(scan.firstVideoPacket, 2);
  EXPECT_TRUE(scan.continuityOk);
  // 10.00 s to 20.00 s: the frame exactly at the end is included.
  ASSERT_EQ(scan.videoPts.size(), 251u);
  EXPECT_TRUE(scan.videoKey[0]);
  for (size_t i = 0; i < scan.videoPts.size(); ++i) EXPECT_EQ(scan.videoPts[i], 126000 + int64_t(i) * kFrameTicks);
  // The PCR keeps its distance to the time stamps (63000 ticks before).
  EXPECT_EQ(scan.firstPcrPacket, 2);
  EXPECT_EQ(scan.pcr[0], 63000);
  EXPECT_FALSE(scan.audioPts.empty());
  for (size_t i = 1; i < scan.audioPts.size(); ++i) EXPECT_GT(scan.audioPts[i], scan.audioPts[i - 1]);
  EXPECT_GE(scan.audioPts.front(), 126000 - 18000);
  EXPECT_EQ(result.firstVideoUs, At(3, 0, 10));
  EXPECT_EQ(result.lastVideoUs, At(3, 0, 20));
  EXPECT_EQ(result.filesUsed, 1);
  EXPECT_EQ(result.bytesWritten, testutil::ReadFile(Out()).size());
}

// Pictures numbered first, first + 1, ... (the number follows "PIC#" in the
// picture), a key frame every 25.
std::vector<testutil::MediaFrame> NumberedVideo(int first, int count) {
  std::vector<testutil::MediaFrame> frames;
  for (int i = 0; i < count; ++i) {
    testutil::MediaFrame f;
    f.keyFrame = i % 25 == 0;
    f.data.assign(f.keyFrame ? 3000 : 700, 0x5A);
    const uint8_t head[] = {0, 0, 0, 1, uint8_t(f.keyFrame ? 0x65 : 0x41), 'P', 'I', 'C', '#'};
    std::copy(std::begin(head), std::end(head), f.data.begin());
    const int n = first + i;
    for (int b = 0; b < 4; ++b) f.data[9 + b] = uint8_t(n >> (24 - 8 * b));
    frames.push_back(std::move(f));
  }
  return frames;
}

// The numbers of the pictures a clip holds, in order.
std::vector<int> PictureNumbers(const std::string& path) {
  const std::string data = testutil::ReadFile(path);
  std::vector<int> numbers;
  for (size_t at = 0; at + 188 <= data.size(); at += 188) {
    const std::string packet = data.substr(at, 188);
    const auto* p = reinterpret_cast<const uint8_t*>(packet.data());
    if ((((p[1] & 0x1F) << 8) | p[2]) != 0x100 || !(p[1] & 0x40)) continue;
    const size_t mark = packet.find("PIC#");
    if (mark == std::string::npos || mark + 8 > packet.size()) {
      ADD_FAILURE() << "a picture without its number at byte " << at;
      continue;
    }
    int n = 0;
    for (size_t b = 0; b < 4; ++b) n = (n << 8) | p[mark + 4 + b];
    numbers.push_back(n);
  }
  return numbers;
}

// Numbers in runs of consecutive ones: {0, 1, 2, 7, 8} gives {0, 2}, {7, 8}.
std::vector<std::pair<int, int>> Runs(const std::vector<int>& numbers) {
  std::vector<std::pair<int, int>> runs;
  for (int n : numbers) {
    if (!runs.empty() && runs.back().second + 1 == n) {
      runs.back().second = n;
    } else {
      runs.emplace_back(n, n);
    }
  }
  return runs;
}

// A clip holds the pictures written in its range, by the times they were
// written, whatever the names cut off: a name gives its first picture's time
// only to the second (or to the minute), several files may share it ("_1"
// to "_10"), and a file may hold pictures of the second the next file's name
// gives. Pictures at 25 fps, a key frame every second of each recording.
TEST_F(ClipExtractorTest, AClipHoldsThePicturesWrittenInItsRange) {
  struct Recording {
    int64_t startMs;  // first picture, after 03:00:00
    int frames;
    int segmentSeconds;
  };
  const struct {
    const char* name;
    const wchar_t* fileName;  // pattern of the name, in the camera's folder
    std::vector<Recording> recordings;
    int64_t fromMs, toMs;  // after 03:00:00
    // Runs of pictures in the clip, numbered across the recordings.
    std::vector<std::pair<int, int>> runs;
  } cases[] = {
      // Key frames at 9.6 s and 10.6 s, pictures to 11.08 s.
      {"inside one file, its first picture 0.6 s after its name", L"cam_%Y%m%d_%H%M%S.ts",
       {{600, 500, 3600}}, 10300, 11100, {{225, 262}}},
      {"inside a file's first second", L"cam_%Y%m%d_%H%M%S.ts", {{600, 500, 3600}}, 700, 900, {{0, 7}}},
      // Files from 0.7 s and 5.7 s (named 03:00:05): the key frame at 4.7 s
      // lies in the first.
      {"across two files", L"cam_%Y%m%d_%H%M%S.ts", {{700, 500, 5}}, 5000, 6200, {{100, 137}}},
      // Pictures 0-9 from 0.1 s, 10-59 from 0.6 s, both files named 03:00:00.
      {"across two files named for the same second", L"cam_%Y%m%d_%H%M%S.ts",
       {{100, 10, 3600}, {600, 50, 3600}}, 300, 700, {{0, 12}}},
      {"in the second of two files named for the same second", L"cam_%Y%m%d_%H%M%S.ts",
       {{100, 10, 3600}, {600, 50, 3600}}, 1000, 1500, {{10, 32}}},
      // Eleven files of 5 s from 2.5 s, all named 03:00 ("_1" to "_10"):
      // the key frame at 46.5 s, pictures to 52.98 s.
      {"a pattern without seconds", L"cam_%Y%m%d_%H%M.ts", {{2500, 1400, 5}}, 47000, 53000, {{1100, 1262}}},
      // Written on its name's second, as every file was before its name's
      // lag was written: read the same way as then.
      {"a file whose first picture lies on its name's second", L"cam_%Y%m%d_%H%M%S.ts",
       {{0, 500, 3600}}, 10300, 11100, {{250, 277}}},
      // Two files of 10 s, the second begun 5 s before the first ended (an
      // older recording whose clock moved back): each gives its pictures
      // from its key frame at 7 s to 9 s.
      {"files that overlap", L"cam_%Y%m%d_%H%M%S.ts", {{0, 250, 3600}, {5000, 250, 3600}}, 7000, 9000,
       {{175, 225}, {300, 350}}},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One case's failed assertion ends that case only.
    [&] {
      const std::string camera = "exact" + std::to_string(run++);
      const std::wstring pattern = Utf8ToWide(dir_.File(camera)) + L"/" + c.fileName;
      std::vector<int64_t> writtenUs;  // by picture number
      for (const Recording& r : c.recordings) {
        testutil::RecordingPlan plan;
        plan.pattern = pattern;
        plan.segmentSeconds = r.segmentSeconds;
        plan.video = NumberedVideo(int(writtenUs.size()), r.frames);
        plan.startUs = At(3, 0, 0) + r.startMs * 1000;
        plan.frameUs = kFrameUs;
        plan.frames = r.frames;
        std::string error;
        ASSERT_TRUE(testutil::WriteRecordings(plan, nullptr, error)) << error;
        for (int i = 0; i < r.frames; ++i) writtenUs.push_back(plan.startUs + i * kFrameUs);
      }
      const int64_t from = At(3, 0, 0) + c.fromMs * 1000, to = At(3, 0, 0) + c.toMs * 1000;
      std::vector<RecordingSpan> spans;
      std::string error;
      ASSERT_TRUE(FindRecordingsForRange(pattern, from, to, spans, error)) << error;
      const std::string out = dir_.File("clips/" + camera + ".ts");
      ClipResult result;
      ASSERT_TRUE(ExtractClip(spans, from, to, Utf8ToWide(out), nullptr, result, error)) << error;

      EXPECT_EQ(Runs(PictureNumbers(out)), c.runs);
      EXPECT_EQ(result.firstVideoUs, writtenUs[size_t(c.runs.front().first)]);
      EXPECT_EQ(result.lastVideoUs, writtenUs[size_t(c.runs.back().second)]);
      const ClipScan scan = Scan(out);
      EXPECT_TRUE(scan.continuityOk);
      ASSERT_FALSE(scan.videoPts.empty());
      EXPECT_TRUE(scan.videoKey[0]);
      EXPECT_EQ(scan.videoPts[0], 126000);
      for (size_t i = 1; i < scan.videoPts.size(); ++i) EXPECT_GT(scan.videoPts[i], scan.videoPts[i - 1]) << i;
    }();
  }
}

TEST_F(ClipExtractorTest, JoinsSegmentsWrittenBackToBack) {
  Record("cam", At(3, 0, 0), 150, 60);  // three files: 03:00:00, 03:01:00, 03:02:00
  ClipResult result;
  std::string error;
  ASSERT_TRUE(Extract("cam", At(3, 0, 50), At(3, 2, 10), result, error)) << error;
  EXPECT_EQ(result.filesUsed, 3);
  const ClipScan scan = Scan(Out());
  EXPECT_TRUE(scan.continuityOk);  // across the file boundaries too
  // The next file goes on one picture step after the last picture (the
  // joins lie at pictures 250 and 1750).
  for (size_t i = 1; i < scan.videoPts.size(); ++i) {
    EXPECT_EQ(scan.videoPts[i] - scan.videoPts[i - 1], kFrameTicks) << i;
  }
  EXPECT_EQ(scan.videoPts.size(), 80u * 25 + 1);
  EXPECT_EQ(result.firstVideoUs, At(3, 0, 50));
  EXPECT_EQ(result.lastVideoUs, At(3, 2, 10));
}

// A recording stopped with sound queued beyond its last picture, the next
// one started a second later: the pictures join on by their step, and the
// next file's sound that would lie at or before sound already written is
// left out, so the sound only goes forward.
TEST_F(ClipExtractorTest, SoundNeverGoesBackAcrossAJoin) {
  Record("cam", At(3, 0, 0), 10, 3600, 300000);
  Record("cam", At(3, 0, 11), 10);
  ClipResult result;
  std::string error;
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  ASSERT_TRUE(Extract("cam", At(3, 0, 5), At(3, 0, 15), result, error, [&](uint64_t done, uint64_t total) {
    calls.emplace_back(done, total);
    return true;
  })) << error;
  EXPECT_EQ(result.filesUsed, 2);
  // The bar counts the recordings' bytes read: it ends at its total, while
  // the clip is smaller by the sound left out.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().first, calls.back().second);
  EXPECT_LT(result.bytesWritten, calls.back().second);
  const ClipScan scan = Scan(Out());
  EXPECT_TRUE(scan.continuityOk);
  ASSERT_EQ(scan.videoPts.size(), 5u * 25 + 4u * 25 + 1);
  for (size_t i = 1; i < scan.videoPts.size(); ++i) {
    EXPECT_EQ(scan.videoPts[i] - scan.videoPts[i - 1], kFrameTicks) << i;
  }
  ASSERT_FALSE(scan.audioPts.empty());
  for (size_t i = 1; i < scan.audioPts.size(); ++i) {
    EXPECT_GT(scan.audioPts[i], scan.audioPts[i - 1]) << i;
  }
  // The second file's sound is there after the overlap (its first picture
  // is picture 125, 4 s before the last).
  EXPECT_GT(scan.audioPts.back(), scan.videoPts[125] + 3 * 90000);
}

TEST_F(ClipExtractorTest, KeepsAGapOfSeveralSeconds) {
  Record("cam", At(3, 0, 0), 30);
  Record("cam", At(3, 0, 35), 25);
  ClipResult result;
  std::string error;
  ASSERT_TRUE(Extract("cam", At(3, 0, 20), At(3, 0, 40), result, error)) << error;
  EXPECT_EQ(result.filesUsed, 2);
  const ClipScan scan = Scan(Out());
  EXPECT_TRUE(scan.continuityOk);
  int gaps = 0;
  for (size_t i = 1; i < scan.videoPts.size(); ++i) {
    const int64_t step = scan.videoPts[i] - scan.videoPts[i - 1];
    if (step == kFrameTicks) continue;
    ++gaps;
    EXPECT_EQ(step, 5 * 90000 + kFrameTicks);  // 29.96 s to 35.00 s
  }
  EXPECT_EQ(gaps, 1);
  EXPECT_EQ(result.lastVideoUs, At(3, 0, 40));
}

TEST_F(ClipExtractorTest, ARangeBeyondTheRecordingsTakesWhatThereIs) {
  Record("cam", At(3, 0, 0), 10);
  ClipResult result;
  std::string error;
  ASSERT_TRUE(Extract("cam", At(2, 0, 0), At(4, 0, 0), result, error)) << error;
  EXPECT_EQ(result.firstVideoUs, At(3, 0, 0));
  EXPECT_EQ(result.lastVideoUs, At(3, 0, 9, 960000));
  EXPECT_EQ(Scan(Out()).videoPts.size(), 250u);
}

TEST_F(ClipExtractorTest, ARangeInAGapHasNoVideo) {
  Record("cam", At(3, 0, 0), 30);
  Record("cam", At(3, 1, 0), 10);
  ClipResult result;
  std::string error;
  std::vector<RecordingSpan> spans;
  ASSERT_TRUE(FindRecordingsForRange(Pattern("cam"), At(3, 0, 40), At(3, 0, 50), spans, error));
  ASSERT_EQ(spans.size(), 1u);  // the first file's interval reaches the next start...
  EXPECT_FALSE(ExtractClip(spans, At(3, 0, 40), At(3, 0, 50), Utf8ToWide(Out()), nullptr, result, error));
  EXPECT_EQ(error, FormatStringUtf8(61221));  // ...but its video ends before the range
  EXPECT_FALSE(Exists(Out()));
}

TEST_F(ClipExtractorTest, FailuresLeaveNoClip) {
  Record("cam", At(3, 0, 0), 60);
  std::vector<RecordingSpan> spans;
  std::string error;
  ASSERT_TRUE(FindRecordingsForRange(Pattern("cam"), At(3, 0, 5), At(3, 0, 15), spans, error));
  ClipResult result;

  // A file shorter than one packet is passed over.
  const std::string tiny = dir_.File("cam/tiny.ts");
  testutil::WriteFile(tiny, std::string(100, '\x47'));
  std::vector<RecordingSpan> withTiny = {{Utf8ToWide(tiny), At(3, 0, 0) - 1, 100}, spans[0]};
  ASSERT_TRUE(ExtractClip(withTiny, At(3, 0, 5), At(3, 0, 15), Utf8ToWide(Out()), nullptr, result, error)) << error;
  EXPECT_EQ(result.filesUsed, 1);
  const uint64_t written = result.bytesWritten;

  // The clip name exists: 61080, and the file stays as it was.
  EXPECT_FALSE(ExtractClip(spans, At(3, 0, 5), At(3, 0, 15), Utf8ToWide(Out()), nullptr, result, error));
  EXPECT_EQ(error, FormatStringUtf8(61080, Out().c_str(), SystemErrorText(EEXIST).c_str()));
  EXPECT_EQ(testutil::ReadFile(Out()).size(), written);
  std::filesystem::remove(Out());

  // A recording deleted since it was listed: 61217.
  std::vector<RecordingSpan> gone = {{Utf8ToWide(dir_.File("cam/gone.ts")), At(3, 0, 0), 1000}};
  EXPECT_FALSE(ExtractClip(gone, At(3, 0, 5), At(3, 0, 15), Utf8ToWide(Out()), nullptr, result, error));
  EXPECT_EQ(error, FormatStringUtf8(61217, dir_.File("cam/gone.ts").c_str(), SystemErrorText(ENOENT).c_str()));
  EXPECT_FALSE(Exists(Out()));

  // Stopped through the progress callback after the first block.
  uint64_t calls = 0, lastDone = 0, lastTotal = 0;
  auto stopAtOnce = [&](uint64_t done, uint64_t total) {
    ++calls;
    lastDone = done;
    lastTotal = total;
    return false;
  };
  EXPECT_FALSE(ExtractClip(spans, At(3, 0, 0), At(3, 1, 0), Utf8ToWide(Out()), stopAtOnce, result, error));
  EXPECT_EQ(error, FormatStringUtf8(61222));
  EXPECT_EQ(calls, 1u);
  EXPECT_GT(lastTotal, lastDone);
  EXPECT_FALSE(Exists(Out()));

  // Stopped before anything was copied.
  std::atomic<bool> stop{true};
  EXPECT_FALSE(ExtractClip(spans, At(3, 0, 5), At(3, 0, 15), Utf8ToWide(Out()), nullptr, &stop, result, error));
  EXPECT_EQ(error, FormatStringUtf8(61222));
  EXPECT_FALSE(Exists(Out()));
}

TEST_F(ClipExtractorTest, ReportsProgressUpToTheTotal) {
  Record("cam", At(3, 0, 0), 60);
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  ClipResult result;
  std::string error;
  ASSERT_TRUE(Extract("cam", At(3, 0, 0), At(3, 1, 0), result, error, [&](uint64_t done, uint64_t total) {
    calls.emplace_back(done, total);
    return true;
  })) << error;
  ASSERT_GE(calls.size(), 2u);  // more than one 1 MB block
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);
  EXPECT_EQ(calls.back().first, calls.back().second);
  EXPECT_EQ(calls.back().first, result.bytesWritten);
}

// A recording cut short between its measuring and its copy (here while the
// file before it is copied): the clip ends where that recording now ends, and
// the bar still ends at its total.
TEST_F(ClipExtractorTest, ProgressEndsAtTheTotalWhenARecordingWasCutShort) {
  Record("cam", At(3, 0, 0), 150, 60);  // three files: 03:00:00, 03:01:00, 03:02:00
  const std::string last = dir_.File("cam/cam_20260102_030200.ts");
  const uint64_t lastSize = std::filesystem::file_size(last);
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  ClipResult result;
  std::string error;
  ASSERT_TRUE(Extract("cam", At(3, 0, 30), At(3, 2, 20), result, error, [&](uint64_t done, uint64_t total) {
    if (calls.empty()) std::filesystem::resize_file(last, lastSize / 2 / 188 * 188);
    calls.emplace_back(done, total);
    return true;
  })) << error;
  EXPECT_EQ(result.filesUsed, 3);
  ASSERT_GE(calls.size(), 2u);
  for (size_t i = 1; i < calls.size(); ++i) {
    EXPECT_GT(calls[i].first, calls[i - 1].first);
    EXPECT_EQ(calls[i].second, calls[0].second);
  }
  EXPECT_EQ(calls.back().first, calls.back().second);
  EXPECT_LT(result.bytesWritten, calls.back().second);
  EXPECT_EQ(result.bytesWritten, testutil::ReadFile(Out()).size());
}

TEST_F(ClipExtractorTest, CopiesAPesWhoseHeaderCrossesThePacketEndUnchanged) {
  TsMuxer muxer;
  Bytes file;
  Bytes frame(400, 0x22);
  muxer.WriteVideoPes(frame.data(), frame.size(), 126000, 126000, true, file);
  // A video packet starting a PES whose header does not fit: adaptation field
  // of 171 bytes, so the header begins 13 bytes before the end.
  Bytes odd(188, 0xFF);
  odd[0] = 0x47;
  odd[1] = 0x41;
  odd[2] = 0x00;
  odd[3] = 0x35;
  odd[4] = 170;
  odd[5] = 0x00;
  const uint8_t header[] = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0x00, 0x07, 0xD8};
  std::copy(std::begin(header), std::end(header), odd.begin() + 175);
  file.insert(file.end(), odd.begin(), odd.end());
  muxer.WriteVideoPes(frame.data(), frame.size(), 129600, 129600, false, file);
  const std::string path = dir_.File("hand/cam_20260102_030000.ts");
  std::filesystem::create_directories(dir_.File("hand"));
  ASSERT_TRUE(testutil::WriteFile(path, std::string(file.begin(), file.end())));

  // The clip time line starts where the recording's does, so only the
  // continuity counters change.
  std::vector<RecordingSpan> spans = {{Utf8ToWide(path), At(3, 0, 0), file.size()}};
  ClipResult result;
  std::string error;
  ASSERT_TRUE(ExtractClip(spans, At(3, 0, 0), At(3, 0, 1), Utf8ToWide(Out()), nullptr, result, error)) << error;
  const std::string clip = testutil::ReadFile(Out());
  ASSERT_EQ(clip.size(), file.size());
  size_t oddAt = 0;
  for (size_t at = 0; at < file.size(); at += 188) {
    if (std::equal(odd.begin() + 4, odd.end(), file.begin() + at + 4)) oddAt = at;
  }
  ASSERT_GT(oddAt, 0u);
  Bytes copied(clip.begin() + oddAt, clip.begin() + oddAt + 188);
  copied[3] = odd[3];
  EXPECT_EQ(copied, odd);
  EXPECT_TRUE(Scan(Out()).continuityOk);
}

}  // namespace
}  // namespace rtsp
