// The whole timing chain of a session's video, driven as the receive loop
// drives it: each picture updates the RTP clock and is queued at its
// arrival, leaves the write queue 1.5 s later, and is written by the real
// segment writer, which splits the recording at key frames. The files' own
// time stamps are read back.
//
// The main check draws cameras at random: clocks drifting up to 500 ppm and
// clocks 2 % or 10 % off, at 1 to 30 fps, sent late at the start, paused and
// drained, jittered, or delayed by a wandering busy machine; each must find
// every step of every file within 0.1 % of its own times the rate the chain
// applied, no step below half the camera's spacing, no file overlapping
// another and nothing lost; a clock within 500 ppm must write no picture
// after it came (but for what the least delay could not show yet) and,
// once it has sent on time for 20 s, every picture within 0.3 s of its
// capture as the least-delayed arrivals tell it; a clock some percent off
// every picture within 1.5 s of it. TOLLVANE_PROPERTY_SEEDS sets how many
// seeds run (a failure names its seed and case). A few named cameras,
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
  std::vector<double> rates;     // the rate applied to each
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
           queues.NextDue(nowTick, force) == WriteQueues::Due::kVideo) {
      const QueuedFrame entry = queues.Pop(WriteQueues::Due::kVideo);
      if (result.written.empty()) result.firstWriteTick = nowTick;
      const VideoWriteTimes::Times t = times.Release(clock, entry.rtpTime);
      result.written.push_back({t.pts, t.dts});
      result.rates.push_back(times.rate());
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
  writeDue(static_cast<uint64_t>(trace.back().arrivalUs / 1000) + kWriteDelayMs, false);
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
  double drift = 0;
  bool even = true;  // within 500 ppm: the offset follows it without a rate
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
    c.even = false;  // found in some ten seconds and written at its rate
  } else {
    static constexpr double kDrifts[] = {0, 100e-6, -100e-6, 500e-6, -500e-6};
    drift = kDrifts[random() % 5];
  }
  c.segmentSeconds = chance(0.5) ? 5 : 3600;
  c.drift = drift;
  const double stepUs = static_cast<double>(c.stepTicks) / 0.09 * (1 + drift);
  const int64_t baseUs = static_cast<int64_t>(uniform(5000, 50000));
  const int64_t lateUs = chance(0.5) ? static_cast<int64_t>(uniform(0, 4e6)) : 0;
  // A backlog drains faster than the camera makes pictures.
  const double drainUs = uniform(5000, std::min(60000.0, stepUs / 2));
  std::vector<std::pair<int64_t, int64_t>> pauses;
  for (int n = static_cast<int>(random() % 3); n > 0; --n) {
    // (A clock some percent off first shows its rate: pauses after 20 s.)
    const int64_t from = static_cast<int64_t>(uniform(c.even ? 5e6 : 20e6, 55e6));
    pauses.push_back({from, from + static_cast<int64_t>(uniform(0.3e6, 10e6))});
  }
  int64_t jitterUs = chance(0.4) ? static_cast<int64_t>(uniform(0, 300000)) : 0;
  bool walk = chance(0.3);
  if (!c.even && c.stepTicks == 90000) {
    // A picture a second scattered by more than 0.2 s shows a clock some
    // percent off only after 10-15 s (a limit of the model).
    jitterUs = std::min<int64_t>(jitterUs, 200000);
    walk = false;
  }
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

  // Steps: each within 0.1 % of the camera's times the rate applied to it,
  // inside every file and from file to file, and none below half the
  // camera's spacing.
  int bad = 0;
  for (size_t i = 1; i < n; ++i) {
    const int64_t step = r.written[i].dts - r.written[i - 1].dts;
    const double expected = static_cast<double>(c.stepTicks) * r.rates[i];
    if ((std::fabs(static_cast<double>(step) - expected) > expected / 1000 + 1 ||
         static_cast<double>(step) < static_cast<double>(c.stepTicks) * (1 + c.drift) / 2) &&
        ++bad <= 3) {
      ADD_FAILURE() << what << ": picture " << i << ": step " << step << " for the camera's "
                    << c.stepTicks << " x rate " << r.rates[i];
    }
  }
  if (!c.even) {
    // Within 1.5 s of its capture plus the least delay, while its rate shows
    // and is brought in (and what a late start's backlog hid at the first
    // picture).
    int64_t leastUs = INT64_MAX, seenUs = INT64_MAX;
    for (size_t i = 0; i < n; ++i) {
      leastUs = std::min(leastUs, c.trace[i].arrivalUs - c.captureUs[i]);
      if (static_cast<uint64_t>(c.trace[i].arrivalUs / 1000) < r.firstWriteTick) {
        seenUs = std::min(seenUs, c.trace[i].arrivalUs - c.captureUs[i]);
      }
    }
    int far = 0;
    for (size_t i = 0; i < n; ++i) {
      const int64_t off = r.written[i].dts - UsToTicks(c.captureUs[i] + leastUs);
      if (std::llabs(off) > 3 * kTicksPerSecond / 2 + UsToTicks(seenUs - leastUs) && ++far <= 3) {
        ADD_FAILURE() << what << ": picture " << i << " written " << off
                      << " ticks from its capture plus the least delay";
      }
    }
    return;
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
  // backlog's too) lies within 0.3 s of its capture plus the least delay,
  // but for what a backlog still arriving when the first picture was
  // written hid, drawn in at 0.1 % of a step a picture since.
  int64_t leastUs = INT64_MAX;
  for (size_t i = 0; i < n; ++i) leastUs = std::min(leastUs, c.trace[i].arrivalUs - c.captureUs[i]);
  const int64_t hidden = std::max<int64_t>(0, leastSeen - (UsToTicks(leastUs) - 1));
  const int64_t firstUs = static_cast<int64_t>(r.firstWriteTick) * 1000;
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
    const int64_t drawnIn = UsToTicks(c.trace[i].arrivalUs - firstUs) / 1000;
    if (std::llabs(off) > 3 * kTicksPerSecond / 10 + std::max<int64_t>(0, hidden - drawnIn) && ++far <= 3) {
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
  kOff,      // some percent off: every step the camera's times the rate applied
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
      const double expected = c.clock == Clock::kOff ? static_cast<double>(cameraStep) * r.rates[k] : kFrameTicks;
      if (c.clock != Clock::kBroken && !steps &&
          std::fabs(static_cast<double>(dtsStep) - expected) > expected / 1000 + 1 && ++off <= 5) {
        ADD_FAILURE() << "picture " << i << ": decoding step " << dtsStep << " for the camera's "
                      << expected;
      }
    }
    EXPECT_EQ(off, 0);
    if (c.realPictures) {
      // A clock off is written at its own pace until its rate shows (some
      // ten seconds): a player counting frames at the stream's 25 fps finds
      // them closer than that; read at the file's own time base.
      int exitCode = -1;
      EXPECT_EQ(testutil::FfmpegDecodeErrors(r.paths[f], &exitCode, c.clock == Clock::kOff), "");
      EXPECT_EQ(exitCode, 0);
    }
  }
  if (c.clock == Clock::kBroken || c.clock == Clock::kOff) {
    // Near the arrivals (a clock off: within 1.5 s while its rate shows).
    const int64_t most = c.clock == Clock::kOff ? 3 * kTicksPerSecond / 2 : 3 * kTicksPerSecond;
    for (size_t i = 0; i < trace.size(); ++i) {
      ASSERT_LE(std::llabs(r.written[i].dts - UsToTicks(trace[i].arrivalUs)), most) << i;
    }
  } else {
    // Never after its arrival: the least-delayed pictures came on time; but
    // for a backlog still arriving when the first picture was written, what
    // it hid drawn in at 0.1 % of a step a picture.
    int64_t least = INT64_MAX, leastSeen = INT64_MAX;
    for (size_t i = 0; i < trace.size(); ++i) {
      const int64_t delay = UsToTicks(trace[i].arrivalUs) - static_cast<int64_t>(trace[i].rtp);
      least = std::min(least, delay);
      if (static_cast<uint64_t>(trace[i].arrivalUs / 1000) < r.firstWriteTick) leastSeen = std::min(leastSeen, delay);
    }
    const int64_t firstUs = static_cast<int64_t>(r.firstWriteTick) * 1000;
    for (size_t i = 0; i < trace.size(); ++i) {
      const int64_t drawnIn = UsToTicks(trace[i].arrivalUs - firstUs) / 1000;
      ASSERT_LE(r.written[i].dts, UsToTicks(trace[i].arrivalUs) + 1 + std::max<int64_t>(0, leastSeen - least - drawnIn)) << i;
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
       Clock::kOff},
      {"clock_stalled", [] { return Generate(400, [](int64_t) { return 777u; }); }, Clock::kBroken},
  };
}

