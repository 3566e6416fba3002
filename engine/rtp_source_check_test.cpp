#include "engine/rtp_source_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/rtp_reorder.h"
#include "engine/session_options.h"
#include "tests/support/property_seeds.h"

namespace {

using rtsp::RtpPacket;
using rtsp::RtpReorderBuffer;
using rtsp::RtpSourceCheck;
using rtsp::RtpSourceHints;

// Every packet carries who sent it in its payload, after a first byte that
// looks like what a camera sends (the units never look at payloads).
constexpr uint64_t kStrayId = uint64_t(1) << 62;
constexpr uint64_t kHoldMs = 150;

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

RtpSourceHints Hints(bool ssrcNamed, uint32_t ssrc, bool seqNamed = false, uint16_t seq = 0) {
  RtpSourceHints hints;
  hints.ssrcNamed = ssrcNamed;
  hints.ssrc = ssrc;
  hints.seqNamed = seqNamed;
  hints.seq = seq;
  return hints;
}

// The source check and the buffer as the receive loop runs them: each
// packet stamped with the tick of the pass that read it; a pass when packets
// came or 20 ms after the last, in which the check makes the moves that
// waited and every packet due is popped.
struct Track {
  RtpSourceCheck source;
  RtpReorderBuffer buffer{256, kHoldMs};
  struct Out {
    uint64_t id;
    uint32_t ssrc;
    uint16_t seq;
    uint32_t lost;
    uint64_t tick;
  };
  std::vector<Out> out;
  explicit Track(const RtpSourceHints& hints = RtpSourceHints()) { source.Reset(hints); }
  void Feed(RtpPacket p, uint64_t tick) {
    p.arrivalTickMs = tick;
    if (Trace()) {
      std::printf("in %llu: %08x %u %s\n", static_cast<unsigned long long>(tick), p.ssrc,
                  p.sequence, Name(IdOf(p)).c_str());
    }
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
  void Pass(uint64_t tick) {
    source.Tick(tick, buffer);
    RtpPacket p;
    uint32_t lost = 0;
    while (buffer.Pop(p, lost, tick)) {
      if (Trace()) {
        std::printf("out %llu: %08x %u %s lost %u\n", static_cast<unsigned long long>(tick), p.ssrc,
                    p.sequence, Name(IdOf(p)).c_str(), lost);
      }
      out.push_back({IdOf(p), p.ssrc, p.sequence, lost, tick});
    }
  }
  std::vector<uint64_t> Ids() const {
    std::vector<uint64_t> ids;
    for (const Out& o : out) ids.push_back(o.id);
    return ids;
  }
  // A camera's packets in a row, one every stepMs from tick on, each passed
  // as it comes.
  void Stream(uint32_t ssrc, uint16_t firstSeq, uint64_t firstId, int count, uint64_t& tick,
              uint64_t stepMs) {
    for (int i = 0; i < count; ++i, tick += stepMs) {
      Feed(MakePacket(ssrc, static_cast<uint16_t>(firstSeq + i), 0, firstId + i, 0x41, false), tick);
      Pass(tick);
    }
  }
  // Passes every 20 ms up to tick.
  void PassUntil(uint64_t from, uint64_t tick) {
    for (uint64_t t = from; t <= tick; t += 20) Pass(t);
  }
};

std::vector<uint64_t> Ids(uint64_t first, uint64_t count) {
  std::vector<uint64_t> ids;
  for (uint64_t i = first; i < first + count; ++i) ids.push_back(i);
  return ids;
}

// ---- Named examples -------------------------------------------------------

// A 1 fps camera, one packet a picture, loses one: the packet after the hole
// waits for the stream to go on (three in a row), then comes out at once
// with the loss counted; nothing else is lost.
TEST(RtpSourceCheck, LossOnASlowTrackCostsOnlyTheLostPacket) {
  Track t;
  uint64_t tick = 1000;
  for (int i = 0; i < 12; ++i, tick += 1000) {
    if (i != 6) t.Feed(MakePacket(7, static_cast<uint16_t>(100 + i), 0, i, 0x65, true), tick);
    t.Pass(tick);
    t.Pass(tick + 500);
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
// up no hole and takes no place, nor do three in a row of its SSRC far off.
// Strays of another SSRC carrying the stream's next numbers never come out.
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
                                         {"far off, in a row", 7, {5000, 5001, 5002}, {}}}) {
    SCOPED_TRACE(c.name);
    Track t;
    uint64_t tick = 1000;
    for (int i = 0; i < 25; ++i, tick += 1000) {
      t.Feed(MakePacket(7, static_cast<uint16_t>(100 + i), 0, i, 0x41, true), tick);
      t.Pass(tick);
      if (i == 8) {
        for (int a : c.ahead) {
          t.Feed(MakePacket(c.ssrc, static_cast<uint16_t>(109 + a), 0, kStrayId | uint64_t(9 + a),
                            0xEE, false),
                 tick + 300);
        }
      }
      t.Pass(tick + 300);
      t.Pass(tick + 600);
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

// What the session was told picks the camera's stream among others: the SSRC
// SETUP named keeps out a stream of another SSRC that was there first; a
// named SSRC unlike the packets' is given up a second after the first packet
// and nothing of the stream is lost; a run that begins at RTP-Info's first
// number is the camera's with two packets, beside a stream that came first.
TEST(RtpSourceCheck, HintsPickTheCamerasStream) {
  {
    SCOPED_TRACE("named SSRC, another stream first");
    Track t(Hints(true, 7));
    uint64_t tick = 0;
    for (int i = 0; i < 40; ++i, tick += 40) {
      t.Feed(MakePacket(9, static_cast<uint16_t>(5000 + i), 0, kStrayId | i, 0xEE, false), tick);
      if (i >= 10) t.Feed(MakePacket(7, static_cast<uint16_t>(i), 0, i, 0x41, false), tick + 1);
      t.Pass(tick + 1);
    }
    t.PassUntil(tick, tick + 1000);
    EXPECT_EQ(t.Ids(), Ids(10, 30));
    ASSERT_FALSE(t.out.empty());
    // Three in a row, then the buffer's first hold.
    EXPECT_LE(t.out[0].tick, 12 * 40 + 1 + kHoldMs + 20);
  }
  {
    SCOPED_TRACE("named SSRC unlike the packets'");
    Track t(Hints(true, 7));
    uint64_t tick = 0;
    t.Stream(9, 300, 0, 200, tick, 40);
    t.PassUntil(tick, tick + 1000);
    EXPECT_EQ(t.Ids(), Ids(0, 200));
    EXPECT_EQ(t.source.ssrc(), 9u);
    ASSERT_FALSE(t.out.empty());
    EXPECT_GE(t.out[0].tick, rtsp::RtpSourceCheck::kHintMs);
    EXPECT_LE(t.out[0].tick, rtsp::RtpSourceCheck::kHintMs + kHoldMs + 40);
  }
  {
    SCOPED_TRACE("RTP-Info, a 1 fps camera beside a stream that came first");
    Track t(Hints(false, 0, true, 100));
    uint64_t tick = 0;
    for (int i = 0; i < 250; ++i, tick += 40) {
      t.Feed(MakePacket(9, static_cast<uint16_t>(7000 + i), 0, kStrayId | i, 0xEE, false), tick);
      if (i % 25 == 5) {
        t.Feed(MakePacket(7, static_cast<uint16_t>(100 + i / 25), 0, i / 25, 0x41, true), tick);
      }
      t.Pass(tick);
    }
    EXPECT_EQ(t.Ids(), Ids(0, 10));
    ASSERT_FALSE(t.out.empty());
    EXPECT_EQ(t.out[0].tick, 30 * 40 + 160u) << "its second packet, then the buffer's hold";
  }
  // A server's first packets need not carry the number RTP-Info announced:
  // a shared stream's came 13-14 numbers on, or a few before it (sent before
  // the play began). The run is the camera's with its first three, or once
  // it reached the announced number, and all of it goes out.
  struct Offset {
    int offset;
    uint64_t chosenAt;  // the packet whose arrival makes it the camera's
  };
  for (const Offset& c : std::vector<Offset>{{-6, 6}, {14, 2}, {100, 2}}) {
    SCOPED_TRACE("RTP-Info's number, the first packet " + std::to_string(c.offset) + " from it");
    Track t(Hints(false, 0, true, 1000));
    uint64_t tick = 0;
    t.Stream(7, static_cast<uint16_t>(1000 + c.offset), 0, 50, tick, 40);
    t.PassUntil(tick, tick + 1000);
    EXPECT_EQ(t.Ids(), Ids(0, 50));
    ASSERT_FALSE(t.out.empty());
    EXPECT_LE(t.out[0].tick, c.chosenAt * 40 + kHoldMs + 20);
    EXPECT_EQ(t.source.strays, 0u);
  }
}

// RTP-Info announced 1000 to a 1 fps camera (one packet a picture) beside a
// flood of random numbers at 500 a second. On another SSRC, two of the
// flood's strays land on 1000 and 1001 after the camera's first packet came
// there: the camera's clean SSRC met the number, so the flood's pair is
// chance and nothing of it comes out; the camera's stream is taken with its
// own two. On the camera's own SSRC (nothing else meets the number) its two
// from the announced number are still taken at once.
TEST(RtpSourceCheck, AnnouncedNumberBesideAFlood) {
  struct Case {
    const char* name;
    uint32_t floodSsrc;
    bool strayPair;  // flood strays on 1000 and 1001 between the camera's first two
  };
  for (const Case& c : std::vector<Case>{{"another SSRC floods, a pair on the announced number", 9, true},
                                         {"the camera's own SSRC floods", 7, false}}) {
    SCOPED_TRACE(c.name);
    Track t(Hints(false, 0, true, 1000));
    std::mt19937 r(5);
    uint64_t strayId = kStrayId;
    for (uint64_t tick = 0; tick <= 6000; tick += 20) {
      for (int k = 0; k < 10; ++k) {
        // Far from the camera's numbers: no chance run near them.
        const uint16_t seq = static_cast<uint16_t>(1300 + r() % 64900);
        t.Feed(MakePacket(c.floodSsrc, seq, 0, strayId++, 0xEE, false), tick);
      }
      if (tick % 1000 == 0 && tick > 0) {
        const uint64_t i = tick / 1000 - 1;
        t.Feed(MakePacket(7, static_cast<uint16_t>(1000 + i), 0, i, 0x41, true), tick);
      }
      if (c.strayPair && (tick == 1300 || tick == 1400)) {
        t.Feed(MakePacket(c.floodSsrc, static_cast<uint16_t>(1000 + (tick - 1300) / 100), 0, strayId++, 0xEE, false),
               tick);
      }
      t.Pass(tick);
    }
    EXPECT_EQ(t.Ids(), Ids(0, 6));
    ASSERT_FALSE(t.out.empty());
    EXPECT_LE(t.out[0].tick, 2000 + kHoldMs + 20) << "the camera's second packet, then the buffer's hold";
  }
}

// A camera that restarts: its new numbers behind the old ones or far ahead,
// or a new SSRC with or without a BYE for the old one. The stream goes on at
// the new source once its first three came and the old one was silent as
// long as the move needs; the buffer starts its numbering again (behind,
// another SSRC) or counts the gap (ahead), and none of the new packets is
// lost.
TEST(RtpSourceCheck, CameraRestartIsFollowed) {
  struct Case {
    const char* name;
    uint32_t ssrc;
    int back;
    bool bye;
    uint64_t darkMs;  // the longest the new stream may wait after the old one's last packet
  };
  // 25 packets a second: a picture interval of 40 ms (the shortest the
  // check assumes is 33 ms).
  for (const Case& c : std::vector<Case>{{"numbers 400 behind", 7, 400, false, 2 * 40},
                                         {"numbers 2 behind", 7, 2, false, 2 * 40},
                                         {"numbers 2000 ahead", 7, -2000, false, 2 * 40},
                                         {"new SSRC", 8, 50, false, 1000},
                                         {"new SSRC after a BYE", 8, 50, true, 0}}) {
    SCOPED_TRACE(c.name);
    Track t;
    uint64_t tick = 0;
    t.Stream(7, 1000, 0, 100, tick, 40);
    const uint64_t lastOld = tick - 40;
    if (c.bye) t.source.NoteBye(7);
    t.Stream(c.ssrc, static_cast<uint16_t>(1100 - c.back), 100, 100, tick, 40);
    t.PassUntil(tick, tick + 1000);
    EXPECT_EQ(t.Ids(), Ids(0, 200));
    EXPECT_EQ(t.source.ssrc(), c.ssrc);
    EXPECT_EQ(t.buffer.lostTotal, c.back < 0 ? uint64_t(-c.back) : 0u);
    // Its first three, or the silence the move needs, then the hold.
    const auto first = std::find_if(t.out.begin(), t.out.end(), [](const Track::Out& o) { return o.id == 100; });
    ASSERT_NE(first, t.out.end());
    EXPECT_LE(first->tick, std::max(lastOld + 3 * 40, lastOld + c.darkMs) + kHoldMs + 40);
  }
}

// A camera that restarts a few numbers behind while the hole of a packet its
// old stream lost still waits (its last packets beyond the hole in the
// buffer once it fell silent, or still in the check's slots while it may go
// on), its first packets read by a busy pass at once: the restart's packets
// of numbers the old stream holds or waits for go on with the restart, not
// into the old stream (its hole, or as second copies), and the old stream's
// last packets come out before the restart's.
TEST(RtpSourceCheck, RestartBehindAnOpenHoleIsFollowed) {
  struct Case {
    const char* name;
    int perPicture;      // packets a picture, each picture read at once
    uint64_t pictureMs;
    uint16_t restartAt;  // the old stream lost 1096 and ended at 1099
    uint64_t pauseMs;    // after the old stream's last picture
  };
  for (const Case& c : std::vector<Case>{{"behind the hole", 1, 40, 1090, 120},
                                         {"beyond the hole, in the buffer", 1, 40, 1097, 120},
                                         {"beyond the hole, in the slots", 5, 200, 1098, 100}}) {
    SCOPED_TRACE(c.name);
    Track t;
    uint64_t tick = 0;
    for (int i = 0; i < 100; tick += c.pictureMs) {
      for (int k = 0; k < c.perPicture; ++k, ++i) {
        if (i != 96) t.Feed(MakePacket(7, static_cast<uint16_t>(1000 + i), 0, i, 0x41, false), tick);
      }
      t.Pass(tick);
    }
    tick -= c.pictureMs;
    t.PassUntil(tick + 20, tick + c.pauseMs - 20);
    tick += c.pauseMs;
    for (int i = 0; i < 10; ++i) {
      t.Feed(MakePacket(7, static_cast<uint16_t>(c.restartAt + i), 0, 100 + i, 0x41, false), tick);
    }
    t.Pass(tick);
    tick += c.pictureMs;
    for (int i = 10; i < 100; tick += c.pictureMs) {
      for (int k = 0; k < c.perPicture; ++k, ++i) {
        t.Feed(MakePacket(7, static_cast<uint16_t>(c.restartAt + i), 0, 100 + i, 0x41, false), tick);
      }
      t.Pass(tick);
    }
    t.PassUntil(tick, tick + 1000);
    // Everything but the lost packet 96, in order; the first 90 shown apart.
    const std::vector<uint64_t> ids = t.Ids();
    ASSERT_GE(ids.size(), 90u);
    EXPECT_EQ(std::vector<uint64_t>(ids.begin(), ids.begin() + 90), Ids(0, 90));
    std::vector<uint64_t> want = Ids(90, 6);
    for (const uint64_t id : Ids(97, 103)) want.push_back(id);
    EXPECT_EQ(std::vector<uint64_t>(ids.begin() + 90, ids.end()), want);
    EXPECT_EQ(t.buffer.lostTotal, 1u);
  }
}

// ---- Property test --------------------------------------------------------

enum class Strays {
  kNone,
  kForeign,        // another SSRC at the stream's numbers, now and then
  kFarOff,         // the camera's SSRC at far-off numbers, now and then
  kNear,           // a few on the camera's SSRC at its next numbers
  kFlood,          // random numbers on the camera's SSRC, about 200 a second
  kForeignFlood,   // a new SSRC for every packet, about 200 a second
  kCameraFlood,    // random numbers on the camera's SSRC, 1,000-10,000 a second
  kOtherFlood,     // random numbers on one other SSRC, 1,000-10,000 a second
  kManyFlood,      // a new SSRC for every packet, 1,000-10,000 a second
  kForeignStream,  // another SSRC's steady stream from before the camera's
};
const char* StrayName(Strays s) {
  switch (s) {
    case Strays::kNone: return "none";
    case Strays::kForeign: return "another SSRC at the stream's numbers";
    case Strays::kFarOff: return "camera SSRC, far-off numbers";
    case Strays::kNear: return "a few on the camera's SSRC at its next numbers";
    case Strays::kFlood: return "random numbers on the camera's SSRC, 200/s";
    case Strays::kForeignFlood: return "a new SSRC each, 200/s";
    case Strays::kCameraFlood: return "flood of random numbers on the camera's SSRC";
    case Strays::kOtherFlood: return "flood of random numbers on another SSRC";
    case Strays::kManyFlood: return "flood of a new SSRC each";
    case Strays::kForeignStream: return "another SSRC's steady stream from before the camera's";
  }
  return "?";
}

// What the camera does beside sending its stream.
enum class Event { kNone, kSsrcChange, kSsrcChangeBye, kRestartBehind, kRestartAhead, kLateFirst };
const char* EventName(Event e) {
  switch (e) {
    case Event::kNone: return "none";
    case Event::kSsrcChange: return "new SSRC, no BYE";
    case Event::kSsrcChangeBye: return "new SSRC after a BYE";
    case Event::kRestartBehind: return "same SSRC restarts behind";
    case Event::kRestartAhead: return "same SSRC restarts ahead";
    case Event::kLateFirst: return "first picture 1 s after PLAY";
  }
  return "?";
}

enum class Named { kNone, kRight, kWrong };

struct Scenario {
  double fps = 25;
  int packetsPerPicture = 1;
  int keyKind = 0;  // 0 single packet, 1 STAP-A and IDR, 2 FU-A
  double loss = 0;
  int jitterMs = 0;
  bool clockJump = false;
  Named named = Named::kNone;
  bool rtpInfo = false;  // PLAY's RTP-Info announced the first number
  bool busy = false;
  bool strayTimestamps = false;  // strays carry the stream's timestamps
  Strays strays = Strays::kNone;
  int floodRate = 0;  // packets a second
  Event event = Event::kNone;
  int restartBy = 0;  // numbers behind or ahead
  int seconds = 20;

  std::string Describe(uint64_t seed) const {
    std::ostringstream s;
    s << "seed " << seed << ": " << fps << " fps, " << packetsPerPicture
      << " packets a picture, key frames "
      << (keyKind == 0 ? "single packet" : keyKind == 1 ? "STAP-A + IDR" : "FU-A") << ", loss "
      << loss * 100 << " %, jitter " << jitterMs << " ms" << (clockJump ? ", clock jumps +2 h" : "")
      << (named == Named::kRight ? ", SSRC named" : named == Named::kWrong ? ", SSRC named unlike the packets'" : "")
      << (rtpInfo ? ", RTP-Info" : "") << (busy ? ", busy machine" : "") << ", event: " << EventName(event);
    if (restartBy != 0) s << " by " << restartBy;
    s << ", strays: " << StrayName(strays);
    if (floodRate > 0) s << " at " << floodRate << "/s";
    s << (strayTimestamps ? " (with the stream's timestamps)" : "");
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
  const int named = pick(6);
  s.named = named < 3 ? Named::kNone : named < 5 ? Named::kRight : Named::kWrong;
  s.rtpInfo = pick(2) == 0;
  s.busy = pick(3) == 0;
  s.strayTimestamps = pick(2) == 0;
  s.strays = static_cast<Strays>(pick(10));
  if (s.strays >= Strays::kCameraFlood && s.strays <= Strays::kManyFlood) s.floodRate = 1000 + pick(9001);
  const int event = pick(10);
  s.event = event < 5 ? Event::kNone : static_cast<Event>(event - 4);
  if (s.event == Event::kRestartBehind || s.event == Event::kRestartAhead) s.restartBy = 1 + pick(1000);
  // Strays of another SSRC that carry the camera's own next numbers are what
  // a new encoder's stream looks like once the camera stopped: those rows
  // keep the camera's SSRC.
  if (s.strays == Strays::kForeign && (s.event == Event::kSsrcChange || s.event == Event::kSsrcChangeBye)) {
    s.strays = Strays::kNone;
  }
  // Without a hint the first stream to deliver is the camera's: a foreign one
  // from before it stays out only by what the camera said.
  if (s.strays == Strays::kForeignStream && s.named != Named::kRight) s.rtpInfo = true;
  if (s.event == Event::kLateFirst && pick(2) == 0) {
    s.fps = 1;  // the camera a deployed 1 fps camera is: one packet a picture
    s.packetsPerPicture = 1;
    s.keyKind = 0;
  }
  s.seconds = s.fps < 5 ? 20 : 12;  // slow tracks need longer to show their faults
  return s;
}

struct Arrival {
  int64_t atUs;
  bool bye = false;  // an RTCP BYE of byeSsrc rather than a packet
  uint32_t byeSsrc = 0;
  RtpPacket packet;
};

// One packet the camera sent: its place in the camera's order is its index.
struct Sent {
  int segment;  // 0, then 1 after a restart or a new SSRC
  uint32_t ssrc;
  uint16_t seq;
  bool lost;
  int64_t arrivalUs;
  uint64_t tick = 0;  // of the pass that read it
};

// What a run gives: the camera's packets in order of sending and the output.
struct Simulation {
  std::vector<Sent> sent;
  int64_t checkedUpTo = 0;      // index after the last packet checked
  int64_t segmentStart[2] = {0, -1};  // first index of each segment
  int64_t byeUs = -1;
  uint64_t byeTick = 0;         // of the pass that read the BYE
  uint64_t firstTick = 0;       // of the first packet of all
  std::vector<uint64_t> passes; // every pass's tick
  std::map<uint32_t, std::vector<uint64_t>> strayTicks;  // by SSRC: the passes that read its strays
  Track track;
};

void Simulate(const Scenario& s, std::mt19937_64& r, Simulation& run) {
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(r) < p; };
  const uint32_t ssrc = static_cast<uint32_t>(r());
  const uint16_t seq0 = static_cast<uint16_t>(r());
  const uint32_t ts0 = static_cast<uint32_t>(r());
  const uint32_t newSsrc = ssrc ^ 0x00FF00FFu;
  const uint32_t foreign = ssrc ^ 0x5A5A5A5Au;
  RtpSourceHints hints;
  hints.ssrcNamed = s.named != Named::kNone;
  hints.ssrc = s.named == Named::kRight ? ssrc : ssrc ^ 0x0F0F0F0Fu;
  run.track.source.Reset(hints);
  // The foreign steady stream starts up to 0.5 s before the camera's first
  // picture; the camera's then starts 0.5 s after PLAY.
  const int64_t startUs = (s.event == Event::kLateFirst ? 1000000 : 0) +
                          (s.strays == Strays::kForeignStream ? 500000 : 0);
  std::vector<Arrival> arrivals;
  arrivals.reserve(static_cast<size_t>(s.seconds * (s.fps * 8 + 220 + s.floodRate)));
  const int64_t endUs = int64_t(s.seconds) * 1000000;
  const int64_t pictures = static_cast<int64_t>((s.seconds - startUs / 1e6) * s.fps);
  const int64_t gop = std::max<int64_t>(1, static_cast<int64_t>(s.fps * 2));
  const int64_t jumpAt = s.clockJump ? static_cast<int64_t>(r() % static_cast<uint64_t>(pictures)) : -1;
  const bool changes = s.event != Event::kNone && s.event != Event::kLateFirst;
  // The camera restarts somewhere in the middle, after a pause of up to 0.5 s.
  const int64_t changeAt = changes ? pictures * 3 / 10 + static_cast<int64_t>(r() % uint64_t(pictures * 4 / 10 + 1)) : -1;
  const int64_t pauseUs = changes ? static_cast<int64_t>(r() % 500000) : 0;
  uint32_t currentTs = ts0;
  uint32_t segmentSsrc = ssrc;
  uint16_t nextSeq = seq0;
  std::vector<int64_t> pictureStartUs;
  std::vector<uint16_t> pictureSeq;
  for (int64_t i = 0; i < pictures; ++i) {
    int64_t tUs = startUs + static_cast<int64_t>(static_cast<double>(i) * 1e6 / s.fps);
    if (changeAt >= 0 && i >= changeAt) tUs += pauseUs;
    if (i == changeAt) {
      run.segmentStart[1] = static_cast<int64_t>(run.sent.size());
      if (s.event == Event::kSsrcChange || s.event == Event::kSsrcChangeBye) {
        segmentSsrc = newSsrc;
        nextSeq = static_cast<uint16_t>(r());
      } else if (s.event == Event::kRestartBehind) {
        nextSeq = static_cast<uint16_t>(nextSeq - s.restartBy);
      } else {
        nextSeq = static_cast<uint16_t>(nextSeq + s.restartBy);
      }
      if (s.event == Event::kSsrcChangeBye) {
        // The BYE leaves with the old encoder's last report, before the new
        // one's first picture.
        run.byeUs = tUs - pauseUs / 2;
        arrivals.push_back({run.byeUs, true, ssrc, RtpPacket()});
      }
    }
    if (tUs >= endUs) break;
    uint32_t ts = ts0 + static_cast<uint32_t>(static_cast<double>(i) * 90000 / s.fps);
    if (jumpAt >= 0 && i >= jumpAt) ts += 7200u * 90000u;
    currentTs = ts;
    const bool key = i % gop == 0;
    int count = s.packetsPerPicture;
    if (key && s.keyKind == 0) count = 1;
    if (key && s.keyKind == 2) count = std::max(2, count);
    pictureStartUs.push_back(tUs);
    pictureSeq.push_back(nextSeq);
    for (int k = 0; k < count; ++k) {
      uint8_t lead = count == 1 ? (key ? 0x65 : 0x41) : 0x7C;
      if (key && s.keyKind == 1 && k == 0) lead = 0x78;
      const uint16_t seq = nextSeq++;
      const int64_t sendUs = tUs + k * 300;
      const bool lost = chance(s.loss);
      const int64_t arrivalUs =
          sendUs + 1000 + (s.jitterMs > 0 ? static_cast<int64_t>(r() % uint64_t(s.jitterMs * 1000)) : 0);
      if (tUs < endUs - 4000000) run.checkedUpTo = static_cast<int64_t>(run.sent.size()) + 1;
      run.sent.push_back({changeAt >= 0 && i >= changeAt ? 1 : 0, segmentSsrc, seq, lost, arrivalUs});
      if (!lost) {
        arrivals.push_back({arrivalUs, false, 0,
                            MakePacket(segmentSsrc, seq, ts, run.sent.size() - 1, lead, k == count - 1)});
      }
    }
  }
  if (s.rtpInfo) run.track.source.NameFirstSequence(seq0);
  // Strays, with their own marked payloads.
  uint64_t strayId = kStrayId;
  auto stray = [&](int64_t atUs, uint32_t strayssrc, uint16_t seq) {
    const uint32_t ts = s.strayTimestamps ? currentTs : static_cast<uint32_t>(r());
    arrivals.push_back({atUs, false, 0,
                        MakePacket(strayssrc, seq, ts, strayId++, static_cast<uint8_t>(r()), chance(0.5))});
  };
  auto streamSeqAt = [&](int64_t atUs) {
    // The number the camera sends next at that time.
    const auto it = std::upper_bound(pictureStartUs.begin(), pictureStartUs.end(), atUs);
    if (it == pictureStartUs.end()) return nextSeq;
    return pictureSeq[size_t(it - pictureStartUs.begin())];
  };
  switch (s.strays) {
    case Strays::kNone:
      break;
    case Strays::kForeign:
      // Unless a hint names the camera's stream, whichever stream delivers
      // first is the camera's: these start once it surely has. Carrying the
      // number RTP-Info announced they look like the camera's own but for
      // the SSRC, which rules them out once the camera's first packet came.
      for (int64_t t = s.named == Named::kRight ? startUs : 6000000; t < endUs;
           t += 20000 + static_cast<int64_t>(r() % 80000)) {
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
        stray(t, s.strays == Strays::kFlood ? ssrc : static_cast<uint32_t>(r()), static_cast<uint16_t>(r()));
      }
      break;
    case Strays::kCameraFlood:
    case Strays::kOtherFlood:
    case Strays::kManyFlood: {
      const int64_t meanUs = 1000000 / s.floodRate;
      for (int64_t t = 0; t < endUs; t += static_cast<int64_t>(r() % uint64_t(2 * meanUs + 1))) {
        const uint32_t who = s.strays == Strays::kCameraFlood  ? ssrc
                             : s.strays == Strays::kOtherFlood ? foreign
                                                               : static_cast<uint32_t>(r());
        stray(t, who, static_cast<uint16_t>(r()));
      }
      break;
    }
    case Strays::kForeignStream: {
      // Another stream, numbers in a row, a few packets a picture.
      const int64_t from = startUs - static_cast<int64_t>(r() % 500000);
      const int64_t stepUs = 1000000 / (5 + static_cast<int64_t>(r() % 26));
      const int perPicture = 1 + static_cast<int>(r() % 4);
      // Its numbers never reach those RTP-Info announces for the camera's:
      // a stream there is the camera's for all the check can tell (once in
      // 512, RtpSourceCheck::kAnnouncedAhead).
      auto meets = [&](uint16_t first) {
        const int d = static_cast<int16_t>(static_cast<uint16_t>(first - seq0));
        return d >= -4096 && d < RtpSourceCheck::kAnnouncedAhead;
      };
      uint16_t seq = static_cast<uint16_t>(r());
      while (s.rtpInfo && meets(seq)) seq = static_cast<uint16_t>(r());
      for (int64_t t = from; t < endUs; t += stepUs) {
        for (int k = 0; k < perPicture; ++k) stray(t + k * 300, foreign, seq++);
      }
      break;
    }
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
  bool any = false;
  while (next < arrivals.size() || passUs < endUs + 2000000) {
    int64_t due = passUs + 20000;
    if (next < arrivals.size() && arrivals[next].atUs < due) due = std::max(passUs, arrivals[next].atUs);
    if (s.busy && chance(0.01)) due += static_cast<int64_t>(r() % 300000);
    passUs = due;
    const uint64_t tick = base + static_cast<uint64_t>(passUs / 1000);
    while (next < arrivals.size() && arrivals[next].atUs <= passUs) {
      Arrival& a = arrivals[next++];
      if (a.bye) {
        run.byeTick = tick;
        run.track.source.NoteBye(a.byeSsrc);
        continue;
      }
      if (!any) run.firstTick = tick;
      any = true;
      const uint64_t id = IdOf(a.packet);
      if ((id & kStrayId) == 0) {
        run.sent[id].tick = tick;
      } else {
        run.strayTicks[a.packet.ssrc].push_back(tick);
      }
      run.track.Feed(std::move(a.packet), tick);
    }
    run.passes.push_back(tick);
    run.track.Pass(tick);
  }
}

// The first pass at or after tick.
uint64_t PassAtOrAfter(const Simulation& run, uint64_t tick) {
  const auto it = std::lower_bound(run.passes.begin(), run.passes.end(), tick);
  return it == run.passes.end() ? UINT64_MAX : *it;
}

// The first run of a segment the check takes: consecutive numbers, none
// lost, as long as the check needs. That is three; on an SSRC that also
// carries random numbers, longer than they make by chance: among those held
// at a time (kept kSourceMs each) and among those that came while the run
// gathered (a chance run that keeps growing is kept). A slow camera beside
// such a flood needs seconds for it: nothing can tell its packets from the
// flood's sooner, and past the session's no-video time-out nothing is asked.
struct FirstRun {
  bool flooded = false;        // the longer run is needed
  int64_t start = -1;          // index of its first packet
  int length = 0;
  uint64_t ready = UINT64_MAX; // the pass that read its last packet (in any order)
};

FirstRun FindFirstRun(const Scenario& s, const Simulation& run, int64_t segment, int64_t from, int64_t to) {
  const bool flooded = (s.strays == Strays::kFlood || s.strays == Strays::kCameraFlood) &&
                       (segment == 0 || s.event == Event::kRestartBehind || s.event == Event::kRestartAhead);
  const uint64_t rate = s.strays == Strays::kFlood ? 200 : uint64_t(s.floodRate);
  const size_t held = std::min<size_t>(RtpSourceCheck::kMaxSources, rate * RtpSourceCheck::kSourceMs / 1000 + 16);
  static const std::vector<uint64_t> kNone;
  const auto found = run.strayTicks.find(run.sent[size_t(from)].ssrc);
  const std::vector<uint64_t>& strays = found == run.strayTicks.end() ? kNone : found->second;
  FirstRun best;
  best.flooded = flooded;
  for (int64_t i = from; i < to; ++i) {
    uint64_t earliest = UINT64_MAX, last = 0;
    for (int64_t j = i; j < to && !run.sent[size_t(j)].lost; ++j) {
      earliest = std::min(earliest, run.sent[size_t(j)].tick);
      last = std::max(last, run.sent[size_t(j)].tick);
      const int length = static_cast<int>(j - i + 1);
      int needed = RtpSourceCheck::kDeliverRun;
      if (flooded) {
        const size_t during = static_cast<size_t>(std::upper_bound(strays.begin(), strays.end(), last) -
                                                  std::lower_bound(strays.begin(), strays.end(), earliest));
        needed = RtpSourceCheck::RunNeeded(std::max(held, during));
      }
      if (length < needed) continue;
      if (best.start < 0) {
        best.start = i;
        best.length = length;
      }
      best.ready = std::min(best.ready, last);
      break;
    }
  }
  return best;
}

// Checks one run; the empty text means every property holds.
std::string Check(const Scenario& s, const Simulation& run) {
  std::ostringstream problems;
  const auto& out = run.track.out;
  const int64_t segments = run.segmentStart[1] >= 0 ? 2 : 1;
  auto segmentEnd = [&](int64_t g) {
    return g == 0 && segments == 2 ? run.segmentStart[1] : static_cast<int64_t>(run.sent.size());
  };
  // Index of a camera packet by segment and number (unique within a segment).
  std::map<std::pair<int64_t, uint16_t>, int64_t> indexOf;
  for (size_t i = 0; i < run.sent.size(); ++i) indexOf[{run.sent[i].segment, run.sent[i].seq}] = int64_t(i);
  // Whether seq lies within a segment's numbers, or next to them (had the
  // camera begun earlier or gone on, those would be its own too).
  auto nearSegment = [&](int64_t g, uint32_t ssrc, uint16_t seq) {
    const Sent& first = run.sent[size_t(run.segmentStart[g])];
    const Sent& last = run.sent[size_t(segmentEnd(g) - 1)];
    if (first.ssrc != ssrc) return false;
    const int from = static_cast<int16_t>(static_cast<uint16_t>(seq - first.seq));
    const int to = static_cast<int16_t>(static_cast<uint16_t>(last.seq - seq));
    return from >= -RtpSourceCheck::kNearAhead && to >= -RtpSourceCheck::kNearAhead;
  };

  std::set<int64_t> realOut, strayPlaces;  // indices released, or whose number a stray took
  int64_t previous = -1;
  int64_t segmentNow = 0;  // the segment of the last camera packet released
  int64_t firstOut[2] = {-1, -1};  // first camera packet released of each segment
  uint64_t firstOutTick[2] = {UINT64_MAX, UINT64_MAX};
  for (const Track::Out& o : out) {
    if ((o.id & kStrayId) != 0) {
      // A stray may only take a number of the camera's current stream. A
      // restart near the old numbers has numbers of both: the stray took
      // the place of each stream's packet of that number.
      int64_t g = -1;
      for (int64_t h = segmentNow; h < segments; ++h) {
        if (!nearSegment(h, o.ssrc, o.seq)) continue;
        if (g < 0) g = h;
        const auto it = indexOf.find({h, o.seq});
        if (it != indexOf.end()) strayPlaces.insert(it->second);
      }
      if (g < 0) {
        problems << "a stray came out (SSRC " << std::hex << o.ssrc << std::dec << ", number " << o.seq
                 << ") that is no number of the camera's stream then\n";
        continue;
      }
      if (firstOutTick[g] == UINT64_MAX) firstOutTick[g] = o.tick;
      continue;
    }
    const int64_t index = static_cast<int64_t>(o.id);
    const int64_t g = run.sent[size_t(index)].segment;
    if (index <= previous) problems << "packet " << index << " came out after " << previous << "\n";
    if (firstOut[g] < 0) firstOut[g] = index;
    firstOutTick[g] = std::min(firstOutTick[g], o.tick);
    realOut.insert(index);
    previous = index;
    segmentNow = g;
  }
  for (int64_t g = 0; g < segments; ++g) {
    const int64_t from = run.segmentStart[g];
    const int64_t to = g == segments - 1 ? run.checkedUpTo : segmentEnd(g);
    if (from >= to) continue;
    const FirstRun taken = FindFirstRun(s, run, g, from, segmentEnd(g));
    // Beside a flood on its SSRC a slow camera may send no run long enough
    // before the end: nothing is promised of it then, but that no stray
    // comes out (checked above).
    if (taken.flooded && taken.start < 0) continue;
    // Nor when that run completes only after the session's no-video
    // time-out: the session has given the camera up and reconnected by then.
    uint64_t segmentFirstTick = UINT64_MAX;
    for (int64_t i = from; i < segmentEnd(g); ++i) {
      if (!run.sent[size_t(i)].lost) segmentFirstTick = std::min(segmentFirstTick, run.sent[size_t(i)].tick);
    }
    if (taken.flooded && taken.ready > segmentFirstTick + uint64_t(rtsp::SessionOptions().timeoutMs)) continue;
    if (firstOut[g] < 0) {
      problems << "no packet of the camera's stream " << g << " came out\n";
      continue;
    }
    // The stream starts at its first run in a row; one that came before and
    // not next to it may be left out.
    const int length = taken.start < 0 ? RtpSourceCheck::kDeliverRun : taken.length;
    const int64_t firstRun = taken.start < 0 ? to : taken.start;
    int reported = 0;
    for (int64_t i = firstRun; i < to; ++i) {
      if (realOut.count(i) != 0 || strayPlaces.count(i) != 0 || run.sent[size_t(i)].lost) continue;
      // At the very start, one that came after a later one may be left out.
      bool overtaken = false;
      for (int64_t j = i + 1; i < firstRun + length && j < std::min(to, firstRun + length + 1); ++j) {
        if (!run.sent[size_t(j)].lost && run.sent[size_t(j)].arrivalUs < run.sent[size_t(i)].arrivalUs) overtaken = true;
      }
      if (!overtaken && reported++ < 5) problems << "packet " << i << " arrived but never came out\n";
    }

    // First release: within the buffer's hold of the pass that read its
    // first three in a row (or, with RTP-Info, its announced first packet),
    // and after a move, of the old stream's silence the move needs.
    uint64_t ready = taken.ready;
    if (g == 0 && s.rtpInfo && !run.sent[0].lost && !run.sent[1].lost &&
        run.sent[0].arrivalUs <= run.sent[1].arrivalUs) {
      ready = std::min(ready, run.sent[1].tick);
    }
    if (g == 0 && s.named == Named::kWrong && !s.rtpInfo) {
      ready = std::max(ready, run.firstTick + RtpSourceCheck::kHintMs);
    }
    if (g == 1) {
      // The old stream's picture interval as the check may see it: the
      // camera's with jitter, a busy pass's delay on top.
      const uint64_t interval =
          std::clamp<uint64_t>(static_cast<uint64_t>(std::ceil(1000 / s.fps)) + 1 + s.jitterMs + (s.busy ? 300 : 0),
                               RtpSourceCheck::kMinIntervalMs, RtpSourceCheck::kMaxIntervalMs);
      uint64_t lastOld = 0;
      for (int64_t i = run.segmentStart[0]; i < run.segmentStart[1]; ++i) {
        if (!run.sent[size_t(i)].lost) lastOld = std::max(lastOld, run.sent[size_t(i)].tick);
      }
      uint64_t silence = 2 * interval;
      if (s.event == Event::kSsrcChange) silence = std::max<uint64_t>(RtpSourceCheck::kOtherSsrcMs, 3 * interval);
      ready = std::max(ready, lastOld + silence);
      if (s.event == Event::kSsrcChangeBye) ready = std::max(taken.ready, run.byeTick);
    }
    if (ready != UINT64_MAX) {
      // The pass that chooses it, then the buffer's first hold; where the
      // buffer keeps its numbering (the same SSRC ahead), a lower one of the
      // new numbers that comes later holds the hole in front of it for its
      // own hold.
      const uint64_t later = g == 1 && s.event == Event::kRestartAhead ? uint64_t(s.jitterMs) : 0;
      const uint64_t due = PassAtOrAfter(run, PassAtOrAfter(run, ready) + kHoldMs + later);
      if (firstOutTick[g] > due) {
        problems << "stream " << g << " first came out at " << firstOutTick[g] - 100000 << " ms, due at "
                 << due - 100000 << " ms\n";
      }
    }
  }

  // Every hole in the output is counted once, in front of the packet after
  // it; a restart of the buffer's numbering (another SSRC, numbers behind or
  // far ahead) leaves none.
  uint64_t holes = 0;
  for (size_t k = 0; k < out.size(); ++k) {
    uint32_t want = 0;
    if (k > 0 && out[k].ssrc == out[k - 1].ssrc) {
      const int d = static_cast<int16_t>(static_cast<uint16_t>(out[k].seq - out[k - 1].seq));
      if (d >= 1 && d - 1 <= RtpSourceCheck::kMaxDropout) want = static_cast<uint32_t>(d - 1);
    }
    if (out[k].lost != want) {
      problems << "number " << out[k].seq << " came out with lost " << out[k].lost << " for a hole of "
               << want << "\n";
      break;
    }
    holes += want;
  }
  if (run.track.buffer.lostTotal != holes) {
    problems << "lostTotal " << run.track.buffer.lostTotal << ", holes in the output " << holes << "\n";
  }
  return problems.str();
}

struct PropertyTotals {
  uint64_t strayKeptOut = 0, strayCost = 0, lostCounted = 0, lostSent = 0;
};

// Draws, runs and checks one seed's case; the empty text means it holds.
std::string RunSeed(uint64_t seed, PropertyTotals& totals) {
  std::mt19937_64 r(seed);
  const Scenario s = Draw(r);
  Simulation run;
  Simulate(s, r, run);
  const std::string problems = Check(s, run);
  for (const Sent& sent : run.sent) totals.lostSent += sent.lost ? 1 : 0;
  totals.lostCounted += run.track.buffer.lostTotal;
  totals.strayKeptOut += run.track.source.strays + run.track.source.held();
  for (const Track::Out& o : run.track.out) totals.strayCost += (o.id & kStrayId) != 0 ? 1 : 0;
  return problems.empty() ? problems : s.Describe(seed) + "\n" + problems;
}

// Random cameras and networks: every packet the camera sent comes out once,
// in order, unless it was lost on the way (or a stray of the camera's SSRC
// took its number); no packet of another SSRC comes out while the camera's
// stream goes on; the stream's first packet and the first after a restart
// come out as soon as the hints, three in a row and the silence a move needs
// allow; every loss is counted once. The sample is 64 seeds (a flood of
// 10,000 a second for 20 s makes a seed take 0.4 s under the address
// sanitizer). Set TOLLVANE_PROPERTY_SEEDS for more seeds (and
// TOLLVANE_PROPERTY_FIRST for where to start: 10,000 take a minute in a
// release build on 8 cores, split), TOLLVANE_PROPERTY_SEED to run one,
// TOLLVANE_PROPERTY_TRACE to see it.
TEST(RtpSourceCheck, PropertyEveryRealPacketOnceInOrder) {
  const testutil::PropertySeeds drawn = testutil::ReadPropertySeeds(64);
  const uint64_t first = drawn.first, seeds = drawn.count;
  PropertyTotals totals;
  int failures = 0;
  for (uint64_t seed = first; seed < first + seeds; ++seed) {
    const std::string problems = RunSeed(seed, totals);
    if (!problems.empty()) {
      ADD_FAILURE() << problems;
      if (++failures >= 10) break;
    }
  }
  std::printf("%llu seeds: strays kept out %llu, strays out in a real packet's place %llu; "
              "losses on the way %llu, counted %llu\n",
              static_cast<unsigned long long>(seeds), static_cast<unsigned long long>(totals.strayKeptOut),
              static_cast<unsigned long long>(totals.strayCost), static_cast<unsigned long long>(totals.lostSent),
              static_cast<unsigned long long>(totals.lostCounted));
}

// Cases of the property test beyond its sample that once failed, nearly all
// beside random numbers on the camera's own SSRC, each for a fault of its own
// (a tail beyond a hole, two runs at one number, a copy at a run's start, a
// stray dating the camera's last packet, strays a piece of the stream
// continued, a restart behind an open hole, an old stream's copy kept for a
// restart, a piece of the stream beyond the slots taken for a restart...):
// they keep those mended in `make test`. The seeds stand for these cases only while the generator
// draws as it does now; run the 10,000 after changing it.
// Each seed is a test of its own, so that they run side by side.
class FloodCasesThatOnceFailed : public ::testing::TestWithParam<uint64_t> {};

TEST_P(FloodCasesThatOnceFailed, Passes) {
  PropertyTotals totals;
  EXPECT_EQ(RunSeed(GetParam(), totals), "");
}

INSTANTIATE_TEST_SUITE_P(RtpSourceCheck, FloodCasesThatOnceFailed,
                         ::testing::Values(539, 794, 844, 896, 1074, 1634, 1661, 2495, 2734, 3123, 3173, 3751, 4074,
                                           4417, 4508, 5098, 5260, 5611, 6724, 7430, 7591, 8417, 8963, 9028, 9029,
                                           9314, 9426, 11644, 15284, 25455, 27664),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                           return "seed" + std::to_string(info.param);
                         });

}  // namespace
