// The whole timing chain of a session's video, driven as the receive loop
// drives it: each picture updates the RTP clock and is queued at its
// arrival, leaves the write queue 1.5 s later with the clock as it is then,
// and is written by the real segment writer, which splits the recording at
// key frames. The files' own time stamps are read back. Cameras are captured
// traces (tests/fixtures/camera-traces) or generated ones; a camera whose
// clock advances evenly must find every step of every file equal to its own
// step, with no allowance; a broken clock is placed by arrival, and its files
// still rise and stay near the time the pictures came. The pictures are real
// H.264 ones, so ffmpeg, counting in frames, passes each of them on and must
// find every file clean.
#include "engine/video_write_times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/rtp_clock.h"
#include "engine/ts_file_writer.h"
#include "engine/ts_muxer.h"
#include "engine/write_queue.h"
#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/test_media.h"
#include "tests/support/ts_check.h"

namespace rtsp {
namespace {

constexpr int64_t kStartUs = 1700000000000000;  // some wall-clock time
constexpr int64_t kFrameUs = 40000;              // 25 fps
constexpr int64_t kFrameTicks = 3600;
constexpr int kSegmentSeconds = 2;

struct Picture {
  int64_t arrivalUs;
  uint32_t rtp;
  bool keyFrame;
};
using Trace = std::vector<Picture>;

// One line per picture, "arrival_us rtp_time"; a key frame each second.
Trace LoadTrace(const std::string& name) {
  std::ifstream in(std::string(TOLLVANE_SOURCE_DIR) + "/tests/fixtures/camera-traces/" + name);
  Trace trace;
  int64_t arrival = 0, rtp = 0;
  while (in >> arrival >> rtp) {
    trace.push_back({arrival, static_cast<uint32_t>(rtp), trace.size() % 25 == 0});
  }
  return trace;
}

// A camera sending its pictures 40 ms apart (20 ms on the way, plus delayUs
// of picture i), in decoding order; a key frame every keyEvery pictures.
Trace Generate(int64_t pictures, const std::function<uint32_t(int64_t)>& rtp,
               const std::function<int64_t(int64_t)>& delayUs = [](int64_t) { return 0; },
               int64_t keyEvery = 25) {
  Trace trace;
  int64_t last = 0;
  for (int64_t i = 0; i < pictures; ++i) {
    // In order, as TCP and the reorder buffer hand pictures on.
    const int64_t arrival = std::max(kStartUs + i * kFrameUs + 20000 + delayUs(i), last + 1);
    last = arrival;
    trace.push_back({arrival, rtp(i), i % keyEvery == 0});
  }
  return trace;
}

uint32_t Steady(int64_t i) { return static_cast<uint32_t>(1000000 + i * kFrameTicks); }

// Pictures sent out of order: the presentation slot of the i-th picture
// sent, by groups of one reference picture and the B-frames before it.
// x264's two B-frames: I0 P3 B1 B2 P6 B4 B5...; x265's pyramid of three:
// I0 P4 B2 b1 b3 P8 B6 b5 b7...
int64_t X264Slot(int64_t i) {
  if (i == 0) return 0;
  const int64_t group = (i - 1) / 3, k = (i - 1) % 3;
  return k == 0 ? 3 * group + 3 : 3 * group + k;
}
int64_t X265Slot(int64_t i) {
  if (i == 0) return 0;
  const int64_t group = (i - 1) / 4, k = (i - 1) % 4;
  static constexpr int64_t kOrder[] = {4, 2, 1, 3};
  return 4 * group + kOrder[k];
}
Trace BFrames(int64_t (*slot)(int64_t),
              const std::function<int64_t(int64_t)>& delayUs = [](int64_t) { return 0; }) {
  // The reference pictures of every 24th slot are key frames (24 is a
  // whole number of both groups); the trace ends with a whole group of
  // either.
  Trace trace = Generate(361, [slot](int64_t i) { return Steady(slot(i)); }, delayUs);
  for (size_t i = 0; i < trace.size(); ++i) {
    trace[i].keyFrame = slot(static_cast<int64_t>(i)) % 24 == 0;
  }
  return trace;
}

// An encoder whose first second comes 1.25 s late at its usual pace, and
// then catches up in a burst, 5 ms apart: the least-delayed pictures are
// known when the first picture is written, the clock's mapping learns them
// only at its next update.
int64_t LateFirstSecondUs(int64_t i) {
  return i < 27 ? 1250000 : std::max<int64_t>(0, 1250000 - (i - 27) * (kFrameUs - 5000));
}

// An encoder 400 ms behind for its first 6 s, longer than the first
// picture is held, at its usual pace, so the offset is taken from late
// pictures; then it catches up in a burst, 5 ms apart. (A move inside a file
// of more than 500 ms back would be joined on by the writer, unseen.)
int64_t LateFirstSixSecondsUs(int64_t i) {
  return i < 150 ? 400000 : std::max<int64_t>(0, 400000 - (i - 150) * (kFrameUs - 5000));
}

std::vector<int64_t> Jitter(size_t n, int64_t mostUs, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int64_t> v(n);
  for (auto& j : v) j = static_cast<int64_t>(random() % static_cast<uint64_t>(mostUs));
  return v;
}

enum class Clock {
  kEven,     // every written step is the camera's own
  kStepped,  // the same except where the camera's clock steps: files rise there
  kBroken,   // placed by arrival: files rise and stay near the arrivals
};

struct ChainCase {
  std::string name;
  std::function<Trace()> trace;
  Clock clock;
  // The test stream has no B-frames: a trace sent out of order is written
  // with pictures that decode to nothing (its steps are checked exactly).
  bool realPictures = true;
  // Its offset is taken from late pictures and must move later on.
  bool offsetMoves = false;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

struct WrittenPicture {
  uint32_t rtp;
  int64_t arrivalUs;
  int64_t presentUs;
};

struct ChainResult {
  std::vector<WrittenPicture> written;  // in the order handed to the writer
  std::vector<std::string> paths;
  std::vector<std::vector<testutil::TsPesInfo>> files;
  std::string error;
};

// The test stream's pictures, a key frame every 25 as in the traces.
const std::vector<testutil::TestAccessUnit>& TestPictures() {
  static const std::vector<testutil::TestAccessUnit> units = [] {
    testutil::EncodeSpec spec;
    spec.seconds = 4;
    testutil::Bytes stream;
    std::string error;
    EXPECT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
    return testutil::SplitAccessUnits(testutil::TestCodec::H264, stream);
  }();
  return units;
}

// Runs a trace through the session's chain and its writer. realPictures:
// picture i is the test stream's picture i (looped); else an access unit
// delimiter alone.
ChainResult RunChain(const Trace& trace, const std::string& folder, bool realPictures) {
  ChainResult result;
  TsFileWriterConfig config;
  config.outputPattern = Utf8ToWide(folder) + L"/cam_%Y%m%d_%H%M%S.ts";
  config.segmentSeconds = kSegmentSeconds;
  TsFileWriter writer(config);
  writer.SetVideoStreamType(TsMuxer::kStreamTypeH264);
  RtpClock clock;
  clock.Reset(90000);
  VideoWriteTimes times;
  WriteQueues queues;
  const std::vector<uint8_t> delimiter = {0, 0, 0, 1, 0x09, 0xF0};
  const std::vector<testutil::TestAccessUnit>& pictures = TestPictures();
  const auto writeDue = [&](uint64_t nowTick, bool force) {
    for (;;) {
      if (queues.NextDue(nowTick, force, times.PaceJudged()) != WriteQueues::Due::kVideo) return;
      const QueuedFrame entry = queues.Pop(WriteQueues::Due::kVideo);
      const VideoWriteTimes::Times t = times.Release(
          clock, entry.rtpTime, entry.queuedUs, entry.extraUs, [&](const VideoWriteTimes::Times& w) {
            return entry.keyFrame && writer.KeyFrameOpensFile(w.presentUs, w.decodeUs);
          });
      result.written.push_back(
          {static_cast<uint32_t>(entry.rtpTime), entry.extraUs, t.presentUs});
      if (!writer.WriteVideo(entry.data.data(), entry.data.size(), entry.keyFrame, t.presentUs,
                             t.decodeUs, result.error, t.newFile)) {
        return;
      }
    }
  };
  for (size_t i = 0; i < trace.size(); ++i) {
    const Picture& p = trace[i];
    const uint64_t tick = static_cast<uint64_t>(p.arrivalUs / 1000);
    writeDue(tick, false);
    const int64_t ext = clock.Update(p.rtp, p.arrivalUs);
    QueuedFrame frame;
    if (realPictures) {
      const testutil::TestAccessUnit& unit = pictures[i % pictures.size()];
      EXPECT_EQ(unit.keyFrame, p.keyFrame) << i;
      frame.data = testutil::JoinAnnexB(unit.nals);
    } else {
      frame.data = delimiter;
    }
    frame.rtpTime = ext;
    frame.extraUs = p.arrivalUs;
    frame.queuedUs = clock.ToUs(ext, 0);
    frame.keyFrame = p.keyFrame;
    frame.releaseTick = tick + kWriteDelayMs;
    times.Queue(clock, ext, p.arrivalUs, p.keyFrame);
    queues.PushVideo(std::move(frame));
  }
  writeDue(UINT64_MAX, true);
  if (!writer.Close(result.error) || !result.error.empty()) return result;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    result.paths.push_back(e.path());
  }
  std::sort(result.paths.begin(), result.paths.end());
  for (const std::string& path : result.paths) result.files.push_back(testutil::ListPes(path));
  return result;
}

class TimingChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(TimingChain, EvenClocksKeepTheirStepsBrokenOnesRise) {
  const ChainCase& c = GetParam();
  const Trace trace = c.trace();
  ASSERT_GT(trace.size(), 200u);
  testutil::TempDir dir;
  ASSERT_FALSE(TestPictures().empty());
  const ChainResult r = RunChain(trace, dir.path(), c.realPictures);
  ASSERT_EQ(r.error, "");
  ASSERT_GE(r.files.size(), 3u) << "the recording is split";
  // The written picture that opens each file; those before the first key
  // frame are in none.
  size_t index = 0;
  while (!trace[index].keyFrame) ++index;
  for (size_t f = 0; f < r.files.size(); ++f) {
    SCOPED_TRACE("file " + std::to_string(f));
    const std::vector<testutil::TsPesInfo>& pes = r.files[f];
    ASSERT_FALSE(pes.empty());
    ASSERT_LE(index + pes.size(), r.written.size());
    int off = 0;
    for (size_t i = 0; i < pes.size(); ++i) {
      const WrittenPicture& w = r.written[index + i];
      EXPECT_LE(std::llabs(w.presentUs - w.arrivalUs), VideoTimeline::kMaxOffsetUs) << i;
      EXPECT_LE(pes[i].dts, pes[i].pts) << i;
      if (i == 0) continue;
      const int64_t dtsStep = pes[i].dts - pes[i - 1].dts;
      const int64_t ptsStep = pes[i].pts - pes[i - 1].pts;
      const int64_t cameraStep = static_cast<int32_t>(w.rtp - r.written[index + i - 1].rtp);
      const bool cameraSteps = c.clock == Clock::kStepped && cameraStep != kFrameTicks;
      if (c.clock != Clock::kBroken && !cameraSteps) {
        if ((dtsStep != kFrameTicks || ptsStep != cameraStep) && ++off <= 5) {
          ADD_FAILURE() << "picture " << i << ": decoding step " << dtsStep
                        << ", presentation step " << ptsStep << " for the camera's "
                        << cameraStep;
        }
      } else if (dtsStep < kFrameTicks && ++off <= 5) {
        // Placed by arrival: never closer than the pictures came.
        ADD_FAILURE() << "picture " << i << ": decoding step " << dtsStep;
      }
    }
    EXPECT_EQ(off, 0);
    index += pes.size();
    // ffmpeg hands frames on at the frame rate it guesses: a step shorter
    // than that can give two frames one slot ("non monotonically increasing
    // dts to muxer").
    if (c.realPictures) {
      int exitCode = -1;
      EXPECT_EQ(testutil::FfmpegDecodeErrors(r.paths[f], &exitCode), "");
      EXPECT_EQ(exitCode, 0);
    }
  }
  EXPECT_EQ(index, r.written.size());
  if (c.offsetMoves) {
    // The offset taken from the late pictures moved (where a file opened,
    // as every step inside the files is the camera's): the last ones lie
    // within the correction band of their arrivals.
    EXPECT_LE(std::llabs(r.written.back().presentUs - r.written.back().arrivalUs),
              VideoTimeline::kCorrectionBandUs);
  }
}

std::vector<ChainCase> Cases() {
  const auto trace = [](const char* name) { return [=] { return LoadTrace(name); }; };
  const auto at = [](std::vector<int64_t> v) {
    return [v](int64_t i) { return v[static_cast<size_t>(i)]; };
  };
  constexpr uint32_t kTwoHours = 7200u * 90000u;
  return {
      // Encoders falling behind from their first second (paused six times
      // from 0.6 s), captured from real cameras, all with perfect clocks.
      {"h265_720p_paused_from_start_a", trace("h265_720p_paused_from_start_a.txt"), Clock::kEven},
      {"h265_720p_paused_from_start_b", trace("h265_720p_paused_from_start_b.txt"), Clock::kEven},
      {"h264_320p_paused_from_start", trace("h264_320p_paused_from_start.txt"), Clock::kEven},
      {"h264_backlog_12ms_per_frame", trace("h264_backlog_12ms_per_frame.txt"), Clock::kEven},
      {"h264_backlog_8ms_per_frame", trace("h264_backlog_8ms_per_frame.txt"), Clock::kEven},
      // Late by up to 2.8 s and 0.1-0.6 s apart at first, then about 100
      // pictures 0-20 ms apart, then live.
      {"h264_late_start_then_burst", trace("h264_late_start_then_burst.txt"), Clock::kEven},
      // Backlogs cleared one picture per 30 ms: runs of only 6-7 close
      // pictures while the lateness grows for seconds.
      {"h264_backlog_30ms_per_frame", trace("h264_backlog_30ms_per_frame.txt"), Clock::kEven},
      {"steady", [] { return Generate(400, Steady); }, Clock::kEven},
      {"network_delay_drops_25_ms",
       [] { return Generate(400, Steady, [](int64_t i) { return i < 150 ? 25000 : 0; }); },
       Clock::kEven},
      {"jitter_100_ms", [=] { return Generate(400, Steady, at(Jitter(400, 100000, 7))); },
       Clock::kEven},
      {"rtp_time_wraps",
       [=] {
         return Generate(
             400, [](int64_t i) { return static_cast<uint32_t>(0xFFFFFFFFu - 3600u * 150u + i * 3600); },
             at(Jitter(400, 30000, 5)));
       },
       Clock::kEven},
      // A camera without B-frames whose clock steps back once, as after a
      // correction, and runs on evenly.
      {"steps_back_60_ms",
       [] { return Generate(400, [](int64_t i) { return Steady(i) - (i >= 150 ? 5400u : 0u); }); },
       Clock::kStepped},
      {"steps_back_500_ms",
       [] { return Generate(400, [](int64_t i) { return Steady(i) - (i >= 150 ? 45000u : 0u); }); },
       Clock::kStepped},
      {"x264_b_frames", [] { return BFrames(X264Slot); }, Clock::kEven, false},
      {"x265_b_frames", [] { return BFrames(X265Slot); }, Clock::kEven, false},
      {"late_first_second", [] { return Generate(400, Steady, LateFirstSecondUs); }, Clock::kEven},
      {"late_first_six_seconds", [] { return Generate(400, Steady, LateFirstSixSecondsUs); },
       Clock::kEven, true, true},
      {"x264_b_frames_late_first_second", [] { return BFrames(X264Slot, LateFirstSecondUs); },
       Clock::kEven, false},
      {"jumps_forward_2h",
       [] { return Generate(400, [](int64_t i) { return Steady(i) + (i >= 150 ? kTwoHours : 0u); }); },
       Clock::kBroken},
      {"jumps_back_2h",
       [] { return Generate(400, [](int64_t i) { return Steady(i) - (i >= 150 ? kTwoHours : 0u); }); },
       Clock::kBroken},
      {"clock_10_percent_fast",
       [] { return Generate(400, [](int64_t i) { return static_cast<uint32_t>(1000000 + i * 3960); }); },
       Clock::kBroken},
      {"clock_10_percent_slow",
       [] { return Generate(400, [](int64_t i) { return static_cast<uint32_t>(1000000 + i * 3240); }); },
       Clock::kBroken},
      {"clock_stalled", [] { return Generate(400, [](int64_t) { return 777u; }); }, Clock::kBroken},
      // Placed by arrival through jitter: pictures that come early are
      // placed behind their arrivals, not drawn closer.
      {"clock_stalled_jitter_30_ms",
       [=] { return Generate(400, [](int64_t) { return 777u; }, at(Jitter(400, 30000, 3))); },
       Clock::kBroken},
      {"clock_10_percent_slow_jitter_30_ms",
       [=] {
         return Generate(400, [](int64_t i) { return static_cast<uint32_t>(1000000 + i * 3240); },
                         at(Jitter(400, 30000, 9)));
       },
       Clock::kBroken},
      // Held up ever longer for a second, then sent on at once: the held-up
      // pictures are not followed to where the ones after them come earlier.
      {"clock_stalled_backlog_then_burst",
       [] {
         return Generate(400, [](int64_t) { return 777u; },
                         [](int64_t i) { return i >= 150 && i < 175 ? (i - 150) * 20000 : 0; });
       },
       Clock::kBroken},
  };
}

INSTANTIATE_TEST_SUITE_P(Cameras, TimingChain, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace rtsp
