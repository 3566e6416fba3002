// The whole timing chain of a session's video, driven as the receive loop
// drives it: each picture updates the RTP clock and is queued at its
// arrival, leaves the write queue 1.5 s later (the first one held while a
// backlog still arrives), and is written by the real segment writer, which
// splits the recording at key frames. The files' own time stamps are read
// back.
//
// The main check draws cameras at random: perfect clocks (drifting up to
// 500 ppm) at 1 to 30 fps, sent late at the start, paused and drained,
// jittered, or delayed by a wandering busy machine; each must find every
// step of every file within 0.1 % of its own, no file overlapping another,
// nothing lost, no picture written after it came, and, once it has sent on
// time for 20 s, every picture within 0.3 s of its capture as the
// least-delayed arrivals tell it. Clocks 2 % or 10 % off are placed by
// arrival and must still leave good files. TOLLVANE_PROPERTY_SEEDS sets how
// many seeds run (a failure names its seed and case). A few named cameras,
// captured traces among them, follow as examples; their real pictures must
// decode cleanly.
#include "engine/video_write_times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/rtp_clock.h"
#include "engine/ticks_90k.h"
#include "engine/ts_file_writer.h"
#include "engine/ts_muxer.h"
#include "engine/write_queue.h"
#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/property_seeds.h"
#include "tests/support/sync_override.h"
#include "tests/support/test_media.h"
#include "tests/support/ts_check.h"

