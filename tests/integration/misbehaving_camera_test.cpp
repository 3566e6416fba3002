// Cameras that break the rules, scripted in the test: RTP clocks that jump,
// wrap, stall, step back, race or crawl, an absurd clock rate, garbage timestamps,
// network jitter, intra refresh without key frames, no start point at all,
// fragments that never end, sequence numbers all over the place, junk
// between interleaved frames and a bloated description. Each case records
// for a few seconds and checks the files against the wall clock (each named
// near the arrival of the key frame that opened it, each lasting as long as
// its frames), that every file decodes (also at the frame rate ffmpeg
// guesses), and the session's status, counters and log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/media_sink_hub.h"
#include "engine/rtsp_session.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/process.h"
#include "tests/support/scripted_camera.h"
#include "tests/support/session_runner.h"
#include "tests/support/test_media.h"
#include "tests/support/ts_check.h"
#include "tests/support/utc_clock.h"

namespace rtsp {
namespace {

using testutil::ScriptedCamera;

constexpr int kFps = 25;
constexpr int64_t kFrameUs = 1000000 / kFps;
constexpr int kRecordMs = 7000;
constexpr int kPacedRecordMs = 24000;
constexpr int kRateShowsMs = 14000;
constexpr int kTimeoutMs = 3000;

enum class Outcome {
  kRecords,       // files that play, named and timed by the wall clock
  kTimesOut,      // no whole frame ever comes: the session ends after the time-out
  kNoStartPoint,  // frames but nothing a file can start at: a warning, no file
};

struct Misbehaviour {
  std::string name;
  bool tcp = false;
  std::function<void(ScriptedCamera&)> setUp;
  Outcome outcome = Outcome::kRecords;
  bool intraRefresh = false;  // x264 intra refresh without its one IDR picture
  std::function<void(const SessionStats& live)> checkStats;
  // A clock some percent off is written at its own pace until its rate
  // shows (about 8 s) and is brought in (4 s): it is recorded past that,
  // and its files from then on are held to the frames' own pace.
  int recordMs = kRecordMs;
  int rateShowsMs = 0;
  // Placed by arrival: frames not evenly spaced, which ffmpeg's guessed
  // constant frame rate cannot hold (two may round to one slot), are
  // handed on at the file's own time base.
  bool byArrival = false;
};

void PrintTo(const Misbehaviour& m, std::ostream* os) { *os << m.name; }

uint32_t Steady(int64_t frame) { return 1000000u + static_cast<uint32_t>(frame * 3600); }

std::vector<Misbehaviour> Cases() {
  constexpr uint32_t kTwoHours = 7200u * 90000u;
  return {
      {"rtp_jumps_forward_2h", true,
       [](ScriptedCamera& c) {
         c.media.videoRtpTime = [=](int64_t f, uint32_t t) { return f >= 75 ? t + kTwoHours : t; };
       }},
      {"rtp_jumps_back_2h", false,
       [](ScriptedCamera& c) {
         c.media.videoRtpTime = [=](int64_t f, uint32_t t) { return f >= 75 ? t - kTwoHours : t; };
       }},
      {"rtp_wraps_every_2_s", true,
       [](ScriptedCamera& c) {
         c.media.videoRtpTime = [](int64_t f, uint32_t) { return Steady(f % 50); };
       },
       Outcome::kRecords, false, nullptr, kRecordMs, 0, true},
      {"sdp_clock_rate_1", false,
       [](ScriptedCamera& c) {
         c.editSdp = [](const std::string& sdp) {
           return std::regex_replace(sdp, std::regex("H264/90000"), "H264/1");
         };
       },
       Outcome::kRecords, false, nullptr, kRecordMs, 0, true},
      {"garbage_timestamps_for_2_s", false,
       [](ScriptedCamera& c) {
         auto random = std::make_shared<std::mt19937>(11);
         c.media.videoRtpTime = [random](int64_t f, uint32_t t) {
           return f >= 50 && f < 100 ? static_cast<uint32_t>((*random)()) : t;
         };
       },
       Outcome::kRecords, false, nullptr, kRecordMs, 0, true},
      {"constant_timestamp", true,
       [](ScriptedCamera& c) { c.media.videoRtpTime = [](int64_t, uint32_t) { return 777u; }; },
       Outcome::kRecords, false, nullptr, kRecordMs, 0, true},
      {"clock_10_percent_fast", false,
       [](ScriptedCamera& c) {
         c.media.videoRtpTime = [](int64_t f, uint32_t) {
           return 1000000u + static_cast<uint32_t>(f * 3960);
         };
       },
       Outcome::kRecords, false, nullptr, kPacedRecordMs, kRateShowsMs},
      {"clock_10_percent_slow", true,
       [](ScriptedCamera& c) {
         c.media.videoRtpTime = [](int64_t f, uint32_t) {
           return 1000000u + static_cast<uint32_t>(f * 3240);
         };
       },
       Outcome::kRecords, false, nullptr, kPacedRecordMs, kRateShowsMs},
      {"steps_back_2_9_s", true,
       [](ScriptedCamera& c) {
         c.media.videoRtpTime = [](int64_t f, uint32_t t) { return f >= 75 ? t - 261000u : t; };
       }},
      // Steps back once, as after a clock correction, and runs on evenly: no
      // picture comes to fill the gap, so these are no B-frames.
      {"steps_back_60_ms", false,
       [](ScriptedCamera& c) {
         c.media.videoRtpTime = [](int64_t f, uint32_t t) { return f >= 75 ? t - 5400u : t; };
       }},
      {"steps_back_500_ms", true,
       [](ScriptedCamera& c) {
         c.media.videoRtpTime = [](int64_t f, uint32_t t) { return f >= 75 ? t - 45000u : t; };
       }},
      {"network_jitter_100_ms", false, [](ScriptedCamera& c) { c.media.videoJitterMs = 100; }},
      {"intra_refresh_without_key_frames", true, [](ScriptedCamera&) {}, Outcome::kRecords, true},
      {"no_point_to_start_at", false,
       [](ScriptedCamera& c) {
         std::vector<testutil::TestAccessUnit>& units = c.media.units;
         units.erase(std::remove_if(units.begin(), units.end(),
                                    [](const testutil::TestAccessUnit& u) { return u.keyFrame; }),
                     units.end());
       },
       Outcome::kNoStartPoint},
      {"fragments_never_end", true, [](ScriptedCamera& c) { c.media.fragmentsNeverEnd = true; },
       Outcome::kTimesOut},
      {"random_sequence_numbers", false,
       [](ScriptedCamera& c) {
         auto random = std::make_shared<std::mt19937>(5);
         c.media.videoSequence = [random](uint16_t) { return static_cast<uint16_t>((*random)()); };
       },
       Outcome::kTimesOut, false,
       // Every packet thrown away is counted: about 30 a second for the 3 s
       // time-out (none of them follows another, so none is used).
       [](const SessionStats& live) { EXPECT_GT(live.lostPackets, 50); }},
      // Capital letters first, no line end: taken for a message head, it
      // swallowed the stream until the head limit ended the session.
      {"junk_between_interleaved_frames", true,
       [](ScriptedCamera& c) { c.media.junkAfterFrames = std::string("JUNK\x01\x02", 6); }},
      {"sdp_of_10000_sections_and_a_huge_pps", true,
       [](ScriptedCamera& c) {
         // Parameter sets only in the description, the real ones followed by
         // a bogus 300 kB PPS that would replace the real one (the whole
         // description stays under the 1 MiB a reply body may have).
         std::string sets;
         for (const testutil::Bytes& nal : c.media.units.front().nals) {
           const int type = nal[0] & 0x1F;
           if (type == 7 || type == 8) sets += Base64Encode(nal.data(), nal.size()) + ",";
         }
         for (testutil::TestAccessUnit& unit : c.media.units) {
           std::erase_if(unit.nals, [](const testutil::Bytes& nal) {
             return (nal[0] & 0x1F) == 7 || (nal[0] & 0x1F) == 8;
           });
         }
         std::string bogus(400000, 'A');
         bogus[0] = 'a';  // a first byte of 0x68: a PPS
         sets += bogus;
         c.editSdp = [sets](const std::string& sdp) {
           std::string out = std::regex_replace(sdp, std::regex("sprop-parameter-sets=[^\r]*"),
                                                "sprop-parameter-sets=" + sets);
           for (int i = 0; i < 10000; ++i) {
             out += "m=text 0 RTP/AVP 9" + std::to_string(i % 10) + "\r\n";
           }
           return out;
         };
       },
       Outcome::kRecords, false,
       // The bogus set is not put in front of every key frame.
       [](const SessionStats& live) { EXPECT_LT(live.fileBytes, 1500000); }},
  };
}

const std::vector<testutil::TestAccessUnit>& Units(bool intraRefresh) {
  static std::vector<testutil::TestAccessUnit> plain, refresh;
  std::vector<testutil::TestAccessUnit>& units = intraRefresh ? refresh : plain;
  if (units.empty()) {
    testutil::EncodeSpec spec;
    spec.seconds = 12;  // longer than a run, so intra refresh is never looped
    spec.intraRefresh = intraRefresh;
    testutil::Bytes stream;
    std::string error;
    EXPECT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
    units = testutil::SplitAccessUnits(testutil::TestCodec::H264, stream);
    if (intraRefresh && !units.empty()) units.erase(units.begin());  // its only IDR
  }
  return units;
}

// "cam_YYYYmmdd_HHMMSS[_n].ts" read as UTC (the tests' local time).
int64_t NameTimeUs(const std::string& path) {
  static const std::regex name(R"(cam_(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})(_\d+)?\.ts$)");
  std::smatch m;
  if (!std::regex_search(path, m, name)) return -1;
  auto n = [&](int i) { return std::stoi(m[i].str()); };
  return testutil::UtcUs(n(1), n(2), n(3), n(4), n(5), n(6));
}

class MisbehavingCamera : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(MisbehavingCamera, RecordsByTheWallClockOrSaysWhy) {
  const Misbehaviour& m = GetParam();
  testutil::UseUtcLocalTime();
  ScriptedCamera camera;
  camera.describeAudio = false;
  camera.media.audio = false;
  camera.media.senderReports = false;
  camera.media.fps = kFps;
  camera.media.units = Units(m.intraRefresh);
  ASSERT_FALSE(camera.media.units.empty());
  m.setUp(camera);
  ASSERT_TRUE(camera.Start());

