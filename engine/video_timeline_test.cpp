// The picture-time model alone, driven as the session drives it: each
// picture observed as it arrives, placed 1.5 s later, in order. No files, so
// a day of a camera runs in about a second.
//
// Cameras are drawn at random: 1 to 120 fps, clocks from on time to 10 %
// off, on a network whose least delay steps up and down, senders that stall
// and drain their backlog (some slowly, at 80-95 % of the step), start late,
// lose pictures, and step their clock; a busy machine that reads in bursts,
// wanders and jitters. Each must keep, at every picture:
// - written times rising, no step below half the camera's spacing;
// - every step within 0.1 % of the camera's step times the rate applied
//   (the usual step across a step of the camera's clock);
// - every picture within 1.5 s of its capture plus the least delay of the
//   minute before it as known when it is written (1.5 s after it came: a
//   late start's backlog is known for what it is by then), and within 0.3 s
//   once settled (30 minutes after the
//   start and after each change of the least delay, the time the offset
//   takes to follow it at 0.1 % of a step; a minute for a clock within
//   0.05 % whose delay does not change);
// - a rate of exactly 1 for a clock on time, whatever the network does;
// - after 30 minutes, a rate within 0.1 % of the camera's (the offset's
//   0.1 % of a step follows the rest);
// - a clock 0.1 % off or more found (a rate off at least half as far, the
//   same way) within 2 x 0.6 s / drift + 10 s, where nothing delays the
//   sender before: 22 s for 10 %, 130 s for 1 %, 13.5 minutes for 0.15 %
//   (on a quiet network about half that).
// TOLLVANE_PROPERTY_SEEDS sets how many seeds run (a sample of hour-long
// cameras by default), TOLLVANE_PROPERTY_FULL=1 makes them day-long, and
// TOLLVANE_PROPERTY_SEED replays one. Named cameras follow: the cases that
// once went wrong, a clock that does not run and our own clock stepping.
#include "engine/video_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/property_seeds.h"

namespace rtsp {
namespace {

constexpr int64_t kStartUs = 1700000000000000;  // some wall-clock time
constexpr int64_t kHoldUs = 1500000;            // the write queue's hold
constexpr int64_t kMinuteUs = 60000000;

// --- A camera and its network -------------------------------------------------

struct DelayStep {
  int64_t atUs;  // since the start
  int64_t byUs;
};
struct Stall {
  int64_t atUs;
  int64_t lengthUs;
  double drainUs;  // the backlog's spacing
};
struct ClockStep {
  int64_t atUs;
  int64_t byTicks;
};

struct Camera {
  std::string description;
  int64_t stepTicks = 3600;
  double drift = 0;  // real time per camera time, less 1
  int64_t durationUs = 0;
  int64_t floorUs = 20000;  // the least delay at the start
  int64_t lateUs = 0;       // the sender starts this late
  double lateDrainUs = 10000;
  std::vector<DelayStep> steps;
  std::vector<Stall> stalls;
  std::vector<ClockStep> clock;
  bool wander = false;
  double wanderUs = 0;  // where it starts
  int64_t jitterUs = 0;
  int64_t readEveryUs = 0;  // a busy machine reads its sockets about this often
  double lossChance = 0;
  // Once settled, every picture within this of its capture plus the least
  // delay: 0.3 s, or where nothing scatters the arrivals, 20 ms.
  int64_t settledMostTicks = 27000;
  int64_t lossBurstAtUs = -1;
  int lossBurst = 0;
  uint32_t seed = 0;

