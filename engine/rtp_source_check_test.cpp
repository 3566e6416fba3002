#include "engine/rtp_source_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/rtp_reorder.h"
#include "tests/support/property_seeds.h"

namespace {

using rtsp::RtpPacket;
using rtsp::RtpReorderBuffer;
using rtsp::RtpSourceCheck;

// Every packet carries who sent it in its payload, after a first byte that
// looks like what a camera sends (the units never look at payloads).
constexpr uint64_t kStrayId = uint64_t(1) << 62;

RtpPacket MakePacket(uint32_t ssrc, uint16_t seq, uint32_t ts, uint64_t id, uint8_t lead,
                     bool marker) {
  RtpPacket p;
  p.ssrc = ssrc;
  p.sequence = seq;
  p.timestamp = ts;
  p.marker = marker;
  p.payloadType = 96;
  p.data.resize(9);
  p.data[0] = lead;
  for (int i = 0; i < 8; ++i) p.data[1 + i] = static_cast<uint8_t>(id >> (8 * i));
  p.payloadSize = p.data.size();
  return p;
}

uint64_t IdOf(const RtpPacket& p) {
  uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id |= uint64_t(p.data[1 + i]) << (8 * i);
  return id;
}

// The source check and the buffer as the receive loop runs them: each
// packet stamped with the tick of the pass that read it, a pass when
// packets came or 20 ms after the last, every packet due popped after it.
struct Track {
  RtpSourceCheck source;
  RtpReorderBuffer buffer{256, 150};
  struct Out {
    uint64_t id;
    uint32_t ssrc;
    uint16_t seq;
    uint32_t lost;
  };
  std::vector<Out> out;
  Track(bool named = false, uint32_t ssrc = 0) { source.Reset(named, ssrc); }
  void Feed(RtpPacket p, uint64_t tick) {
    p.arrivalTickMs = tick;
    if (Trace()) std::printf("in %llu: %08x %u %s\n", static_cast<unsigned long long>(tick), p.ssrc, p.sequence, Name(IdOf(p)).c_str());
    source.Feed(std::move(p), buffer);
  }
  // TOLLVANE_PROPERTY_TRACE prints what goes in and comes out.
  static bool Trace() {
    static const bool on = std::getenv("TOLLVANE_PROPERTY_TRACE") != nullptr;
    return on;
  }
  static std::string Name(uint64_t id) {
    return (id & kStrayId) != 0 ? "stray " + std::to_string(id & ~kStrayId) : "packet " + std::to_string(id);
  }
  void Pop(uint64_t tick) {
    RtpPacket p;
    uint32_t lost = 0;
    while (buffer.Pop(p, lost, tick)) {
      if (Trace()) {
        std::printf("out %llu: %u %s lost %u\n", static_cast<unsigned long long>(tick), p.sequence,
                    Name(IdOf(p)).c_str(), lost);
      }
      out.push_back({IdOf(p), p.ssrc, p.sequence, lost});
    }
  }
  std::vector<uint64_t> Ids() const {
    std::vector<uint64_t> ids;
    for (const Out& o : out) ids.push_back(o.id);
    return ids;
  }
  // A camera's packets in a row, one every stepMs from tick on, each popped
  // as it comes.
  void Stream(uint32_t ssrc, uint16_t firstSeq, uint64_t firstId, int count, uint64_t& tick,
              uint64_t stepMs) {
    for (int i = 0; i < count; ++i, tick += stepMs) {
      Feed(MakePacket(ssrc, static_cast<uint16_t>(firstSeq + i), 0, firstId + i, 0x41, false), tick);
      Pop(tick);
    }
  }
};

std::vector<uint64_t> Ids(uint64_t first, uint64_t count) {
  std::vector<uint64_t> ids;
  for (uint64_t i = first; i < first + count; ++i) ids.push_back(i);
  return ids;
}

// ---- Named examples -------------------------------------------------------

// A 1 fps camera, one packet a picture, loses one: the packet after the hole
// waits for the stream to go on (a run of three), then comes out at once with
// the loss counted; nothing else is lost.
TEST(RtpSourceCheck, LossOnASlowTrackCostsOnlyTheLostPacket) {
  Track t;
  uint64_t tick = 1000;
  for (int i = 0; i < 12; ++i, tick += 1000) {
    if (i != 6) t.Feed(MakePacket(7, static_cast<uint16_t>(100 + i), 0, i, 0x65, true), tick);
    t.Pop(tick);
    t.Pop(tick + 500);
  }
  EXPECT_EQ(t.Ids(), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11}));
  EXPECT_EQ(t.buffer.lostTotal, 1u);
  EXPECT_EQ(t.out[6].lost, 1u);
  EXPECT_EQ(t.source.strays, 0u);
}