  testutil::TempDir dir;
  auto hub = std::make_shared<MediaSinkHub>();
  auto sink = std::make_shared<testutil::CollectingSink>();
  hub->AddSink(sink);
  SessionOptions options;
  options.url = camera.Url("/live");
  options.useTcp = m.tcp;
  options.timeoutMs = kTimeoutMs;
  options.hub = hub;
  options.outputPattern = Utf8ToWide(dir.path()) + L"/cam_%Y%m%d_%H%M%S.ts";
  options.segmentSeconds = 3;
  options.splitOnClock = false;
  testutil::SessionRunner run(options);
  run.Start();

  SessionStats live;
  if (m.outcome == Outcome::kTimesOut) {
    ASSERT_TRUE(run.WaitDone(kTimeoutMs + 10000)) << run.logs.All();
    EXPECT_FALSE(run.result());
    EXPECT_EQ(run.error(), FormatStringUtf8(61059, kTimeoutMs));
    // Now and then a packet's random number lands in order and makes a
    // damaged picture; far too few to count as video.
    EXPECT_LT(sink->videoCount(), 10u);
    const std::vector<SessionStats> all = run.stats();
    for (const SessionStats& s : all) {
      if (s.connected) live = s;
    }
    EXPECT_TRUE(live.connected) << "the session streamed before it gave up";
  } else {
    // Recorded for the row's worth of frames; a camera that is slow to
    // describe itself (10,000 sections) is given the time it takes.
    EXPECT_TRUE(run.WaitForStats(
        [&m](const SessionStats& s) { return s.accessUnits >= m.recordMs * kFps / 1000; },
        60000))
        << run.logs.All();
    live = run.lastStats();
    run.StopAndJoin();
    EXPECT_TRUE(live.connected);
    EXPECT_GT(live.accessUnits, 100);
  }
  if (m.checkStats) m.checkStats(live);