namespace rtsp {
namespace {

constexpr int64_t kStartUs = 1700000000000000;  // some wall-clock time
constexpr int64_t kFrameTicks = 3600;           // the named cameras: 25 fps

struct Picture {
  int64_t arrivalUs;
  uint32_t rtp;
  bool keyFrame;
};
using Trace = std::vector<Picture>;

struct Written {
  int64_t pts;
  int64_t dts;
};

struct ChainResult {
  std::vector<Written> written;  // in the order handed to the writer
  uint64_t firstWriteTick = 0;   // when the first picture left the queue
  std::vector<std::string> paths;  // in the order they were opened
  std::vector<std::vector<testutil::TsPesInfo>> files;
  std::string error;
};

// The test stream's pictures, a key frame every 25.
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

// Runs a trace, in arrival order, through the session's chain and its
// writer. realPictures: picture i is the test stream's picture i (looped);
// else an access unit delimiter alone.
ChainResult RunChain(const Trace& trace, const std::string& folder, int segmentSeconds,
                     bool realPictures) {
  // The files are read back from the page cache: syncing each to disk only
  // made the run slow.
  const testutil::SyncOverride noSync(testutil::SkipSync);
  ChainResult result;
  TsFileWriterConfig config;
  config.outputPattern = Utf8ToWide(folder) + L"/cam_%Y%m%d_%H%M%S.ts";
  config.segmentSeconds = segmentSeconds;
  TsFileWriter writer(config);
  writer.SetVideoStreamType(TsMuxer::kStreamTypeH264);
  writer.onFileOpened = [&](const std::wstring& path) { result.paths.push_back(WideToUtf8(path)); };
  RtpClock clock;
  clock.Reset(90000);
  VideoWriteTimes times;
  WriteQueues queues;
  const std::vector<uint8_t> delimiter = {0, 0, 0, 1, 0x09, 0xF0};
  const auto writeDue = [&](uint64_t nowTick, bool force) {
    while (result.error.empty() &&
           queues.NextDue(nowTick, force, times.FirstReady()) == WriteQueues::Due::kVideo) {
      const QueuedFrame entry = queues.Pop(WriteQueues::Due::kVideo);
      if (result.written.empty()) result.firstWriteTick = nowTick;
      const VideoWriteTimes::Times t = times.Release(clock, entry.rtpTime);
      result.written.push_back({t.pts, t.dts});
      writer.WriteVideo(entry.data.data(), entry.data.size(), entry.keyFrame,
                        VideoTime{t.pts, t.dts}, result.error);
    }
  };
  for (size_t i = 0; i < trace.size(); ++i) {
    const Picture& p = trace[i];
    const uint64_t tick = static_cast<uint64_t>(p.arrivalUs / 1000);
    writeDue(tick, false);
    const int64_t ext = clock.Update(p.rtp, p.arrivalUs);
    QueuedFrame frame;
    if (realPictures) {
      const std::vector<testutil::TestAccessUnit>& pictures = TestPictures();
      const testutil::TestAccessUnit& unit = pictures[i % pictures.size()];
      EXPECT_EQ(unit.keyFrame, p.keyFrame) << i;
      frame.data = testutil::JoinAnnexB(unit.nals);
    } else {
      frame.data = delimiter;
    }
    frame.rtpTime = ext;
    frame.extraUs = p.arrivalUs;
    frame.keyFrame = p.keyFrame;
    frame.releaseTick = tick + kWriteDelayMs;
    times.Queue(clock, ext, p.arrivalUs, p.keyFrame);
    queues.PushVideo(std::move(frame));
  }
  // The stream goes on quietly until everything is due, then stops.
  writeDue(static_cast<uint64_t>(trace.back().arrivalUs / 1000) + kWriteDelayMs +
               kLongestFirstHoldMs,
           false);
  writeDue(UINT64_MAX, true);
  std::string closeError;
  if (!writer.Close(closeError) && result.error.empty()) result.error = closeError;
  for (const std::string& path : result.paths) result.files.push_back(testutil::ListPes(path));
  return result;
}

// What every recording must show, whatever the clock: nothing lost, each
// file rising, and each file's first time after the last one's last.
// Returns the index of the first picture of each file, and adds failures.
std::vector<size_t> CheckFiles(const ChainResult& r, size_t pictures, const std::string& what) {
  std::vector<size_t> starts;
  size_t index = 0;
  for (size_t f = 0; f < r.files.size(); ++f) {
    starts.push_back(index);
    const std::vector<testutil::TsPesInfo>& pes = r.files[f];
    if (pes.empty() || index + pes.size() > r.written.size()) {
      ADD_FAILURE() << what << ": file " << f << " holds " << pes.size() << " pictures";
      return starts;
    }
    for (size_t i = 1; i < pes.size(); ++i) {
      if (pes[i].dts <= pes[i - 1].dts) {
        ADD_FAILURE() << what << ": file " << f << " picture " << i << " decoding time "
                      << pes[i].dts << " after " << pes[i - 1].dts;
        return starts;
      }
    }
    if (f > 0 && r.written[index].dts <= r.written[index - 1].dts) {
      ADD_FAILURE() << what << ": file " << f << " begins at " << r.written[index].dts
                    << ", not after the last file's end " << r.written[index - 1].dts;
    }
    index += pes.size();
  }
  EXPECT_EQ(index, pictures) << what << ": pictures written";
  return starts;
}

// --- Cameras drawn at random --------------------------------------------------

struct Camera {
  std::string description;
  Trace trace;
  std::vector<int64_t> captureUs;  // when each picture was taken, by our clock
  std::vector<bool> onTime;        // the camera sent it as it was taken
  int64_t stepTicks = 0;
  int segmentSeconds = 0;
  bool even = true;  // within 0.1 %: placed by the camera's clock
};

Camera DrawCamera(uint32_t seed) {
  std::mt19937_64 random(seed);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  const auto chance = [&](double p) { return uniform(0, 1) < p; };
  Camera c;
  std::ostringstream d;
  static constexpr int64_t kSteps[] = {90000, 18000, 7200, 3600, 3000};  // 1 5 12.5 25 30 fps
  c.stepTicks = kSteps[random() % 5];
  double drift = 0;
  if (chance(0.15)) {
    static constexpr double kBroken[] = {0.02, -0.02, 0.1, -0.1};
    drift = kBroken[random() % 4];
    c.even = false;
  } else {
    static constexpr double kDrifts[] = {0, 100e-6, -100e-6, 500e-6, -500e-6};
    drift = kDrifts[random() % 5];
  }
  c.segmentSeconds = chance(0.5) ? 5 : 3600;
  const double stepUs = static_cast<double>(c.stepTicks) / 0.09 * (1 + drift);
  const int64_t baseUs = static_cast<int64_t>(uniform(5000, 50000));
  const int64_t lateUs = chance(0.5) ? static_cast<int64_t>(uniform(0, 4e6)) : 0;
  // A backlog drains faster than the camera makes pictures.
  const double drainUs = uniform(5000, std::min(60000.0, stepUs / 2));
  std::vector<std::pair<int64_t, int64_t>> pauses;
  for (int n = static_cast<int>(random() % 3); n > 0; --n) {
    const int64_t from = static_cast<int64_t>(uniform(5e6, 55e6));
    pauses.push_back({from, from + static_cast<int64_t>(uniform(0.3e6, 10e6))});
  }
  const int64_t jitterUs = chance(0.4) ? static_cast<int64_t>(uniform(0, 300000)) : 0;
  const bool walk = chance(0.3);
  double walkUs = uniform(0, 300000);
  const uint32_t rtp0 = static_cast<uint32_t>(random());
  const int64_t keyEvery = std::max<int64_t>(1, 90000 / c.stepTicks);
  d << "seed " << seed << ": " << 90000.0 / static_cast<double>(c.stepTicks) << " fps, drift "
    << drift * 1e6 << " ppm, files of " << c.segmentSeconds << " s, delay " << baseUs / 1000
    << " ms, late start " << lateUs / 1000 << " ms, drained " << drainUs / 1000 << " ms apart";
  for (const auto& p : pauses) d << ", pause " << p.first / 1000 << "+" << (p.second - p.first) / 1000 << " ms";
  if (jitterUs > 0) d << ", jitter " << jitterUs / 1000 << " ms";
  if (walk) d << ", wandering delay from " << static_cast<int64_t>(walkUs) / 1000 << " ms";
  d << ", RTP from " << rtp0;
  c.description = d.str();

  const int64_t pictures = static_cast<int64_t>(80e6 / stepUs) + 1;
  int64_t lastSend = INT64_MIN, lastArrival = INT64_MIN;
  for (int64_t i = 0; i < pictures; ++i) {
    const int64_t capture = kStartUs + static_cast<int64_t>(std::llround(static_cast<double>(i) * stepUs));
    int64_t ready = std::max(capture, kStartUs + lateUs);
    for (const auto& p : pauses) {
      if (capture - kStartUs >= p.first && capture - kStartUs < p.second) {
        ready = std::max(ready, kStartUs + p.second);
      }
    }
    const int64_t send = lastSend == INT64_MIN ? ready
                                               : std::max(ready, lastSend + static_cast<int64_t>(drainUs));
    lastSend = send;
    if (walk) walkUs = std::clamp(walkUs + std::normal_distribution<double>(0, 3000)(random), 0.0, 300000.0);
    int64_t arrival = send + baseUs + (walk ? static_cast<int64_t>(walkUs) : 0) +
                      (jitterUs > 0 ? static_cast<int64_t>(uniform(0, static_cast<double>(jitterUs))) : 0);
    // In order, as TCP and the reorder buffer hand pictures on.
    arrival = std::max(arrival, lastArrival + 1);
    lastArrival = arrival;
    c.trace.push_back({arrival, rtp0 + static_cast<uint32_t>(i * c.stepTicks), i % keyEvery == 0});
    c.captureUs.push_back(capture);
    c.onTime.push_back(send == capture);
  }
  return c;
}

void CheckCamera(const Camera& c, const std::string& folder) {
  const ChainResult r = RunChain(c.trace, folder, c.segmentSeconds, false);
  const std::string& what = c.description;
  ASSERT_EQ(r.error, "") << what;
  const size_t n = c.trace.size();
  ASSERT_EQ(r.written.size(), n) << what;
  const std::vector<size_t> starts = CheckFiles(r, n, what);
  // A clock off pace is placed by the camera's clock until its pace shows,
  // then by arrival: its files must still be good, as checked above.
  if (!c.even) return;

  // Steps: each within 0.1 % of the camera's, inside every file.
  int bad = 0;
  for (size_t f = 0; f < starts.size(); ++f) {
    const std::vector<testutil::TsPesInfo>& pes = r.files[f];
    for (size_t i = 1; i < pes.size(); ++i) {
      const int64_t step = pes[i].dts - pes[i - 1].dts;
      if (std::llabs(step - c.stepTicks) > c.stepTicks / 1000 && ++bad <= 3) {
        ADD_FAILURE() << what << ": file " << f << " picture " << i << " (picture "
                      << starts[f] + i << "): step " << step << " for the camera's " << c.stepTicks;
      }
    }
  }
  // No picture is written after it came, but for what the envelope could
  // not know: a delay lower than any of the minute before (a wandering
  // delay that stayed up for longer, drift), or than any seen by the time
  // the first picture was written.
  // Delays as the camera's clock counts (drift included), in ticks.
  int64_t least = INT64_MAX, leastSeen = INT64_MAX, windowed = INT64_MIN;
  std::vector<int64_t> delay(n);
  for (size_t i = 0; i < n; ++i) {
    delay[i] = UsToTicks(c.trace[i].arrivalUs) - static_cast<int64_t>(i) * c.stepTicks;
    least = std::min(least, delay[i]);
    if (static_cast<uint64_t>(c.trace[i].arrivalUs / 1000) < r.firstWriteTick) {
      leastSeen = std::min(leastSeen, delay[i]);
    }
  }
  for (size_t i = 0, j = 0; i < n; ++i) {
    while (c.trace[j].arrivalUs < c.trace[i].arrivalUs - 60000000) ++j;
    if (static_cast<uint64_t>(c.trace[i].arrivalUs / 1000) < r.firstWriteTick) continue;
    windowed = std::max(windowed, *std::min_element(delay.begin() + static_cast<std::ptrdiff_t>(j),
                                                    delay.begin() + static_cast<std::ptrdiff_t>(i) + 1));
  }
  const int64_t unlearnt = std::max(leastSeen, windowed) - least + 1;
  int late = 0, far = 0;
  for (size_t i = 0; i < n; ++i) {
    const int64_t written = r.written[i].dts;
    const int64_t afterArrival = written - UsToTicks(c.trace[i].arrivalUs);
    if (afterArrival > unlearnt && ++late <= 3) {
      ADD_FAILURE() << what << ": picture " << i << " written " << afterArrival
                    << " ticks after it came (allowed " << unlearnt << ")";
    }
  }
  // Once the camera has sent on time for 20 s, every picture (a later
  // backlog's too) lies within 0.3 s of its capture plus the least delay.
  int64_t leastUs = INT64_MAX;
  for (size_t i = 0; i < n; ++i) leastUs = std::min(leastUs, c.trace[i].arrivalUs - c.captureUs[i]);
  size_t from = n;
  int64_t since = -1;
  for (size_t i = 0; i < n && from == n; ++i) {
    if (!c.onTime[i]) {
      since = -1;
    } else if (since < 0) {
      since = c.captureUs[i];
    } else if (c.captureUs[i] - since >= 20000000) {
      from = i;
    }
  }
  for (size_t i = from; i < n; ++i) {
    const int64_t off = r.written[i].dts - UsToTicks(c.captureUs[i] + leastUs);
    if (std::llabs(off) > 3 * kTicksPerSecond / 10 && ++far <= 3) {
      ADD_FAILURE() << what << ": picture " << i << " written " << off
                    << " ticks from its capture plus the least delay";
    }
  }
}

TEST(VideoWriteTimesProperty, RandomCamerasKeepTheirStepsAndTheirTime) {
  const testutil::PropertySeeds seeds = testutil::ReadPropertySeeds();
  // Seeds that once failed, beside the first ones: the seconds of a drain
  // after a long pause, spread by jitter, judged an even clock off pace.
  std::vector<uint32_t> drawn;
  if (!seeds.replay) drawn = {1163, 3400, 6841};
  for (uint64_t s = seeds.first; s < seeds.first + seeds.count; ++s) drawn.push_back(static_cast<uint32_t>(s));
  int failedSeeds = 0;
  for (size_t k = 0; k < drawn.size() && failedSeeds < 5; ++k) {
    const Camera c = DrawCamera(drawn[k]);
    testutil::TempDir dir;
    const int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    CheckCamera(c, dir.path());
    // Each failing seed says so; a few are enough to look at.
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before) {
      ++failedSeeds;
    }
  }
}

// --- Named cameras ------------------------------------------------------------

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
// of picture i), in decoding order; a key frame every 25 pictures.
Trace Generate(int64_t pictures, const std::function<uint32_t(int64_t)>& rtp,
               const std::function<int64_t(int64_t)>& delayUs = [](int64_t) { return 0; }) {
  Trace trace;
  int64_t last = 0;
  for (int64_t i = 0; i < pictures; ++i) {
    const int64_t arrival = std::max(kStartUs + i * 40000 + 20000 + delayUs(i), last + 1);
    last = arrival;
    trace.push_back({arrival, rtp(i), i % 25 == 0});
  }
  return trace;
}

uint32_t Steady(int64_t i) { return static_cast<uint32_t>(1000000 + i * kFrameTicks); }

// Pictures sent out of order: the presentation slot of the i-th picture
// sent, x264's two B-frames: I0 P3 B1 B2 P6 B4 B5...
int64_t X264Slot(int64_t i) {
  if (i == 0) return 0;
  const int64_t group = (i - 1) / 3, k = (i - 1) % 3;
  return k == 0 ? 3 * group + 3 : 3 * group + k;
}

enum class Clock {
  kEven,     // every written step is the camera's own
  kStepped,  // the same but where the camera's clock steps
  kBroken,   // placed by arrival: files rise and stay near the arrivals
};

struct NamedCase {
  std::string name;
  std::function<Trace()> trace;
  Clock clock;
  bool realPictures = true;  // the test stream has no B-frames
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

class NamedCameras : public ::testing::TestWithParam<NamedCase> {};

TEST_P(NamedCameras, KeepTheirStepsOrRiseNearTheirArrivals) {
  const NamedCase& c = GetParam();
  const Trace trace = c.trace();
  testutil::TempDir dir;
  const ChainResult r = RunChain(trace, dir.path(), 2, c.realPictures);
  ASSERT_EQ(r.error, "");
  ASSERT_GE(r.files.size(), 3u) << "the recording is split";
  const std::vector<size_t> starts = CheckFiles(r, trace.size(), c.name);
  for (size_t f = 0; f < starts.size(); ++f) {
    SCOPED_TRACE("file " + std::to_string(f));
    const std::vector<testutil::TsPesInfo>& pes = r.files[f];
    int off = 0;
    for (size_t i = 1; i < pes.size(); ++i) {
      const size_t k = starts[f] + i;
      const int64_t dtsStep = pes[i].dts - pes[i - 1].dts;
      const int64_t cameraStep = static_cast<int32_t>(trace[k].rtp - trace[k - 1].rtp);
      const bool steps = c.clock == Clock::kStepped && cameraStep != kFrameTicks;
      if (c.clock != Clock::kBroken && !steps &&
          std::llabs(dtsStep - kFrameTicks) > kFrameTicks / 1000 && ++off <= 5) {
        ADD_FAILURE() << "picture " << i << ": decoding step " << dtsStep << " for the camera's "
                      << kFrameTicks;
      }
    }
    EXPECT_EQ(off, 0);
    if (c.realPictures) {
      int exitCode = -1;
      EXPECT_EQ(testutil::FfmpegDecodeErrors(r.paths[f], &exitCode), "");
      EXPECT_EQ(exitCode, 0);
    }
  }
  if (c.clock == Clock::kBroken) {
    for (size_t i = 0; i < trace.size(); ++i) {
      ASSERT_LE(std::llabs(r.written[i].dts - UsToTicks(trace[i].arrivalUs)), 3 * kTicksPerSecond)
          << i;
    }
  } else {
    // Never after its arrival: the least-delayed pictures came on time.
    for (size_t i = 0; i < trace.size(); ++i) {
      ASSERT_LE(r.written[i].dts, UsToTicks(trace[i].arrivalUs) + 1) << i;
    }
  }
}

std::vector<NamedCase> NamedCases() {
  const auto trace = [](const char* name) { return [=] { return LoadTrace(name); }; };
  constexpr uint32_t kTwoHours = 7200u * 90000u;
  return {
      // Encoders falling behind from their first second, captured from
      // real cameras, all with perfect clocks.
      {"h265_720p_paused_from_start_a", trace("h265_720p_paused_from_start_a.txt"), Clock::kEven},
      {"h264_backlog_30ms_per_frame", trace("h264_backlog_30ms_per_frame.txt"), Clock::kEven},
      // Late by up to 2.8 s and 0.1-0.6 s apart at first, then about 100
      // pictures 0-20 ms apart, then live.
      {"h264_late_start_then_burst", trace("h264_late_start_then_burst.txt"), Clock::kEven},
      // Held up 8 s, then sent at once: written at their capture.
      {"stalled_8_s",
       [] { return Generate(500, Steady, [](int64_t i) { return i >= 150 && i < 350 ? (350 - i) * 40000 : 0; }); },
       Clock::kEven},
      {"x264_b_frames",
       [] {
         Trace t = Generate(361, [](int64_t i) { return Steady(X264Slot(i)); });
         for (size_t i = 0; i < t.size(); ++i) t[i].keyFrame = X264Slot(static_cast<int64_t>(i)) % 24 == 0;
         return t;
       },
       Clock::kEven, false},
      {"steps_back_500_ms",
       [] { return Generate(400, [](int64_t i) { return Steady(i) - (i >= 150 ? 45000u : 0u); }); },
       Clock::kStepped},
      {"jumps_forward_2h",
       [] { return Generate(400, [](int64_t i) { return Steady(i) + (i >= 150 ? kTwoHours : 0u); }); },
       Clock::kStepped},
      {"jumps_back_2h",
       [] { return Generate(400, [](int64_t i) { return Steady(i) - (i >= 150 ? kTwoHours : 0u); }); },
       Clock::kStepped},
      {"clock_10_percent_slow",
       [] { return Generate(400, [](int64_t i) { return static_cast<uint32_t>(1000000 + i * 3240); }); },
       Clock::kBroken},
      {"clock_stalled", [] { return Generate(400, [](int64_t) { return 777u; }); }, Clock::kBroken},
  };
}

INSTANTIATE_TEST_SUITE_P(Cameras, NamedCameras, ::testing::ValuesIn(NamedCases()),
                         [](const ::testing::TestParamInfo<NamedCase>& info) {
                           return info.param.name;
                         });

// The first picture waits in the queue for what the arrivals leave open,
// and no longer: a camera on time whose first second rules out a clock some
// percent off is written 1.5 s after it came (each camera's queue would
// otherwise hold some ten seconds of its stream); a clock 10 % off waits
// for the verdict and is then placed by arrival from its first picture, so
// no file plays at the camera's wrong pace.
TEST(VideoWriteTimesFirstPicture, WaitsOnlyWhileItsPlaceIsOpen) {
  struct Case {
    const char* name;
    uint32_t cameraStep;
    uint64_t earliestMs;  // after the first arrival
    uint64_t latestMs;
  };
  const Case cases[] = {
      {"on time", kFrameTicks, kWriteDelayMs, kWriteDelayMs + 40},
      {"10 % fast", 3960, 9000, kWriteDelayMs + kLongestFirstHoldMs},
      {"10 % slow", 3240, 9000, kWriteDelayMs + kLongestFirstHoldMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Trace trace = Generate(500, [&c](int64_t i) { return static_cast<uint32_t>(1000000 + i * c.cameraStep); });
    testutil::TempDir dir;
    const ChainResult r = RunChain(trace, dir.path(), 2, false);
    ASSERT_EQ(r.error, "");
    CheckFiles(r, trace.size(), c.name);
    const uint64_t waited = r.firstWriteTick - static_cast<uint64_t>(trace[0].arrivalUs / 1000);
    EXPECT_GE(waited, c.earliestMs);
    EXPECT_LE(waited, c.latestMs);
    // Every step is the arrivals' 40 ms (the camera's own, on time).
    int off = 0;
    for (size_t i = 1; i < r.written.size(); ++i) {
      const int64_t step = r.written[i].dts - r.written[i - 1].dts;
      if (std::llabs(step - kFrameTicks) > kFrameTicks / 100 && ++off <= 3) {
        ADD_FAILURE() << "picture " << i << ": step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace rtsp