// Strays beside a slow track (1 fps, one packet a picture), each a case a
// real flood makes, all 300 ms after picture 8: one in the very next place
// takes that place (nothing tells it from the camera's packet); a pair of
// consecutive numbers ahead of the stream while it is between pictures gives
// up no hole and takes no place. Strays of another SSRC carrying the
// stream's next numbers, or far off, never come out.
TEST(RtpSourceCheck, StraysTakeNoPlaceButTheirOwn) {
  struct Case {
    const char* name;
    uint32_t ssrc;
    std::vector<int> ahead;  // numbers relative to picture 9's
    std::vector<int> taken;  // pictures whose place a stray takes
  };
  for (const Case& c : std::vector<Case>{{"in the next place", 7, {0}, {9}},
                                         {"pair ahead", 7, {3, 4}, {}},
                                         {"pair further ahead, reversed", 7, {9, 8}, {}},
                                         {"another SSRC, next numbers", 8, {0, 1, 2, 3, 4, 5}, {}},
                                         {"far off", 7, {5000, 5001, 5002}, {}}}) {
    SCOPED_TRACE(c.name);
    Track t;
    uint64_t tick = 1000;
    for (int i = 0; i < 25; ++i, tick += 1000) {
      t.Feed(MakePacket(7, static_cast<uint16_t>(100 + i), 0, i, 0x41, true), tick);
      t.Pop(tick);
      if (i == 8) {
        for (int a : c.ahead) {
          t.Feed(MakePacket(c.ssrc, static_cast<uint16_t>(109 + a), 0, kStrayId | uint64_t(9 + a),
                            0xEE, false),
                 tick + 300);
        }
      }
      t.Pop(tick + 300);
      t.Pop(tick + 600);
    }
    std::vector<uint64_t> want;
    for (uint64_t i = 0; i < 25; ++i) {
      const bool taken = std::count(c.taken.begin(), c.taken.end(), static_cast<int>(i)) != 0;
      want.push_back(taken ? kStrayId | i : i);
    }
    EXPECT_EQ(t.Ids(), want);
    EXPECT_EQ(t.buffer.lostTotal, 0u);
    EXPECT_EQ(t.source.strays + t.source.held(), c.ahead.size() - c.taken.size())
        << t.source.strays << " dropped, " << t.source.held() << " held";
  }
}

// The camera named its SSRC in SETUP. A stream of another SSRC that was
// there first (a socket's last user, say) is kept out while the named one
// sends; a camera that sends another SSRC than it named is taken once the
// named one stayed silent, from the start of its run.
TEST(RtpSourceCheck, NamedSsrcIsLockedUntilItIsSilent) {
  Track t(true, 7);
  uint64_t tick = 0;
  for (int i = 0; i < 40; ++i, tick += 40) {
    t.Feed(MakePacket(9, static_cast<uint16_t>(5000 + i), 0, kStrayId | i, 0xEE, false), tick);
    if (i >= 10) t.Feed(MakePacket(7, static_cast<uint16_t>(i), 0, i, 0x41, false), tick + 1);
    t.Pop(tick + 1);
  }
  t.Pop(tick + 1000);
  ASSERT_FALSE(t.out.empty());
  for (const Track::Out& o : t.out) EXPECT_EQ(o.ssrc, 7u);
  EXPECT_EQ(t.Ids(), Ids(10, 30));

  Track wrong(true, 7);
  tick = 0;
  wrong.Stream(9, 300, 0, 200, tick, 40);
  wrong.Pop(tick + 1000);
  EXPECT_EQ(wrong.Ids(), Ids(0, 200));
  EXPECT_EQ(wrong.source.ssrc(), 9u);
}