  double realStepUs() const { return static_cast<double>(stepTicks) / 0.09 * (1 + drift); }
};

// The least delay in effect at t (µs since the start).
int64_t FloorAt(const Camera& c, int64_t t) {
  int64_t floor = c.floorUs;
  for (const DelayStep& s : c.steps) {
    if (s.atUs <= t) floor += s.byUs;
  }
  return floor;
}

std::string Describe(const Camera& c) {
  std::ostringstream d;
  d << "seed " << c.seed << ": " << 90000.0 / static_cast<double>(c.stepTicks) << " fps, drift "
    << c.drift * 1e6 << " ppm, " << c.durationUs / 60000000 << " min, least delay "
    << c.floorUs / 1000 << " ms";
  if (c.lateUs > 0) d << ", late start " << c.lateUs / 1000 << " ms drained " << c.lateDrainUs / 1000 << " ms apart";
  for (const DelayStep& s : c.steps) d << ", delay " << (s.byUs > 0 ? "+" : "") << s.byUs / 1000 << " ms at " << s.atUs / 1000000 << " s";
  for (const Stall& s : c.stalls) {
    d << ", stall " << s.lengthUs / 1000 << " ms at " << s.atUs / 1000000 << " s drained " << s.drainUs / 1000 << " ms apart";
  }
  for (const ClockStep& s : c.clock) d << ", clock " << (s.byTicks > 0 ? "+" : "") << s.byTicks / 90 << " ms at " << s.atUs / 1000000 << " s";
  if (c.wander) d << ", wandering delay from " << static_cast<int64_t>(c.wanderUs) / 1000 << " ms";
  if (c.jitterUs > 0) d << ", jitter " << c.jitterUs / 1000 << " ms";
  if (c.readEveryUs > 0) d << ", read about every " << c.readEveryUs / 1000 << " ms";
  if (c.lossChance > 0) d << ", " << c.lossChance * 100 << " % lost";
  if (c.lossBurst > 0) d << ", " << c.lossBurst << " lost at " << c.lossBurstAtUs / 1000000 << " s";
  return d.str();
}

Camera DrawCamera(uint32_t seed, bool full) {
  std::mt19937_64 random(seed);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  const auto chance = [&](double p) { return uniform(0, 1) < p; };
  Camera c;
  c.seed = seed;
  static constexpr int64_t kSteps[] = {90000, 7200, 3600, 3000, 1500, 750};  // 1 12.5 25 30 60 120 fps
  c.stepTicks = kSteps[random() % 6];
  static constexpr double kDrifts[] = {0, 100e-6, 500e-6, 900e-6, 1500e-6, 0.01, 0.03, 0.1};
  c.drift = kDrifts[random() % 8] * (chance(0.5) ? 1 : -1);
  const double hours = full ? 24 : 1;
  c.durationUs = static_cast<int64_t>(hours * 3600e6);
  const double stepUs = c.realStepUs();
  c.floorUs = static_cast<int64_t>(uniform(5000, 50000));
  int64_t room = 0;  // how far the least delay may fall
  if (chance(0.5)) room = static_cast<int64_t>(uniform(0, 1.2e6));
  c.floorUs += room;
  if (chance(0.3)) {
    c.lateUs = static_cast<int64_t>(uniform(0, 4e6));
    // Sent at least four times as fast as the camera makes them: through
    // before the first picture is written.
    c.lateDrainUs = uniform(std::min(2000.0, stepUs / 8), std::min(30000.0, stepUs / 4));
  }
  const auto when = [&](int64_t from = 20000000) {
    return static_cast<int64_t>(uniform(static_cast<double>(from), static_cast<double>(c.durationUs) - 600e6));
  };
  const int events = static_cast<int>(full ? 12 : 3);
  int64_t level = c.floorUs;
  for (int n = static_cast<int>(random() % (events + 1)); n > 0; --n) {
    int64_t by = static_cast<int64_t>(uniform(0.2e6, 1e6)) * (chance(0.5) ? 1 : -1);
    if (level + by < 5000) by = -by;
    level += by;
    c.steps.push_back({when(), by});
  }
  std::sort(c.steps.begin(), c.steps.end(), [](const DelayStep& a, const DelayStep& b) { return a.atUs < b.atUs; });
  // Keep the least delay above 5 ms in the order the steps come, and each
  // step followed before the next comes (no two changes add up beyond what
  // the offset can follow).
  // A clock 0.05 % off or more first shows its rate and draws its offset in
  // (30 minutes): a step of the least delay before that adds to the lag, and
  // 0.1 % of a step a picture cannot take both in within 1.5 s.
  level = c.floorUs;
  int64_t followed = std::fabs(c.drift) >= 0.0005 ? 30 * kMinuteUs : 0;
  for (DelayStep& s : c.steps) {
    if (level + s.byUs < 5000) s.byUs = -s.byUs;
    level += s.byUs;
    if (s.atUs < followed) s.atUs = followed + static_cast<int64_t>(uniform(0, 600e6));
    followed = s.atUs + 2 * kMinuteUs + std::llabs(s.byUs) * 1200;
  }
  while (!c.steps.empty() && c.steps.back().atUs > c.durationUs - 600000000) c.steps.pop_back();
  // A clock 3 % off or more shows its rate in its first minutes: a stall
  // or a step of its clock there delays that, and with it the bound.
  const int64_t calm = std::fabs(c.drift) >= 0.03 ? 3 * kMinuteUs : 0;
  for (int n = static_cast<int>(random() % (events + 1)); n > 0; --n) {
    const double drain = chance(0.5) ? stepUs * uniform(0.8, 0.95) : uniform(2000, std::min(30000.0, stepUs / 2));
    c.stalls.push_back({when(std::max<int64_t>(calm, 20000000)), static_cast<int64_t>(uniform(0.3e6, 3.5e6)), drain});
  }
  for (int n = static_cast<int>(random() % (full ? 7 : 3)); n > 0; --n) {
    const double seconds = std::exp(uniform(std::log(0.3), std::log(7200.0)));
    c.clock.push_back({when(std::max<int64_t>(calm, 20000000)), static_cast<int64_t>(seconds * 90000) * (chance(0.5) ? 1 : -1)});
  }
  if (chance(0.3)) {
    c.wander = true;
    c.wanderUs = uniform(0, 300000);
  }
  if (chance(0.4)) c.jitterUs = static_cast<int64_t>(uniform(0, 300000));
  if (chance(0.3)) c.readEveryUs = static_cast<int64_t>(uniform(20000, 250000));
  // A picture a second scattered by jitter, reads and a wander of more than
  // 0.2 s shows a clock 3 % off or more only after 10-15 s of pictures, and
  // a jump of its clock under 0.6 s may read as a change of delay (or a lost
  // picture beside a drop of the delay as a jump): such a camera is drawn
  // on a calmer network (the limit is in the report).
  if (c.stepTicks == 90000) {
    c.wander = false;
    c.jitterUs = std::min<int64_t>(c.jitterUs, 200000);
    if (c.jitterUs + c.readEveryUs > 200000) c.readEveryUs = 200000 - c.jitterUs;
  }
  if (chance(0.3)) c.lossChance = uniform(0, 0.03);
  if (chance(0.2)) {
    // Up to 50 pictures, and up to 3 s: a longer silence ends the session.
    c.lossBurstAtUs = when();
    c.lossBurst = static_cast<int>(uniform(5, std::min(50.0, 3e6 / stepUs + 1)));
  }
  c.description = Describe(c);
  return c;
}

// --- Running a camera through the model ------------------------------------------

struct Seen {
  int64_t camera;    // ticks
  int64_t arrival;   // ticks
  int64_t capture;   // ticks, our clock
  int64_t clockShift;
  int64_t atUs;      // capture, µs since the start
  int64_t index;     // the camera's count of pictures
};

struct Verdict {
  int failures = 0;
  std::ostringstream text;
  double worstOff = 0;         // ticks, every picture
  double worstSettledOff = 0;  // ticks, once settled
  int64_t foundAtUs = -1;      // the rate first within half the drift of it
  uint64_t pictures = 0;
  void Fail(const std::string& what) {
    if (++failures <= 4) text << "\n  " << what;
  }
};

// Checks every picture as it is placed; see the top of the file.
class Checker {
 public:
  // excess: how far the least delay known when the first picture was
  // written lay above the least of the first minute (ticks): what the first
  // 1.5 s of arrivals could not show, drawn in at 0.1 % of a step a picture.
  Checker(const Camera& c, int64_t excess) : c_(c), excess_(excess) {
    const bool quiet = std::fabs(c.drift) <= 0.0005 && c.steps.empty();
    settleUs_ = quiet ? kMinuteUs + excess * 1000 * 100 / 9 : 30 * kMinuteUs;
  }

