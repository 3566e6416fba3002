#include "engine/video_timeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/rtp_clock.h"
#include "tests/support/paused_encoder.h"

namespace rtsp {
namespace {

constexpr int64_t kStartUs = 1700000000000000;  // some wall-clock time
constexpr int64_t kFrameUs = 40000;              // 25 fps
constexpr int64_t kQueueUs = 1500000;            // the session's write delay

struct Camera {
  std::string name;
  int clockRate = 90000;
  // RTP timestamp of frame i (90 kHz frames 3600 apart when well behaved).
  std::function<uint32_t(int64_t i)> rtp;
  // Network delay of frame i on top of 20 ms.
  std::function<int64_t(int64_t i)> delayUs = [](int64_t) { return 0; };
  // A clock that keeps its rate: never placed by arrival, its spacing
  // written exactly within a file; a perfect one's also where a file opens.
  bool clockKept = false;
  bool perfect = false;
};

struct Written {
  int64_t timeUs;
  int64_t arrivalUs;
  int64_t cameraUs;
};

// Runs frames through the clock and the timeline as the session does: the
// clock is updated at arrival, the frame's time is taken when it leaves the
// queue 1.5 s later, with the clock as it is then. Every kFramesPerFile-th
// frame opens a file.
constexpr size_t kFramesPerFile = 75;
std::vector<Written> Simulate(const Camera& camera, int64_t frames, VideoTimeline& timeline) {
  RtpClock clock;
  clock.Reset(camera.clockRate);
  struct Queued {
    int64_t ext, queuedUs, arrivalUs;
  };
  std::deque<Queued> queue;
  std::vector<Written> out;
  auto release = [&](int64_t nowUs) {
    while (!queue.empty() && queue.front().arrivalUs + kQueueUs <= nowUs) {
      const Queued q = queue.front();
      queue.pop_front();
      const int64_t camera = RtpTicksToUs(q.ext, clock.clockRate);
      const bool opens = out.size() % kFramesPerFile == 0;
      out.push_back({timeline.Place(camera, clock.ToUs(q.ext, 0), q.queuedUs, q.arrivalUs,
                                    [opens](int64_t) { return opens; }),
                     q.arrivalUs, camera});
    }
  };
  int64_t lastArrival = 0;
  for (int64_t i = 0; i < frames; ++i) {
    // Frames keep their order on the way, as TCP and the reorder buffer do.
    int64_t arrival = kStartUs + i * kFrameUs + 20000 + camera.delayUs(i);
    arrival = std::max(arrival, lastArrival + 1);
    lastArrival = arrival;
    release(arrival);
    const int64_t ext = clock.Update(camera.rtp(i), arrival);
    timeline.Observe(RtpTicksToUs(ext, clock.clockRate), arrival);
    queue.push_back({ext, clock.ToUs(ext, 0), arrival});
  }
  release(INT64_MAX);
  return out;
}

uint32_t Steady(int64_t i) { return static_cast<uint32_t>(1000000 + i * 3600); }

// An encoder paused now and then (six times from frame 100, again from frame
// 500) on a perfect clock.
std::vector<int64_t> PausedEncoderDelays(int64_t frames, int64_t catchUpUs) {
  return testutil::PausedEncoderDelays(frames, kFrameUs, catchUpUs, {100, 500});
}

TEST(VideoTimelineTest, MisbehavingClocksStayNearArrivalAndPlayEvenly) {
  std::mt19937 random(7);
  std::vector<uint32_t> garbage(2000);
  for (auto& g : garbage) g = random();
  std::vector<int64_t> jitter(2000);
  for (auto& j : jitter) j = static_cast<int64_t>(random() % 100000);
  const std::vector<int64_t> paused = PausedEncoderDelays(2000, 3000);
  const std::vector<int64_t> pausedBusy = PausedEncoderDelays(2000, 25000);
  auto at = [](const std::vector<int64_t>& v) {
    return [&v](int64_t i) { return v[static_cast<size_t>(i)]; };
  };
  // A steady clock, 100 ms of jitter, a drop of the delay and a wrap of the
  // RTP time are rows of the timing chain's table (video_write_times_test),
  // which checks every written step in the files.
  const std::vector<Camera> cameras = {
      // Late frames neither make a perfect clock look off pace nor move
      // the frames written by it.
      {"bursts_after_late_key_frames", 90000, Steady,
       [](int64_t i) { return i % 25 < 5 ? (5 - i % 25) * 30000 : 0; }, true, true},
      {"stalls_of_600_ms_every_10_s", 90000, Steady,
       [](int64_t i) {
         const int64_t k = i % 250 - 100;
         return k >= 0 && k < 15 ? (15 - k) * kFrameUs : 0;
       },
       true, true},
      {"encoder_paused_now_and_then", 90000, Steady, at(paused), true, true},
      // The first frames come in a burst (an encoder slow to start on a busy
      // machine): their early arrivals move the clock's mapping only after
      // the first frames were queued.
      {"first_600_ms_in_a_burst", 90000, Steady,
       [](int64_t i) { return i < 15 ? (15 - i) * kFrameUs + i * 3000 : 0; }, true, true},
      {"first_2_s_in_a_burst", 90000, Steady,
       [](int64_t i) { return i < 50 ? (50 - i) * kFrameUs + i * 3000 : 0; }, true, true},
      {"encoder_paused_on_a_busy_machine", 90000, Steady, at(pausedBusy), true, true},
      {"network_delay_rises_25_ms_once", 90000, Steady,
       [](int64_t i) { return i < 300 ? 0 : 25000; }, true, true},
      // Within the tolerated pace: the camera's time is kept.
      {"clock_0_5_percent_fast", 90000,
       [](int64_t i) { return static_cast<uint32_t>(1000000 + i * 3618); },
       [&](int64_t i) { return jitter[i] / 4; }, true},
      {"clock_0_5_percent_slow", 90000,
       [](int64_t i) { return static_cast<uint32_t>(1000000 + i * 3582); },
       [&](int64_t i) { return jitter[i] / 4; }, true},
      {"jump_forward_2h", 90000,
       [](int64_t i) { return Steady(i) + (i >= 300 ? 648000000u : 0u); }},
      {"jump_back_2h", 90000,
       [](int64_t i) { return Steady(i) - (i >= 300 ? 648000000u : 0u); }},
      {"step_back_2_9_s", 90000,
       [](int64_t i) { return Steady(i) - (i >= 300 ? 261000u : 0u); }},
      {"wraps_every_2_s", 90000, [](int64_t i) { return Steady(i % 50); }},
      {"wraps_every_5_s", 90000, [](int64_t i) { return Steady(i % 125); }},
      {"constant_timestamp", 90000, [](int64_t) { return 1234u; }},
      {"clock_10_percent_fast", 90000,
       [](int64_t i) { return static_cast<uint32_t>(1000000 + i * 3960); }},
      {"clock_10_percent_slow", 90000,
       [](int64_t i) { return static_cast<uint32_t>(1000000 + i * 3240); }},
      {"clock_2_percent_slow", 90000,
       [](int64_t i) { return static_cast<uint32_t>(1000000 + i * 3528); }},
      {"clock_rate_1_in_sdp", 1, Steady},
      {"garbage_for_4_s", 90000,
       [&](int64_t i) { return i >= 300 && i < 400 ? garbage[i] : Steady(i); }},
  };
  for (const Camera& camera : cameras) {
    SCOPED_TRACE(camera.name);
    VideoTimeline timeline;
    const std::vector<Written> written = Simulate(camera, 750, timeline);  // 30 s
    ASSERT_EQ(written.size(), 750u);
    int close = 0;
    for (size_t i = 0; i < written.size(); ++i) {
      const Written& w = written[i];
      ASSERT_LE(std::llabs(w.timeUs - w.arrivalUs), VideoTimeline::kMaxOffsetUs) << i;
      if (i == 0) continue;
      const int64_t step = w.timeUs - written[i - 1].timeUs;
      // A correction of the offset opens a file, which may go back.
      if (i % kFramesPerFile == 0 && camera.clockKept) continue;
      ASSERT_GT(step, 0) << i;
      // Never packed together: at most a quarter of the frame spacing less
      // a little for the mean to settle.
      close += step < 9000 ? 1 : 0;
    }
    EXPECT_LE(close, 3);
    // Every 3 s file lasts as long as its 75 frames, within a frame (and so
    // does any 3 s of one placed by arrival).
    int64_t worst = 0;
    size_t worstFirst = 0;
    for (size_t first = 0; first + 75 <= written.size(); ++first) {
      if (camera.clockKept && first % kFramesPerFile != 0) continue;
      const int64_t fileUs = written[first + 74].timeUs - written[first].timeUs + kFrameUs;
      if (std::llabs(fileUs - 75 * kFrameUs) > worst) {
        worst = std::llabs(fileUs - 75 * kFrameUs);
        worstFirst = first;
      }
    }
    EXPECT_LE(worst, kFrameUs) << "frames from " << worstFirst;
    // The files last as long as the frames took to come (a perfect clock's
    // as long as it says, checked step by step below).
    const int64_t span = written.back().timeUs - written.front().timeUs;
    const int64_t arrivalSpan = written.back().arrivalUs - written.front().arrivalUs;
    if (!camera.perfect) {
      EXPECT_LE(std::llabs(span - arrivalSpan), 250000) << span << " vs " << arrivalSpan;
    }
    if (camera.clockKept) {
      EXPECT_EQ(timeline.arrivalPlaced(), 0u);
      int offSpacing = 0;
      for (size_t i = 1; i < written.size(); ++i) {
        const int64_t step = written[i].timeUs - written[i - 1].timeUs;
        const int64_t cameraStep = written[i].cameraUs - written[i - 1].cameraUs;
        if (step != cameraStep && (camera.perfect || i % kFramesPerFile != 0)) {
          if (++offSpacing <= 3) ADD_FAILURE() << i << ": " << step << " for " << cameraStep;
        }
      }
      EXPECT_EQ(offSpacing, 0);
    }
  }
}

// A clock running 10 % fast or slow stays within the mapping's bounds (its
// anchor follows), but its frames drift against their arrival: placed by
// arrival once its pace is known (its first second is written by its own
// clock), each within a few frames of when it came.
TEST(VideoTimelineTest, ClockOffPaceIsPlacedByArrival) {
  std::mt19937 random(3);
  std::vector<int64_t> jitter(1000);
  for (auto& j : jitter) j = static_cast<int64_t>(random() % 30000);
  for (const uint32_t ticksPerFrame : {3960u, 3240u}) {
    SCOPED_TRACE(ticksPerFrame);
    VideoTimeline timeline;
    const Camera camera{"off_pace", 90000,
                        [=](int64_t i) { return static_cast<uint32_t>(1000000 + i * ticksPerFrame); },
                        [&](int64_t i) { return jitter[i]; }};
    const std::vector<Written> written = Simulate(camera, 1000, timeline);
    for (size_t i = 0; i < written.size(); ++i) {
      ASSERT_LE(std::llabs(written[i].timeUs - written[i].arrivalUs), 4 * kFrameUs) << i;
    }
    EXPECT_GE(timeline.arrivalPlaced(), written.size() - 25);
  }
}

// A camera's jump re-anchors the clock while frames are queued: those keep
// the time they had when queued, the later ones go on evenly, and only the
// frame at the jump is placed by arrival.
TEST(VideoTimelineTest, FramesQueuedBeforeAJumpKeepTheirTime) {
  VideoTimeline timeline;
  const Camera camera{"jump", 90000,
                      [](int64_t i) { return Steady(i) + (i >= 100 ? 648000000u : 0u); }};
  const std::vector<Written> written = Simulate(camera, 200, timeline);
  for (size_t i = 1; i < written.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(written[i].timeUs - written[i - 1].timeUs), 40000.0, 1000.0)
        << i;
  }
  EXPECT_LE(timeline.arrivalPlaced(), 1u);
}

// Every picture of the first 3 s comes 400 ms late (an encoder slow to
// start), so the offset taken from them is too late; the pictures after come
// that much earlier than their written time. The offset moves towards them,
// by the camera's clock and whole where a file opens: none is placed by
// arrival, every step within a file is the camera's, and the written times
// come back to the arrivals.
TEST(VideoTimelineTest, PicturesEarlierThanTheOffsetMoveItWhereAFileOpens) {
  VideoTimeline timeline;
  const Camera camera{"late_start", 90000, Steady, [](int64_t i) { return i < 75 ? 400000 : 0; }};
  const std::vector<Written> written = Simulate(camera, 1500, timeline);
  EXPECT_EQ(timeline.arrivalPlaced(), 0u);
  int moves = 0;
  for (size_t i = 1; i < written.size(); ++i) {
    const int64_t step = written[i].timeUs - written[i - 1].timeUs;
    if (i % kFramesPerFile != 0) {
      ASSERT_EQ(step, kFrameUs) << i;
    } else if (step != kFrameUs) {
      ++moves;
      EXPECT_LT(step, kFrameUs - VideoTimeline::kCorrectionBandUs) << i;
    }
  }
  EXPECT_EQ(moves, 1);
  EXPECT_LE(std::llabs(written.back().timeUs - written.back().arrivalUs),
            VideoTimeline::kCorrectionBandUs / 4);
}

// Our own wall clock stepping back an hour is followed at once (the writer
// joins the file on), not crept towards at a quarter of the frame rate.
TEST(VideoTimelineTest, WallClockStepBackIsFollowed) {
  VideoTimeline timeline;
  int64_t t = 0;
  for (int i = 0; i < 50; ++i) {
    const int64_t arrival = kStartUs + i * kFrameUs;
    t = timeline.Place(i * kFrameUs, arrival - 20000, arrival - 20000, arrival);
  }
  const int64_t back = kStartUs - 3600000000LL;
  EXPECT_EQ(timeline.Place(50 * kFrameUs, back, back, back + 20000), back);
  EXPECT_EQ(timeline.Place(51 * kFrameUs, back + kFrameUs, back + kFrameUs, back + kFrameUs + 20000),
            back + kFrameUs);
  EXPECT_GT(t, back);
}

}  // namespace
}  // namespace rtsp