// A camera that names in SETUP an SSRC its packets never carry (many do):
// the name is given up a second after the first packet, so the camera's
// first pictures come out well inside the session's 5 s video time-out,
// from its very first packet, and nothing of it is lost.
TEST(RtpSourceCheck, NamedSsrcThatNoPacketCarriesIsGivenUpWithinASecond) {
  for (const uint64_t stepMs : {uint64_t{40}, uint64_t{250}}) {
    SCOPED_TRACE("a packet every " + std::to_string(stepMs) + " ms");
    Track t(true, 7);
    uint64_t tick = 1000;
    const uint64_t firstTick = tick;
    uint64_t firstOutTick = 0;
    for (int i = 0; i < 40; ++i, tick += stepMs) {
      t.Feed(MakePacket(9, static_cast<uint16_t>(65530 + i), 0, i, 0x41, false), tick);
      t.Pop(tick);
      if (firstOutTick == 0 && !t.out.empty()) firstOutTick = tick;
    }
    t.Pop(tick + 1000);
    EXPECT_EQ(t.Ids(), Ids(0, 40));
    EXPECT_EQ(t.source.ssrc(), 9u);
    ASSERT_NE(firstOutTick, 0u);
    EXPECT_LE(firstOutTick - firstTick, RtpSourceCheck::kNamedHintMs + 150 + stepMs);
  }
}

// A camera that restarts: its new numbers a little behind the old ones, or
// a new SSRC. The stream goes on at the new numbers once they come in a run
// (and, for a new SSRC, the old one fell silent); the buffer starts its
// numbering again, so none of them is taken for a late packet.
TEST(RtpSourceCheck, CameraRestartIsFollowed) {
  struct Case {
    const char* name;
    uint32_t ssrc;
    int back;
  };
  for (const Case& c : std::vector<Case>{{"numbers 400 behind", 7, 400},
                                         {"numbers 2000 ahead", 7, -2000},
                                         {"new SSRC", 8, 50}}) {
    SCOPED_TRACE(c.name);
    Track t;
    uint64_t tick = 0;
    t.Stream(7, 1000, 0, 100, tick, 40);
    tick += 5000;
    t.Stream(c.ssrc, static_cast<uint16_t>(1100 - c.back), 100, 100, tick, 40);
    t.Pop(tick + 1000);
    EXPECT_EQ(t.Ids(), Ids(0, 200));
    EXPECT_EQ(t.source.ssrc(), c.ssrc);
  }
}

// ---- Property test --------------------------------------------------------

enum class Strays { kNone, kForeign, kFarOff, kFlood, kForeignFlood, kNear };
const char* StrayName(Strays s) {
  switch (s) {
    case Strays::kNone: return "none";
    case Strays::kForeign: return "another SSRC at the stream's numbers";
    case Strays::kFarOff: return "camera SSRC, far-off numbers";
    case Strays::kFlood: return "flood of random numbers on the camera's SSRC from the first packet";
    case Strays::kForeignFlood: return "flood on another SSRC";
    case Strays::kNear: return "a few on the camera's SSRC at its next numbers";
  }
  return "?";
}

struct Scenario {
  double fps = 25;
  int packetsPerPicture = 1;
  int keyKind = 0;  // 0 single packet, 1 STAP-A and IDR, 2 FU-A
  double loss = 0;
  int jitterMs = 0;
  bool clockJump = false;
  bool named = false;
  bool busy = false;
  bool strayTimestamps = false;  // strays carry the stream's timestamps
  Strays strays = Strays::kNone;
  int seconds = 20;

  std::string Describe(uint64_t seed) const {
    std::ostringstream s;
    s << "seed " << seed << ": " << fps << " fps, " << packetsPerPicture
      << " packets a picture, key frames "
      << (keyKind == 0 ? "single packet" : keyKind == 1 ? "STAP-A + IDR" : "FU-A") << ", loss "
      << loss * 100 << " %, jitter " << jitterMs << " ms" << (clockJump ? ", clock jumps +2 h" : "")
      << (named ? ", SSRC named" : "") << (busy ? ", busy machine" : "") << ", strays: "
      << StrayName(strays) << (strayTimestamps ? " (with the stream's timestamps)" : "");
    return s.str();
  }
};