INSTANTIATE_TEST_SUITE_P(Cameras, NamedCameras, ::testing::ValuesIn(NamedCases()),
                         [](const ::testing::TestParamInfo<NamedCase>& info) {
                           return info.param.name;
                         });

// Every camera's first picture leaves the queue after its 1.5 s, whatever
// its clock: no wait for what the clock turns out to be, which is applied
// from then on (a clock 10 % off is written at its own pace until its rate
// shows, then brought to it over a few seconds, never packing pictures).
TEST(VideoWriteTimesFirstPicture, LeavesAfterTheHoldWhateverTheClock) {
  struct Case {
    const char* name;
    uint32_t cameraStep;
  };
  const Case cases[] = {{"on time", kFrameTicks}, {"10 % fast", 3960}, {"10 % slow", 3240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Trace trace = Generate(500, [&c](int64_t i) { return static_cast<uint32_t>(1000000 + i * c.cameraStep); });
    testutil::TempDir dir;
    const ChainResult r = RunChain(trace, dir.path(), 2, false);
    ASSERT_EQ(r.error, "");
    CheckFiles(r, trace.size(), c.name);
    const uint64_t waited = r.firstWriteTick - static_cast<uint64_t>(trace[0].arrivalUs / 1000);
    EXPECT_GE(waited, kWriteDelayMs);
    EXPECT_LE(waited, kWriteDelayMs + 40);
    // Every step the camera's times the rate applied, within 0.1 %; at the
    // end the arrivals' 40 ms.
    int off = 0;
    for (size_t i = 1; i < r.written.size(); ++i) {
      const int64_t step = r.written[i].dts - r.written[i - 1].dts;
      const double expected = static_cast<double>(c.cameraStep) * r.rates[i];
      if (std::fabs(static_cast<double>(step) - expected) > expected / 1000 + 1 && ++off <= 3) {
        ADD_FAILURE() << "picture " << i << ": step " << step << " for " << expected;
      }
    }
    const int64_t last = r.written.back().dts - r.written[r.written.size() - 2].dts;
    EXPECT_NEAR(static_cast<double>(last), kFrameTicks, kFrameTicks / 500.0);
  }
}

// Sound tied to the video's clock by sender reports is written on the
// same time line: at a clock 10 % off, a second of the camera's time later
// is 1.1 s of ours later, as its pictures are written.
TEST(VideoWriteTimesSound, TiedByTheCamerasClockTakesItsRate) {
  RtpClock clock;
  clock.Reset(90000);
  VideoWriteTimes times;
  // 40 ms apart by our clock, 3240 ticks (36 ms) apart by the camera's.
  const Trace trace = Generate(1000, [](int64_t i) { return static_cast<uint32_t>(1000000 + i * 3240); });
  std::vector<int64_t> ext;
  size_t placed = 0;
  for (const Picture& p : trace) {
    ext.push_back(clock.Update(p.rtp, p.arrivalUs));
    times.Queue(clock, ext.back(), p.arrivalUs, p.keyFrame);
    while (trace[placed].arrivalUs + 1500000 <= p.arrivalUs) times.Release(clock, ext[placed++]);
  }
  ASSERT_NEAR(times.rate(), 40.0 / 36.0, 0.001) << "the rate has shown";
  int64_t now = 0, later = 0;
  ASSERT_TRUE(times.WrittenUsAt(clock, ext[placed - 1], 0, now));
  ASSERT_TRUE(times.WrittenUsAt(clock, ext[placed - 1], 1000000, later));
  EXPECT_NEAR(static_cast<double>(later - now), 1000000.0 * 40 / 36, 2000.0);
}

}  // namespace
}  // namespace rtsp