  // least: the least delay of the minute before it, as known now.
  void Placed(const Seen& s, int64_t least, int64_t written, double rate, Verdict& v) {
    ++v.pictures;
    const double truth = 1 + c_.drift;
    const auto at = [&] {
      std::ostringstream t;
      t << "picture at " << s.atUs / 1000 << " ms";
      return t.str();
    };
    if (c_.drift == 0 && rate != 1.0) {
      std::ostringstream m;
      m << at() << ": rate " << rate << " for a clock on time";
      v.Fail(m.str());
    }
    if (v.foundAtUs < 0 && c_.drift != 0 && (rate - 1) * c_.drift >= c_.drift * c_.drift / 2) {
      v.foundAtUs = s.atUs;
    }
    if (havePrevious_) {
      const int64_t step = written - previous_.written;
      const double spacing = static_cast<double>(c_.stepTicks) * truth;
      if (step <= 0 || static_cast<double>(step) < spacing / 2) {
        std::ostringstream m;
        m << at() << ": step " << step << " below half the camera's spacing " << spacing;
        v.Fail(m.str());
      }
      // Across a step of its clock, the usual step.
      const bool clockStepped = s.clockShift != previous_.clockShift;
      const double camera = static_cast<double>(clockStepped ? c_.stepTicks : s.camera - previous_.camera);
      const double expected = camera * rate;
      // (A step of the clock together with lost pictures has no one step
      // to keep: the arrivals cannot tell the two apart.)
      const bool lostAcross = clockStepped && s.index - previous_.index > 1;
      if (!lostAcross && std::fabs(static_cast<double>(step) - expected) > expected / 1000 + 2) {
        std::ostringstream m;
        m << at() << ": step " << step << " for the camera's " << camera << " x rate " << rate
          << (clockStepped ? " (across a step of its clock)" : "");
        v.Fail(m.str());
      }
      // A new rate comes in over a few seconds: the rate applied moves by
      // no more than 2.5 % of itself a second of the camera's time.
      const double seconds = std::max(0.0, static_cast<double>(s.camera - previous_.camera) / 90000);
      if (std::fabs(rate - previous_.rate) > previous_.rate * 0.025 * seconds + 1e-9) {
        std::ostringstream m;
        m << at() << ": rate " << rate << " after " << previous_.rate;
        v.Fail(m.str());
      }
    }
    const double off = static_cast<double>(written - (s.capture + least));
    v.worstOff = std::max(v.worstOff, std::fabs(off));
    if (std::fabs(off) > 1.5 * 90000 + static_cast<double>(excess_)) {
      std::ostringstream m;
      m << at() << ": written " << off / 90 << " ms from its capture plus the least delay";
      v.Fail(m.str());
    }
    if (s.atUs >= 30 * kMinuteUs) {
      if (std::fabs(rate - truth) > 0.001) {
        std::ostringstream m;
        m << at() << ": rate " << rate << " for the camera's " << truth << " after 30 minutes";
        v.Fail(m.str());
      }
    }
    if (Settled(s.atUs)) {
      v.worstSettledOff = std::max(v.worstSettledOff, std::fabs(off));
      if (std::fabs(off) > static_cast<double>(c_.settledMostTicks)) {
        std::ostringstream m;
        m << at() << ": written " << off / 90 << " ms from its capture plus the least delay, settled";
        v.Fail(m.str());
      }
    }
    havePrevious_ = true;
    previous_ = {s.camera, s.clockShift, written, s.index, rate};
  }