Scenario Draw(std::mt19937_64& r) {
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(r); };
  auto pick = [&](int n) { return static_cast<int>(r() % static_cast<uint64_t>(n)); };
  Scenario s;
  static const double kFps[] = {1, 2, 4, 5, 10, 12.5, 15, 25, 30};
  s.fps = pick(3) == 0 ? uniform(1, 30) : kFps[pick(9)];
  s.packetsPerPicture = 1 + pick(8);
  s.keyKind = pick(3);
  s.loss = pick(3) == 0 ? 0 : uniform(0, 0.05);
  s.jitterMs = pick(3) == 0 ? 0 : pick(101);
  s.clockJump = pick(4) == 0;
  s.named = pick(2) == 0;
  s.busy = pick(3) == 0;
  s.strayTimestamps = pick(2) == 0;
  s.strays = static_cast<Strays>(pick(6));
  s.seconds = s.fps < 5 ? 20 : 12;  // slow tracks need longer to show their faults
  return s;
}

struct Arrival {
  int64_t atUs;
  RtpPacket packet;
};

struct Sent {
  uint16_t seq;
  bool lost;
  int64_t arrivalUs;
};

// What a run gives: the camera's packets in order of sending and the output.
struct Simulation {
  uint32_t ssrc = 0;  // the camera's
  std::vector<Sent> sent;
  int64_t checkedUpTo = 0;  // index after the last packet checked
  Track track;
};

void Simulate(const Scenario& s, std::mt19937_64& r, Simulation& run) {
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(r) < p; };
  const uint32_t ssrc = run.ssrc = static_cast<uint32_t>(r());
  const uint16_t seq0 = static_cast<uint16_t>(r());
  const uint32_t ts0 = static_cast<uint32_t>(r());
  run.track.source.Reset(s.named, ssrc);
  std::vector<Arrival> arrivals;
  arrivals.reserve(static_cast<size_t>(s.seconds * (s.fps * 8 + 220)));
  const int64_t endUs = int64_t(s.seconds) * 1000000;
  const int64_t pictures = static_cast<int64_t>(s.seconds * s.fps);
  const int64_t gop = std::max<int64_t>(1, static_cast<int64_t>(s.fps * 2));
  const int64_t jumpAt = s.clockJump ? static_cast<int64_t>(r() % static_cast<uint64_t>(pictures)) : -1;
  uint32_t currentTs = ts0;
  std::vector<int64_t> pictureStartUs;
  for (int64_t i = 0; i < pictures; ++i) {
    const int64_t tUs = static_cast<int64_t>(static_cast<double>(i) * 1e6 / s.fps);
    uint32_t ts = ts0 + static_cast<uint32_t>(static_cast<double>(i) * 90000 / s.fps);
    if (jumpAt >= 0 && i >= jumpAt) ts += 7200u * 90000u;
    currentTs = ts;
    const bool key = i % gop == 0;
    int count = s.packetsPerPicture;
    if (key && s.keyKind == 0) count = 1;
    if (key && s.keyKind == 2) count = std::max(2, count);
    pictureStartUs.push_back(tUs);
    for (int k = 0; k < count; ++k) {
      uint8_t lead = count == 1 ? (key ? 0x65 : 0x41) : 0x7C;
      if (key && s.keyKind == 1 && k == 0) lead = 0x78;
      const uint16_t seq = static_cast<uint16_t>(seq0 + run.sent.size());
      const int64_t sendUs = tUs + k * 300;
      const bool lost = chance(s.loss);
      const int64_t arrivalUs =
          sendUs + 1000 + (s.jitterMs > 0 ? static_cast<int64_t>(r() % uint64_t(s.jitterMs * 1000)) : 0);
      if (tUs < endUs - 4000000) run.checkedUpTo = static_cast<int64_t>(run.sent.size()) + 1;
      run.sent.push_back({seq, lost, arrivalUs});
      if (!lost) {
        arrivals.push_back(
            {arrivalUs, MakePacket(ssrc, seq, ts, run.sent.size() - 1, lead, k == count - 1)});
      }
    }
  }
  // Strays, with their own marked payloads.
  uint64_t strayId = kStrayId;
  auto stray = [&](int64_t atUs, uint32_t strayssrc, uint16_t seq) {
    const uint32_t ts = s.strayTimestamps ? currentTs : static_cast<uint32_t>(r());
    arrivals.push_back({atUs, MakePacket(strayssrc, seq, ts, strayId++, static_cast<uint8_t>(r()),
                                         chance(0.5))});
  };
  auto streamSeqAt = [&](int64_t atUs) {
    // The number the camera sends next at that time.
    const auto it = std::upper_bound(pictureStartUs.begin(), pictureStartUs.end(), atUs);
    const int64_t picture = it - pictureStartUs.begin();
    return static_cast<uint16_t>(seq0 + picture * s.packetsPerPicture);
  };
  const uint32_t foreign = ssrc ^ 0x5A5A5A5Au;
  switch (s.strays) {
    case Strays::kNone:
      break;
    case Strays::kForeign:
      // Unless the camera named its SSRC, whichever stream passes probation
      // first is the camera's: these start once it surely has.
      for (int64_t t = s.named ? 0 : 6000000; t < endUs; t += 20000 + static_cast<int64_t>(r() % 80000)) {
        stray(t, foreign, static_cast<uint16_t>(streamSeqAt(t) + static_cast<int>(r() % 12) - 4));
      }
      break;
    case Strays::kFarOff:
      for (int64_t t = 0; t < endUs; t += 100000 + static_cast<int64_t>(r() % 400000)) {
        stray(t, ssrc, static_cast<uint16_t>(streamSeqAt(t) + 1000 + r() % 60000));
      }
      break;
    case Strays::kFlood:
    case Strays::kForeignFlood:
      for (int64_t t = 0; t < endUs; t += static_cast<int64_t>(r() % 10000)) {
        stray(t, s.strays == Strays::kFlood ? ssrc : static_cast<uint32_t>(r()),
              static_cast<uint16_t>(r()));
      }
      break;
    case Strays::kNear:
      for (int64_t t = 1000000; t < endUs - 5000000; t += 1000000 + static_cast<int64_t>(r() % 3000000)) {
        stray(t, ssrc, static_cast<uint16_t>(streamSeqAt(t) + r() % 4));
      }
      break;
  }
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const Arrival& a, const Arrival& b) { return a.atUs < b.atUs; });

  // The receive loop: a pass as soon as something came, else after 20 ms; on
  // a busy machine now and then one comes up to 300 ms late.
  size_t next = 0;
  int64_t passUs = 0;
  const uint64_t base = 100000;  // ticks do not start at 0
  while (next < arrivals.size() || passUs < endUs + 2000000) {
    int64_t due = passUs + 20000;
    if (next < arrivals.size() && arrivals[next].atUs < due) due = std::max(passUs, arrivals[next].atUs);
    if (s.busy && chance(0.01)) due += static_cast<int64_t>(r() % 300000);
    passUs = due;
    const uint64_t tick = base + static_cast<uint64_t>(passUs / 1000);
    while (next < arrivals.size() && arrivals[next].atUs <= passUs) {
      run.track.Feed(std::move(arrivals[next].packet), tick);
      ++next;
    }
    run.track.Pop(tick);
  }
}