  // Camera text never makes a long log line.
  for (const testutil::LogLines::Line& line : run.logs.lines()) {
    EXPECT_LT(line.text.size(), 2048u) << line.text.substr(0, 200);
  }

  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());

  if (m.outcome == Outcome::kNoStartPoint) {
    const std::string warning = FormatStringUtf8(61223, 5);
    EXPECT_EQ(live.warning, warning);
    EXPECT_EQ(run.logs.Count(warning, static_cast<int>(LogLevel::Warn)), 1) << run.logs.All();
    EXPECT_TRUE(files.empty());
    return;
  }
  if (m.outcome == Outcome::kTimesOut) {
    EXPECT_TRUE(files.empty());
    return;
  }
  EXPECT_EQ(live.warning, "");

  // The wall-clock arrival of every frame a file could start at.
  const auto steadyNow = std::chrono::steady_clock::now();
  const int64_t wallNow = NowUs();
  std::vector<int64_t> startArrivals;
  for (const testutil::CollectingSink::Video& v : sink->video()) {
    if (!v.keyFrame) continue;
    startArrivals.push_back(
        wallNow -
        std::chrono::duration_cast<std::chrono::microseconds>(steadyNow - v.received).count());
  }
  ASSERT_FALSE(startArrivals.empty());

  ASSERT_GE(files.size(), 2u) << run.logs.All();
  const int64_t firstNamed = NameTimeUs(files.front());
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    // Files of a clock off before its rate is in: at the camera's own pace.
    const bool ownPace = NameTimeUs(path) < firstNamed + m.rateShowsMs * int64_t{1000};
    // Named within a few seconds of when its first frame came (the name
    // holds whole seconds): its capture, or its arrival where it is placed
    // by arrival.
    constexpr int64_t kNearArrivalUs = 3000000;
    const int64_t named = NameTimeUs(path);
    ASSERT_GE(named, 0);
    const bool nearAStart = std::any_of(startArrivals.begin(), startArrivals.end(), [&](int64_t a) {
      return named >= a - kNearArrivalUs - 1000000 && named <= a + kNearArrivalUs;
    });
    EXPECT_TRUE(nearAStart) << "named " << named << ", first start point came at "
                            << startArrivals.front();