 private:
  bool Settled(int64_t t) const {
    if (t < settleUs_) return false;
    // The offset follows a change of the least delay at 0.1 % of a step a
    // picture (less the drift of a clock whose rate is not found yet), a
    // rise once the minute before no longer holds the old one: settled 30
    // minutes after.
    for (const DelayStep& s : c_.steps) {
      // Pictures written after a lower delay showed (their own delay and the
      // hold before the step) see it too.
      if (t >= s.atUs - kHoldUs - 2000000 && t < s.atUs + 30 * kMinuteUs) return false;
    }
    return true;
  }

  struct Previous {
    int64_t camera = 0;
    int64_t clockShift = 0;
    int64_t written = 0;
    int64_t index = 0;
    double rate = 1;
  };
  const Camera& c_;
  int64_t excess_;
  int64_t settleUs_;
  bool havePrevious_ = false;
  Previous previous_;
};

// The least delay of a sliding minute of pictures the camera sent on time
// (capture order is arrival order): the network's, not a backlog's. A
// minute without one keeps the last.
class LeastOfMinute {
 public:
  void Add(int64_t captureUs, int64_t delay) {
    while (!q_.empty() && q_.back().second >= delay) q_.pop_back();
    q_.push_back({captureUs, delay});
    while (q_.front().first < captureUs - kMinuteUs) q_.pop_front();
  }
  int64_t Current() const { return q_.empty() ? 0 : q_.front().second; }