// Checks one run; the empty text means every property holds.
std::string Check(const Simulation& run, uint32_t cameraSsrc) {
  std::ostringstream problems;
  const auto& out = run.track.out;
  std::map<uint16_t, int64_t> indexOf;  // sequence -> index sent (unique within a run)
  for (size_t i = 0; i < run.sent.size(); ++i) indexOf[run.sent[i].seq] = static_cast<int64_t>(i);
  std::set<int64_t> realOut;
  int64_t firstReal = -1;
  int64_t previous = -1;
  uint64_t lostReported = 0;
  std::set<int64_t> strayPlaces;  // indices whose number a stray took
  for (const Track::Out& o : out) {
    lostReported += o.lost;
    if ((o.id & kStrayId) != 0) {
      if (o.ssrc != cameraSsrc) {
        problems << "a stray of another SSRC came out (number " << o.seq << ")\n";
        continue;
      }
      const auto it = indexOf.find(o.seq);
      if (it == indexOf.end()) {
        // The numbers next to the camera's, had it begun earlier or gone on,
        // are its own too.
        const int64_t after = static_cast<uint16_t>(o.seq - run.sent.back().seq);
        const int64_t before = static_cast<uint16_t>(run.sent.front().seq - o.seq);
        if (after > RtpSourceCheck::kNearAhead && before > RtpSourceCheck::kNearAhead) {
          problems << "a stray came out at number " << o.seq << ", which the camera never sent\n";
        }
        if (after <= RtpSourceCheck::kNearAhead) previous = std::numeric_limits<int64_t>::max();
        continue;
      }
      if (it->second <= previous) problems << "a stray came out of order at index " << it->second << "\n";
      strayPlaces.insert(it->second);
      previous = it->second;
      continue;
    }
    const int64_t index = static_cast<int64_t>(o.id);
    if (index <= previous) problems << "packet " << index << " came out after " << previous << "\n";
    if (firstReal < 0) firstReal = index;
    realOut.insert(index);
    previous = index;
  }
  if (firstReal < 0) {
    problems << "no packet of the camera came out\n";
    return problems.str();
  }
  // The stream starts at the first five packets in a row that came; one
  // that came after a later one at the very start may be left out.
  const int64_t runLength = RtpSourceCheck::kRestartRun;
  int64_t firstRun = 0;
  for (int64_t inRow = 0; firstRun + inRow < int64_t(run.sent.size()) && inRow < runLength;) {
    if (run.sent[firstRun + inRow].lost) {
      firstRun += inRow + 1;
      inRow = 0;
    } else {
      ++inRow;
    }
  }
  for (int64_t i = firstRun; i < firstReal; ++i) {
    if (run.sent[i].lost || strayPlaces.count(i) != 0) continue;
    bool overtaken = false;
    for (int64_t j = i + 1; j <= firstReal + runLength && j < int64_t(run.sent.size()); ++j) {
      if (!run.sent[j].lost && run.sent[j].arrivalUs < run.sent[i].arrivalUs) overtaken = true;
    }
    if (!overtaken) {
      problems << "the stream started at packet " << firstReal << " without packet " << i << "\n";
      break;
    }
  }
  int reported = 0;
  for (int64_t i = firstReal; i < run.checkedUpTo; ++i) {
    if (realOut.count(i) != 0 || strayPlaces.count(i) != 0) continue;
    if (!run.sent[i].lost && reported++ < 5) problems << "packet " << i << " arrived but never came out\n";
  }
  // Every hole in the output is a real loss, counted once.
  int64_t lastOut = -1;
  for (const Track::Out& o : out) {
    if (o.ssrc == cameraSsrc && indexOf.count(o.seq) != 0) lastOut = std::max(lastOut, indexOf.at(o.seq));
  }
  uint64_t holes = 0;
  for (int64_t i = firstReal; i <= lastOut; ++i) {
    if (realOut.count(i) == 0 && strayPlaces.count(i) == 0) ++holes;
  }
  if (lostReported != holes) {
    problems << "losses reported " << lostReported << ", holes in the output " << holes << "\n";
  }
  if (run.track.buffer.lostTotal != holes) {
    problems << "lostTotal " << run.track.buffer.lostTotal << ", holes in the output " << holes << "\n";
  }
  return problems.str();
}