    // Decoded as a player counting in frames takes them: frames placed by
    // arrival are not evenly spaced, and no step shorter than the usual one
    // may give two frames one slot (the spacing is checked below too).
    const testutil::TsCheckResult result = testutil::CheckTs(path, ownPace || m.byArrival);
    testutil::TsExpectation expected;
    expected.videoCodec = "h264";
    EXPECT_TRUE(testutil::TsFileMatches(result, path, expected));
    const testutil::TsStreamSummary* video = result.Stream("video");
    ASSERT_NE(video, nullptr);
    // The stop may cut a file right after its first frame.
    if (video->pts.size() < 2 && path == files.back()) continue;
    ASSERT_GE(video->pts.size(), 2u);
    if (!m.intraRefresh) {
      EXPECT_EQ(video->decodedFrames, video->packets);
    }
    // Lasts as long as its frames: within two frames of frames x 40 ms.
    const int64_t spanUs = (video->pts.back() - video->pts.front()) * 100 / 9 + kFrameUs;
    const int64_t contentUs = static_cast<int64_t>(video->pts.size()) * kFrameUs;
    if (!ownPace) {
      EXPECT_LE(std::llabs(spanUs - contentUs), 2 * kFrameUs + 20000)
          << "lasts " << spanUs << " us for " << video->pts.size() << " frames";
    }
    // Never packed one tick apart.
    int64_t closest = INT64_MAX;
    for (size_t i = 1; i < video->pts.size(); ++i) {
      closest = std::min(closest, video->pts[i] - video->pts[i - 1]);
    }
    EXPECT_GE(closest, 900) << "frames 10 ms apart or closer";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MisbehavingCamera, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Misbehaviour>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace rtsp