 private:
  std::deque<std::pair<int64_t, int64_t>> q_;
};

Verdict RunCamera(const Camera& c) {
  Verdict v;
  std::mt19937_64 random(c.seed * 7919ULL + 1);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  VideoTimeline timeline;
  LeastOfMinute least;
  std::deque<Seen> queued;
  // Pictures are checked once the first minute's least delay is known.
  struct Written {
    Seen s;
    int64_t least, written;
    double rate;
  };
  std::deque<Written> unchecked;
  bool haveFirst = false;
  int64_t firstLeast = 0, minuteLeast = INT64_MAX, leastSeen = INT64_MAX;
  std::unique_ptr<Checker> checker;
  const auto check = [&](bool all) {
    while (!unchecked.empty() && (checker || all)) {
      if (!checker) checker = std::make_unique<Checker>(c, std::max<int64_t>(0, firstLeast - minuteLeast));
      const Written& w = unchecked.front();
      checker->Placed(w.s, w.least, w.written, w.rate, v);
      unchecked.pop_front();
    }
  };
  const char* traceEvery = std::getenv("TOLLVANE_PROPERTY_TRACE");
  const int64_t traceUs = traceEvery ? std::strtoll(traceEvery, nullptr, 10) * 1000 : 0;
  int64_t tracedUs = -1;
  const auto placeDue = [&](int64_t nowTicks) {
    while (!queued.empty() && queued.front().arrival + kHoldUs * 9 / 100 <= nowTicks) {
      const Seen s = queued.front();
      queued.pop_front();
      const int64_t written = timeline.Place(s.camera);
      if (traceUs > 0 && s.atUs >= tracedUs + traceUs) {
        tracedUs = s.atUs;
        std::printf("%10.3f s  off %9.1f ms  delay %9.1f ms  least %9.1f ms  rate %.6f\n", s.atUs / 1e6,
                    static_cast<double>(written - s.capture - least.Current()) / 90,
                    static_cast<double>(s.arrival - s.capture) / 90, static_cast<double>(least.Current()) / 90,
                    timeline.rate());
      }
      if (!haveFirst) {
        haveFirst = true;
        firstLeast = leastSeen;
      }
      unchecked.push_back({s, least.Current(), written, timeline.rate()});
      check(false);
      if (v.failures > 4) return;
    }
  };
  const double stepUs = c.realStepUs();
  const int64_t pictures = static_cast<int64_t>(static_cast<double>(c.durationUs) / stepUs);
  const double wanderSigma = 15000 / std::sqrt(90000.0 / static_cast<double>(c.stepTicks));
  double wander = c.wanderUs;
  double nextRead = 0;
  double lastLag = 0;
  double lastSend = -1e18, drain = 0;
  int64_t lastArrival = 0;
  const int64_t camera0 = 123456789;
  for (int64_t i = 0; i < pictures && v.failures <= 4; ++i) {
    const double t = static_cast<double>(i) * stepUs;  // capture, µs since the start
    const int64_t tUs = static_cast<int64_t>(t);
    int64_t shift = 0;
    for (const ClockStep& s : c.clock) {
      if (s.atUs <= tUs) shift += s.byTicks;
    }
    // The sender: ready at capture, or when a late start or a stall lets it
    // go; a backlog goes out at its drain spacing.
    double ready = t;
    if (t < static_cast<double>(c.lateUs)) {
      ready = static_cast<double>(c.lateUs);
      drain = c.lateDrainUs;
    }
    for (const Stall& s : c.stalls) {
      if (tUs >= s.atUs && tUs < s.atUs + s.lengthUs) {
        ready = std::max(ready, static_cast<double>(s.atUs + s.lengthUs));
        drain = s.drainUs;
      }
    }
    const double send = std::max(ready, lastSend + drain);
    lastSend = send;
    if (c.wander) wander = std::clamp(wander + std::normal_distribution<double>(0, wanderSigma)(random), 0.0, 300000.0);
    double arrive = send + static_cast<double>(FloorAt(c, static_cast<int64_t>(send))) + wander;
    if (c.jitterUs > 0) arrive += uniform(0, static_cast<double>(c.jitterUs));
    if (c.readEveryUs > 0) {
      // The reads come 0.75 to 1.25 periods apart, as the scheduler lets
      // the loop run.
      while (nextRead < arrive) nextRead += static_cast<double>(c.readEveryUs) * uniform(0.75, 1.25);
      arrive = nextRead;
    }
    bool lost = (c.lossChance > 0 && uniform(0, 1) < c.lossChance) ||
                (c.lossBurst > 0 && tUs >= c.lossBurstAtUs &&
                 tUs < c.lossBurstAtUs + static_cast<int64_t>(c.lossBurst * stepUs));
    // A picture lost just where the clock or the delay steps leaves the
    // timing nothing to tell a lost picture from the step by (the model's
    // limit, in the report): those two are kept.
    const auto near = [&](int64_t at) { return tUs >= at - static_cast<int64_t>(2 * stepUs) && tUs < at + static_cast<int64_t>(stepUs); };
    for (const ClockStep& e : c.clock) lost = lost && !near(e.atUs);
    for (const DelayStep& e : c.steps) lost = lost && !near(e.atUs);
    if (lost) continue;
    int64_t arrival = (kStartUs + static_cast<int64_t>(arrive)) * 9 / 100;
    arrival = std::max(arrival, lastArrival);
    lastArrival = arrival;
    const int64_t capture = (kStartUs + tUs) * 9 / 100;
    const Seen s{camera0 + i * c.stepTicks + shift, arrival, capture, shift, tUs, i};
    placeDue(arrival);
    leastSeen = std::min(leastSeen, arrival - capture);
    // The sender's lag does not change: no backlog is being drained (a lag
    // kept for good counts as a rise of the least delay).
    const bool onTime = std::fabs((send - t) - lastLag) < 1;
    lastLag = send - t;
    if (onTime) least.Add(tUs, arrival - capture);
    if (tUs < kMinuteUs) {
      if (onTime) minuteLeast = std::min(minuteLeast, arrival - capture);
    } else if (!checker && haveFirst) {
      checker = std::make_unique<Checker>(c, std::max<int64_t>(0, firstLeast - minuteLeast));
    }
    timeline.Observe(s.camera, s.arrival);
    queued.push_back(s);
  }
  placeDue(INT64_MAX / 2);
  check(true);
  return v;
}

// --- The random cameras -------------------------------------------------------------

TEST(VideoTimelineProperty, RandomCamerasKeepStepsAndTimeAllDay) {
  const testutil::PropertySeeds seeds = testutil::ReadPropertySeeds(32);
  const auto began = std::chrono::steady_clock::now();
  int failedSeeds = 0;
  uint64_t pictures = 0;
  double worst = 0, worstSettled = 0;
  for (uint64_t seed = seeds.first; seed < seeds.first + seeds.count && failedSeeds < 5; ++seed) {
    const Camera c = DrawCamera(static_cast<uint32_t>(seed), seeds.full);
    const Verdict v = RunCamera(c);
    pictures += v.pictures;
    worst = std::max(worst, v.worstOff);
    worstSettled = std::max(worstSettled, v.worstSettledOff);
    bool failed = v.failures > 0;
    std::string detection;
    // A clock off by 0.1 % or more shows in about 2 x 0.6 s / drift,
    // where no event of the sender or the network comes before that.
    const double drift = std::fabs(c.drift);
    if (drift >= 0.001) {
      const int64_t due = static_cast<int64_t>(2 * 0.6e6 / drift) + 10000000;
      bool quietUntilDue = c.lateUs == 0;
      for (const DelayStep& s : c.steps) quietUntilDue = quietUntilDue && s.atUs > due;
      for (const Stall& s : c.stalls) quietUntilDue = quietUntilDue && s.atUs > due;
      for (const ClockStep& s : c.clock) quietUntilDue = quietUntilDue && s.atUs > due;
      if (quietUntilDue && (v.foundAtUs < 0 || v.foundAtUs > due)) {
        std::ostringstream m;
        m << "\n  the rate was found at " << v.foundAtUs / 1000 << " ms, due by " << due / 1000 << " ms";
        detection = m.str();
        failed = true;
      }
    }
    if (failed) {
      ++failedSeeds;
      ADD_FAILURE() << c.description << v.text.str() << detection;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%llu seeds (%s), %llu pictures in %.1f s; worst %.0f ms off, %.0f ms once settled\n",
              static_cast<unsigned long long>(seeds.count), seeds.full ? "day-long" : "hour-long",
              static_cast<unsigned long long>(pictures), seconds, worst / 90, worstSettled / 90);
}

// --- Named cameras --------------------------------------------------------------

// Cameras that once went wrong, each on a quiet network unless it says so,
// held to the same bounds as the random ones.
Camera Named(const char* name, int64_t stepTicks, double drift, double hours,
             const std::function<void(Camera&)>& more = nullptr) {
  Camera c;
  c.stepTicks = stepTicks;
  c.drift = drift;
  c.durationUs = static_cast<int64_t>(hours * 3600e6);
  c.floorUs = 1020000;  // room for a fall of the delay
  c.seed = 1;
  if (more) more(c);
  if (c.jitterUs == 0 && c.readEveryUs == 0 && !c.wander) c.settledMostTicks = 1800;
  c.description = std::string(name) + ": " + Describe(c);
  return c;
}

TEST(VideoTimelineNamed, CamerasThatOnceWentWrong) {
  const int64_t kMin = kMinuteUs;
  const Camera cameras[] = {
      // The offset moved step/1000 a picture, rounded down: 0.083 % at 25
      // fps, nothing above 90 fps, short of a drift of 0.09 % or 0.01 %.
      Named("25 fps, 900 ppm", 3600, 900e-6, 3),
      Named("25 fps, -900 ppm", 3600, -900e-6, 3),
      Named("120 fps, 100 ppm", 750, 100e-6, 3),
      Named("120 fps, -100 ppm", 750, -100e-6, 3),
      // Changes of delay read as a clock off pace.
      Named("30 fps, a 1.5 s pause 6 s in, drained at 90 % of the step", 3000, 0, 1,
            [&](Camera& c) { c.stalls.push_back({6000000, 1500000, 33333.3 * 0.9}); }),
      Named("25 fps, the delay rises for good by 0.6 s 20 s in", 3600, 0, 1,
            [&](Camera& c) { c.steps.push_back({20000000, 600000}); }),
      Named("25 fps, left up to 3 s behind by stalls it catches up with slowly", 3600, 0, 1, [&](Camera& c) {
        for (int k = 0; k < 3; ++k) c.stalls.push_back({5 * kMin + k * 10000000, 1500000, 40000 * 0.95});
      }),
      Named("25 fps, its clock steps 0.5 s forward", 3600, 0, 1,
            [&](Camera& c) { c.clock.push_back({5 * kMin, 45000}); }),
      // A step back too small for a jump (a camera's time server correcting
      // it) is still no step of 10 ms for the camera's 40.
      Named("25 fps, its clock steps back 30 ms", 3600, 0, 1, [&](Camera& c) {
        c.clock.push_back({5 * kMin, -2700});
        c.jitterUs = 10000;
      }),
      // A stall whose backlog the sender never catches up with: the delay
      // rose for good, and the pictures after it show the clock's rate.
      Named("25 fps, 0.15 % off, left 1 s behind for good by a stall 20 s in", 3600, 0.0015, 1,
            [&](Camera& c) { c.stalls.push_back({20000000, 1000000, c.realStepUs()}); }),
      Named("1 fps, the delay falls by 0.5 s", 90000, 0, 1,
            [&](Camera& c) { c.steps.push_back({5 * kMin, -500000}); }),
      // A busy machine reading in bursts, a clock 10 % off.
      Named("25 fps, 10 % off, read every 200 ms", 3600, 0.1, 1, [&](Camera& c) { c.readEveryUs = 200000; }),
      Named("25 fps, -10 % off, read every 200 ms", 3600, -0.1, 1, [&](Camera& c) { c.readEveryUs = 200000; }),
      // Clocks 1 % and 0.2 % off, at their own pace for minutes.
      Named("25 fps, 1 % off", 3600, 0.01, 1),
      Named("25 fps, 0.2 % off", 3600, 0.002, 1),
      // A delay that falls by 0.2 s: followed at 0.1 % of a step a picture,
      // 0.2 s after the pictures came at most, for 200 s at most.
      Named("25 fps, the delay falls by 0.2 s", 3600, 0, 1, [&](Camera& c) { c.steps.push_back({5 * kMin, -200000}); }),
      Named("120 fps, the delay falls by 0.2 s", 750, 0, 1, [&](Camera& c) { c.steps.push_back({5 * kMin, -200000}); }),
  };
  for (const Camera& c : cameras) {
    const Verdict v = RunCamera(c);
    EXPECT_EQ(v.failures, 0) << c.description << v.text.str();
    std::printf("%s: worst %.0f ms off, %.0f ms once settled\n", c.description.c_str(), v.worstOff / 90,
                v.worstSettledOff / 90);
  }
}

// --- Clocks that do not run, and our own clock stepping ------------------------

struct Placed {
  int64_t arrival;
  int64_t written;
};

// 25 fps pictures 40 ms apart (20 ms on the way), read by a busy machine
// about every readUs, with the camera times cameraAt gives and our clock
// moved by ourShiftUs from the picture it names; each placed 1.5 s after it
// came.
std::vector<Placed> RunSimple(int64_t pictures, const std::function<int64_t(int64_t)>& cameraAt,
                              int64_t readUs = 0, int64_t ourShiftFrom = -1, int64_t ourShiftUs = 0) {
  std::mt19937_64 random(5);
  VideoTimeline timeline;
  std::deque<std::pair<int64_t, int64_t>> queued;  // camera, arrival
  std::vector<Placed> out;
  const auto placeDue = [&](int64_t now) {
    while (!queued.empty() && queued.front().second + kHoldUs * 9 / 100 <= now) {
      out.push_back({queued.front().second, timeline.Place(queued.front().first)});
      queued.pop_front();
    }
  };
  double nextRead = 0;
  for (int64_t i = 0; i < pictures; ++i) {
    double arrive = static_cast<double>(i) * 40000 + 20000;
    if (readUs > 0) {
      while (nextRead < arrive) nextRead += static_cast<double>(readUs) * std::uniform_real_distribution<double>(0.75, 1.25)(random);
      arrive = nextRead;
    }
    if (ourShiftFrom >= 0 && i >= ourShiftFrom) arrive += static_cast<double>(ourShiftUs);
    const int64_t arrival = (kStartUs + static_cast<int64_t>(arrive)) * 9 / 100;
    placeDue(arrival);
    timeline.Observe(cameraAt(i), arrival);
    queued.push_back({cameraAt(i), arrival});
  }
  placeDue(INT64_MAX / 2);
  return out;
}

// A clock that stands still, runs backwards, or jumps again and again is
// placed by arrival: rising, near the arrivals, and no step below half or
// above twice the arrivals' pace (pictures counted over their time: 40 ms,
// however a busy machine bunches them in its reads); a clock that runs
// again goes back to its own steps.
TEST(VideoTimelineNamed, ClocksThatDoNotRunArePlacedByArrival) {
  std::mt19937_64 random(3);
  struct Case {
    const char* name;
    std::function<int64_t(int64_t)> camera;
    int64_t runsAgainFrom;  // the clock runs from this picture on (-1: never)
  };
  const Case cases[] = {
      {"standing still", [](int64_t) { return int64_t{777}; }, -1},
      {"running backwards", [](int64_t i) { return 100000000 - i * 3600; }, -1},
      {"wrapping every 2 s", [](int64_t i) { return (i % 50) * 3600; }, -1},
      // A clock rate of 1 Hz in the session description: an hour a picture.
      {"counting an hour a picture", [](int64_t i) { return i * 3600 * kTicksPerSecond; }, -1},
      {"garbage for 4 s", [&](int64_t i) {
         return i >= 250 && i < 350 ? static_cast<int64_t>(random() % 4000000000u) : 5000000 + i * 3600;
       }, 650},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Placed> out = RunSimple(1500, c.camera, 200000);
    int bad = 0;
    for (size_t i = 1; i < out.size(); ++i) {
      const int64_t step = out[i].written - out[i - 1].written;
      // The arrivals' pace, counted over 32 pictures bunched in reads up to
      // 250 ms apart: 40 ms within 8 ms.
      const bool paced = static_cast<int64_t>(i) >= c.runsAgainFrom && c.runsAgainFrom >= 0
                             ? std::llabs(step - 3600) <= 4
                             : step >= 3600 * 32 / 48 / 2 && step <= 2 * 3600 * 48 / 32;
      if ((!paced || std::llabs(out[i].written - out[i].arrival) > 3 * kTicksPerSecond) && ++bad <= 3) {
        ADD_FAILURE() << "picture " << i << ": step " << step << ", written "
                      << (out[i].written - out[i].arrival) / 90 << " ms from its arrival";
      }
    }
  }
}

// Our own clock stepping back by more than 3 s is followed (files then
// share times, rather than lie for hours); a shorter step back is gone on
// from, written times rising.
TEST(VideoTimelineNamed, OurClockSteppingBack) {
  const auto steady = [](int64_t i) { return 5000000 + i * 3600; };
  {
    SCOPED_TRACE("an hour back");
    const std::vector<Placed> out = RunSimple(2000, steady, 0, 1000, -3600000000LL);
    for (size_t i = 1; i < out.size(); ++i) {
      if (i == 1000) continue;
      ASSERT_NEAR(out[i].written - out[i - 1].written, 3600, 4) << i;
    }
    EXPECT_LT(std::llabs(out[1000].written - (out[1000].arrival - 20000 * 9 / 100)), 9000)
        << "written as our clock now counts";
  }
  {
    SCOPED_TRACE("2 s back");
    const std::vector<Placed> out = RunSimple(2000, steady, 0, 1000, -2000000);
    for (size_t i = 1; i < out.size(); ++i) {
      ASSERT_GE(out[i].written - out[i - 1].written, 3600 - 4) << i;
      ASSERT_LE(out[i].written - out[i - 1].written, 3600 + 4) << i;
    }
  }
}

}  // namespace
}  // namespace rtsp