// Random cameras and networks: every packet the camera sent comes out once,
// in order, unless it was lost on the way (or a stray of the camera's SSRC
// took its number); no packet of another SSRC comes out; every loss is
// counted once. Set TOLLVANE_PROPERTY_SEEDS for more seeds (10000 pass),
// TOLLVANE_PROPERTY_SEED to run one, TOLLVANE_PROPERTY_TRACE to see it.
TEST(RtpSourceCheck, PropertyEveryRealPacketOnceInOrder) {
  const testutil::PropertySeeds drawn = testutil::ReadPropertySeeds();
  const uint64_t first = drawn.first, seeds = drawn.count;
  uint64_t strayKeptOut = 0, strayCost = 0, lostCounted = 0, lostSent = 0;
  int failures = 0;
  for (uint64_t seed = first; seed < first + seeds; ++seed) {
    std::mt19937_64 r(seed);
    const Scenario s = Draw(r);
    Simulation run;
    Simulate(s, r, run);
    const std::string problems = Check(run, run.ssrc);
    if (!problems.empty()) {
      ADD_FAILURE() << s.Describe(seed) << "\n" << problems;
      if (++failures >= 10) break;
    }
    for (const Sent& sent : run.sent) lostSent += sent.lost ? 1 : 0;
    lostCounted += run.track.buffer.lostTotal;
    strayKeptOut += run.track.source.strays + run.track.source.held();
    for (const Track::Out& o : run.track.out) strayCost += (o.id & kStrayId) != 0 ? 1 : 0;
  }
  std::printf("%llu seeds: strays kept out %llu, strays out in a real packet's place %llu; "
              "losses on the way %llu, counted %llu\n",
              static_cast<unsigned long long>(seeds), static_cast<unsigned long long>(strayKeptOut),
              static_cast<unsigned long long>(strayCost), static_cast<unsigned long long>(lostSent),
              static_cast<unsigned long long>(lostCounted));
}

}  // namespace
