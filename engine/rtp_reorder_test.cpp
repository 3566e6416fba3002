#include "engine/rtp_reorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <random>

namespace {

// The payload of a packet that is not the camera's: the buffer never looks
// at payloads, the tests tell by it which packet came out.
constexpr uint8_t kStrayPayload = 0xEE;

rtsp::RtpPacket Packet(uint16_t sequence, uint64_t arrivalMs, uint32_t timestamp = 0,
                       uint8_t payload = 0) {
  rtsp::RtpPacket p;
  p.sequence = sequence;
  p.arrivalTickMs = arrivalMs;
  p.timestamp = timestamp;
  p.data = {payload};
  p.payloadSize = 1;
  return p;
}

struct Released {
  int64_t sequence;
  uint32_t lost;
  bool stray = false;
  bool operator==(const Released&) const = default;
};

void PrintTo(const Released& r, std::ostream* os) {
  *os << r.sequence << (r.stray ? " (stray)" : "") << " lost " << r.lost;
}

std::vector<Released> PopAll(rtsp::RtpReorderBuffer& buffer, uint64_t nowMs) {
  std::vector<Released> out;
  rtsp::RtpPacket p;
  uint32_t lost = 0;
  while (buffer.Pop(p, lost, nowMs)) {
    out.push_back({p.sequence, lost, !p.data.empty() && p.data[0] == kStrayPayload});
  }
  return out;
}

class RtpReorder : public ::testing::Test {
 protected:
  rtsp::RtpReorderBuffer buffer{256, 150};
};

TEST_F(RtpReorder, OutOfOrderReleasedInOrderAfterInitialHold) {
  buffer.Insert(Packet(10, 1000));
  buffer.Insert(Packet(12, 1020));
  buffer.Insert(Packet(11, 1040));
  EXPECT_TRUE(PopAll(buffer, 1149).empty());
  EXPECT_EQ(PopAll(buffer, 1150), (std::vector<Released>{{10, 0}, {11, 0}, {12, 0}}));
  EXPECT_EQ(buffer.lostTotal, 0u);
  EXPECT_EQ(buffer.received, 3u);
}

TEST_F(RtpReorder, GapWaitsHoldThenCountsLoss) {
  buffer.Insert(Packet(10, 1000));
  buffer.Insert(Packet(12, 1100));
  EXPECT_EQ(PopAll(buffer, 1150), (std::vector<Released>{{10, 0}}));
  EXPECT_TRUE(PopAll(buffer, 1249).empty());
  EXPECT_EQ(PopAll(buffer, 1250), (std::vector<Released>{{12, 1}}));
  EXPECT_EQ(buffer.lostTotal, 1u);
}

TEST_F(RtpReorder, FullBufferStopsWaiting) {
  rtsp::RtpReorderBuffer small(4, 150);
  small.Insert(Packet(1, 0));
  small.Insert(Packet(3, 0));
  small.Insert(Packet(4, 0));
  EXPECT_TRUE(PopAll(small, 10).empty());
  small.Insert(Packet(5, 0));
  // Four held: the initial hold ends; then three are left, so the gap waits.
  EXPECT_EQ(PopAll(small, 10), (std::vector<Released>{{1, 0}}));
  small.Insert(Packet(6, 20));
  EXPECT_EQ(PopAll(small, 20), (std::vector<Released>{{3, 1}, {4, 0}, {5, 0}}));
  // 6 came beyond the hole: it waits for the packet after it.
  small.Insert(Packet(7, 30));
  EXPECT_EQ(PopAll(small, 30), (std::vector<Released>{{6, 0}, {7, 0}}));
  EXPECT_EQ(small.lostTotal, 1u);
}

TEST_F(RtpReorder, LateAndDuplicatePacketsDropped) {
  buffer.Insert(Packet(10, 0));
  buffer.Insert(Packet(12, 0));
  buffer.Insert(Packet(12, 0));
  EXPECT_EQ(buffer.packets.size(), 2u);
  EXPECT_EQ(PopAll(buffer, 1000), (std::vector<Released>{{10, 0}, {12, 1}}));
  buffer.Insert(Packet(11, 1000));
  EXPECT_TRUE(buffer.packets.empty());
  EXPECT_EQ(buffer.received, 2u);
}

TEST_F(RtpReorder, EarlierPacketBeforeFirstReleaseIsKept) {
  buffer.Insert(Packet(10, 0));
  buffer.Insert(Packet(9, 10));
  EXPECT_EQ(PopAll(buffer, 150), (std::vector<Released>{{9, 0}, {10, 0}}));
}

TEST_F(RtpReorder, SequenceWrapExtends) {
  buffer.Insert(Packet(65535, 0));
  buffer.Insert(Packet(0, 0));
  EXPECT_EQ(buffer.highestSeq, 65536);
  ASSERT_EQ(buffer.packets.size(), 2u);
  EXPECT_EQ(buffer.packets.begin()->first, 65535);
  EXPECT_EQ(buffer.packets.rbegin()->first, 65536);
  EXPECT_EQ(PopAll(buffer, 150), (std::vector<Released>{{65535, 0}, {0, 0}}));
}

TEST_F(RtpReorder, JumpRestartsNumberingAndReportsPendingLoss) {
  buffer.Insert(Packet(97, 0));
  EXPECT_EQ(PopAll(buffer, 150).size(), 1u);
  buffer.Insert(Packet(98, 200));
  buffer.Insert(Packet(99, 200));
  buffer.Insert(Packet(100, 200));
  EXPECT_EQ(PopAll(buffer, 200).size(), 3u);
  // 101 is missing, so these three wait behind it.
  buffer.Insert(Packet(102, 300));
  buffer.Insert(Packet(103, 300));
  buffer.Insert(Packet(104, 300));
  EXPECT_TRUE(PopAll(buffer, 300).empty());
  // Packets with far-off numbers are no restart yet; four in a row are.
  buffer.Insert(Packet(5000, 310));
  buffer.Insert(Packet(5001, 310));
  buffer.Insert(Packet(5002, 310));
  EXPECT_EQ(buffer.packets.size(), 3u);
  EXPECT_EQ(buffer.pendingLost, 0);
  buffer.Insert(Packet(5003, 310));
  EXPECT_EQ(buffer.packets.size(), 4u);
  EXPECT_EQ(buffer.pendingLost, 4);
  EXPECT_FALSE(buffer.outputStarted);
  EXPECT_TRUE(PopAll(buffer, 459).empty());  // a new initial hold
  EXPECT_EQ(PopAll(buffer, 460),
            (std::vector<Released>{{5000, 4}, {5001, 0}, {5002, 0}, {5003, 0}}));
  // 101 to 104 were given up: the counter says so (the missing 101 and the
  // three that waited behind it).
  EXPECT_EQ(buffer.lostTotal, 4u);
  EXPECT_EQ(buffer.highestSeq, 5003);
}

// A flood of packets whose numbers leap about: each leap throws away what
// was held, and every packet thrown away is counted.
TEST_F(RtpReorder, EveryPacketThrownAwayAtJumpsIsCounted) {
  uint16_t seq = 100;
  uint64_t inserted = 0;
  for (int i = 0; i < 50; ++i) {
    for (int k = 0; k < 4; ++k, ++inserted) buffer.Insert(Packet(seq++, 10));
    seq = static_cast<uint16_t>(seq + 20000);
  }
  uint64_t released = PopAll(buffer, 1000).size();
  EXPECT_EQ(released, 4u);                   // only the last four survive
  EXPECT_EQ(buffer.lostTotal, inserted - 4);  // 49 leaps of 4 held packets
}

// A camera's stream as it comes: five FU-A-like fragments per picture that
// share their first byte (the FU indicator), the marker on the last one.
rtsp::RtpPacket Fragment(uint16_t sequence, uint64_t arrivalMs, uint32_t timestamp, int fragment) {
  rtsp::RtpPacket p = Packet(sequence, arrivalMs, timestamp, 0x7C);
  p.data.push_back(fragment == 0 ? 0x85 : fragment == 4 ? 0x45 : 0x05);
  p.payloadSize = p.data.size();
  p.payloadType = 96;
  p.marker = fragment == 4;
  return p;
}

// Stray packets on the track's port and SSRC with random numbers beside the
// real stream, ten for each real one from the first on, and a payload of
// their own: numbers that land inside the window must neither displace a
// real packet of that number (also not the one due next, nor during the
// first hold) nor open gaps, and the ones outside must not restart the
// numbering.
TEST_F(RtpReorder, StrayPacketsBesideTheStreamCostItNothing) {
  struct StrayKind {
    const char* name;
    bool randomTimestamps;  // else the real stream's current timestamp
  };
  for (const StrayKind kind : {StrayKind{"random timestamps", true}, StrayKind{"real timestamps", false}}) {
    SCOPED_TRACE(kind.name);
    rtsp::RtpReorderBuffer b(256, 150);
    uint64_t state = 88172645463325252ULL;
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    std::vector<Released> released;
    uint64_t strays = 0;
    const uint16_t first = 60000;  // wraps on the way
    for (int i = 0; i < 20000; ++i) {
      const uint64_t now = 1000 + uint64_t(i) / 4;
      const uint32_t ts = 90000u + uint32_t(i / 5) * 3600u;
      b.Insert(Fragment(static_cast<uint16_t>(first + i), now, ts, i % 5));
      for (int k = 0; k < 10; ++k, ++strays) {
        const uint64_t r = next();
        rtsp::RtpPacket stray = Packet(static_cast<uint16_t>(r), now,
                                       kind.randomTimestamps ? static_cast<uint32_t>(r >> 32) : ts, kStrayPayload);
        stray.data.push_back(static_cast<uint8_t>(r >> 16));
        stray.payloadSize = stray.data.size();
        stray.payloadType = 96;
        b.Insert(std::move(stray));
      }
      for (const Released& r : PopAll(b, now)) released.push_back(r);
    }
    for (const Released& r : PopAll(b, 1000000)) released.push_back(r);
    // Every real packet in order with nothing lost, the first one first; a
    // stray may only follow the last of them (numbered right after it,
    // nothing real to tell it by).
    ASSERT_GE(released.size(), 20000u);
    EXPECT_LE(released.size(), 20002u);
    size_t displaced = 0;
    for (size_t i = 0; i < 20000; ++i) {
      ASSERT_EQ(released[i].sequence, static_cast<uint16_t>(first + i)) << i;
      EXPECT_EQ(released[i].lost, 0u) << i;
      if (released[i].stray) {
        ++displaced;
        ADD_FAILURE() << "a stray was released in place of real packet " << i;
      }
    }
    std::printf("%s: %zu of 20000 real packets displaced by strays\n", kind.name, displaced);
    EXPECT_EQ(b.lostTotal, 0u);
    EXPECT_GT(b.strays, strays * 9 / 10);
  }
}

// Strays at the stream's edges: output starts at the first packet received
// or the run that joins it (at the stream's run when a stray came first),
// a stray held ahead of the stream when the first hold ends still gives way
// to the real packet of its number, and one held ahead of the stream when it
// pauses is not released across the hole. Strays are about from the start
// (one sits on probation). Sound samples begin unalike, so their payloads
// tell nothing; picture fragments begin alike.
TEST_F(RtpReorder, StraysAtTheStreamsEdgesAreNotReleased) {
  struct Extra {
    uint16_t sequence;
    uint64_t atMs;
    bool stray;
    bool beforeTheStream = false;  // received before the real packet of atMs
  };
  struct Case {
    const char* name;
    bool fragments;
    std::vector<Extra> extras;
    uint16_t firstReleased;
  };
  const Case cases[] = {
      {"sound: a stray below the first packet, across a hole", false, {{95, 10, true}}, 100},
      {"sound: a stray ahead of the stream when the hold ends", false, {{110, 140, true}}, 100},
      {"sound: the real packet just below the first", false, {{99, 10, false}}, 99},
      {"picture: a stray just below the first packet", true, {{99, 10, true}}, 100},
      {"picture: the real packet just below the first", true, {{99, 10, false}}, 99},
      {"sound: a stray received first, numbered ahead of the stream", false, {{600, 0, true, true}}, 100},
      {"picture: a stray received first, numbered behind the stream", true, {{80, 0, true, true}}, 100},
      // The stream ends at 380 ms; the first stray, after the real packet of
      // its number, tells strays are about.
      {"sound: a stray ahead of the stream when it pauses", false, {{110, 200, true}, {125, 300, true}}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtsp::RtpReorderBuffer b(256, 150);
    auto make = [&c](uint16_t sequence, uint64_t at, bool stray) {
      const uint32_t ts = 9000u + (sequence - 95u) * 160u;
      rtsp::RtpPacket p = c.fragments ? Fragment(sequence, at, ts, (sequence - 95) % 5)
                                      : Packet(sequence, at, ts, static_cast<uint8_t>(sequence * 37));
      if (stray) p.data[0] = kStrayPayload;
      return p;
    };
    std::vector<Released> released;
    for (uint64_t now = 0; now <= 600; now += 10) {
      for (const Extra& e : c.extras) {
        if (e.beforeTheStream && now == e.atMs) b.Insert(make(e.sequence, now, e.stray));
      }
      if (now % 20 == 0 && now / 20 < 20) {
        b.Insert(make(static_cast<uint16_t>(100 + now / 20), now, false));
      }
      if (now == 0) b.Insert(Packet(40000, 0, 0x12345678u, kStrayPayload));
      for (const Extra& e : c.extras) {
        if (!e.beforeTheStream && now == e.atMs) b.Insert(make(e.sequence, now, e.stray));
      }
      for (const Released& r : PopAll(b, now)) released.push_back(r);
    }
    std::vector<Released> expected;
    for (int64_t sequence = c.firstReleased; sequence < 120; ++sequence) expected.push_back({sequence, 0});
    EXPECT_EQ(released, expected);
  }
}

// A camera without strays loses no time to them: every packet leaves at the
// first pass after it came (after the first hold, and for one that came
// ahead of a hole, once the hole is filled), also the last one of a picture
// with nothing after it yet. A camera that had strays once does so again
// when none came for a few seconds.
TEST_F(RtpReorder, CleanStreamIsReleasedAsSoonAsItCame) {
  struct Case {
    const char* name;
    uint64_t strayAtMs;  // 0: none
    uint64_t checkFromMs;
  };
  const Case cases[] = {
      {"clean from the start", 0, 0},
      {"a stray long ago", 1000, 1000 + rtsp::RtpReorderBuffer::kStrayMemoryMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtsp::RtpReorderBuffer b(256, 150);
    std::map<int64_t, uint64_t> arrived;  // sequence: arrival
    size_t checked = 0;
    // Five pictures a second of five fragments each; in the first one the
    // last two come swapped, a little after the others. The receive loop
    // passes every 10 ms.
    std::vector<std::pair<uint64_t, int>> schedule;  // arrival, fragment index in the stream
    for (int i = 0; i < 40 * 5; ++i) {
      const uint64_t at = uint64_t(i / 5) * 200 + (i == 3 || i == 4 ? 10 : 0);
      schedule.push_back({at, i == 3 ? 4 : i == 4 ? 3 : i});
    }
    size_t nextArrival = 0;
    for (uint64_t now = 0; now <= 8000; now += 10) {
      for (; nextArrival < schedule.size() && schedule[nextArrival].first <= now; ++nextArrival) {
        const int i = schedule[nextArrival].second;
        b.Insert(Fragment(static_cast<uint16_t>(100 + i), now, 9000u + uint32_t(i / 5) * 18000u, i % 5));
        arrived[100 + i] = now;
        if (c.strayAtMs != 0 && now == c.strayAtMs && i % 5 == 2) {
          rtsp::RtpPacket stray = Fragment(static_cast<uint16_t>(100 + i), now, 9000u + uint32_t(i / 5) * 18000u, 0);
          stray.data[0] = kStrayPayload;
          b.Insert(std::move(stray));
        }
      }
      rtsp::RtpPacket p;
      uint32_t lost = 0;
      while (b.Pop(p, lost, now)) {
        const uint64_t came = arrived.at(p.sequence);
        if (came < c.checkFromMs) continue;
        ++checked;
        EXPECT_EQ(now, std::max<uint64_t>(came, 150)) << p.sequence;
      }
    }
    EXPECT_EQ(b.strays, c.strayAtMs != 0 ? 1u : 0u);
    EXPECT_EQ(checked, (200 - c.checkFromMs / 200 * 5)) << "every packet came out";
  }
}

// A packet in the very place due next but with a timestamp far off the
// stream's is held: the real packet of its number that comes after it takes
// its place. While strays are about (a second packet of a number was seen),
// one that no packet near its time follows within the hold is dropped (the
// real one lost: the loss is counted as such). On a track without strays it
// may be the camera's own after its clock jumped, and is released.
TEST_F(RtpReorder, FarOffPacketInTheNextPlaceIsHeldForTheRealOne) {
  struct Case {
    const char* name;
    bool straysAbout;
    std::vector<uint16_t> thenReal;  // camera packets after the far-off one, at 210 ms
    std::vector<std::pair<uint64_t, std::vector<Released>>> pops;  // at a time: released
    uint64_t lostTotal;
    uint64_t strays;
  };
  const std::vector<Case> cases = {
      // Once a stray was seen, the last packet waits for its follower or
      // the hold.
      {"the real one comes", false, {105, 106}, {{210, {{105, 0}}}, {359, {}}, {360, {{106, 0}}}}, 0, 1},
      {"strays about, the real one comes", true, {105, 106}, {{210, {{105, 0}}}, {359, {}}, {360, {{106, 0}}}}, 0, 2},
      {"strays about, nothing follows", true, {}, {{349, {}}, {350, {}}}, 0, 2},
      // 106 waits 150 ms behind the hole, the far-off one as long.
      {"strays about, the real one is lost", true, {106, 107}, {{210, {}}, {359, {}}, {360, {{106, 1}, {107, 0}}}}, 1, 2},
      // Without strays the far-off one is taken for the camera's own (its
      // clock jumped before a pause, or it stamped one packet wrongly).
      {"nothing follows", false, {}, {{349, {}}, {350, {{105, 0, true}}}}, 0, 0},
      {"the next one is near the stream's time", false, {106, 107}, {{210, {}}, {349, {}}, {350, {{105, 0, true}, {106, 0}, {107, 0}}}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtsp::RtpReorderBuffer b(256, 150);
    auto ts = [](uint16_t sequence) { return 9000u + (sequence - 100u) * 3600u; };
    for (uint16_t i = 100; i < 105; ++i) b.Insert(Packet(i, 0, ts(i)));
    // A stray on 102's number while 102 is held.
    if (c.straysAbout) b.Insert(Packet(102, 0, ts(102), kStrayPayload));
    EXPECT_EQ(PopAll(b, 150), (std::vector<Released>{{100, 0}, {101, 0}, {102, 0}, {103, 0}, {104, 0}}));
    b.Insert(Packet(105, 200, 0x80000000u, kStrayPayload));
    for (uint16_t sequence : c.thenReal) b.Insert(Packet(sequence, 210, ts(sequence)));
    for (const auto& [now, released] : c.pops) EXPECT_EQ(PopAll(b, now), released) << now;
    EXPECT_TRUE(b.packets.empty());
    EXPECT_EQ(b.strays, c.strays);
    EXPECT_EQ(b.lostTotal, c.lostTotal);
  }
}

// A camera whose timestamps are garbage for a while, one packet a picture,
// in order: a far-off packet followed by another far-off one is the
// camera's own, and every packet is released, none taken for a stray.
TEST_F(RtpReorder, InOrderPacketsWithGarbageTimestampsAreKept) {
  uint32_t random = 12345;
  std::vector<Released> released;
  for (uint16_t i = 100; i < 130; ++i) {
    random = random * 1103515245u + 12345u;
    const bool garbage = i >= 105 && i < 120;
    const uint64_t now = 40u * i;  // 25 pictures a second
    buffer.Insert(Packet(i, now, garbage ? random : 9000u + i * 3600u));
    for (const Released& r : PopAll(buffer, now)) released.push_back(r);
  }
  for (const Released& r : PopAll(buffer, 5000)) released.push_back(r);
  ASSERT_EQ(released.size(), 30u);
  for (size_t k = 0; k < released.size(); ++k) EXPECT_EQ(released[k], (Released{int64_t(100 + k), 0})) << k;
  EXPECT_EQ(buffer.strays, 0u);
  EXPECT_EQ(buffer.lostTotal, 0u);
}

// Tracks whose packets come further apart than the hold, fed as the receive
// loop feeds the buffer (a pass as soon as packets came, else every 20 ms,
// each packet stamped with its pass): every packet the camera sent comes
// out, in order, none in place of a stray, and a real loss is counted once.
// A stray (random payload and timestamp) takes the number of a real packet
// 100 ms before that one comes, which tells the buffer strays are about; a
// flood sends strays with random numbers all along, with random timestamps
// or the stream's current one (then only their numbers and payloads tell
// them from the stream).
TEST_F(RtpReorder, SlowTracksKeepEveryRealPacket) {
  struct Case {
    const char* name;
    double intervalMs;          // between pictures (or sound packets)
    uint32_t ticksPerInterval;  // the camera's timestamp step
    int count;                  // pictures (or sound packets)
    int strayBefore = -1;       // the picture whose first number a stray takes first
    int lost = -1;              // the picture whose packets never come
    int lostToo = -1;           // and another one
    int keyEvery = 0;           // a key frame in three packets every so many pictures
    int jumpAt = -1;            // from this picture on the clock is 2 h ahead
    int garbageFrom = 0, garbageTo = 0;  // pictures with random timestamps ([from, to))
    int pauseAfter = -1;        // the camera pauses 2 s after this picture
    int flood = 0;              // strays with random numbers for each picture
    bool floodOnTime = false;   // the flood carries the stream's current timestamp (else random ones)
    int alsoLost = 0;           // real packets given up beside the lost picture
  };
  const Case cases[] = {
      {.name = "4 fps, a stray at 1 s, a loss at 2 s", .intervalMs = 250, .ticksPerInterval = 22500,
       .count = 90, .strayBefore = 4, .lost = 8},
      {.name = "8 kHz sound in 256 ms packets, a stray at 1 s, a loss at 2 s", .intervalMs = 256,
       .ticksPerInterval = 2048, .count = 600, .strayBefore = 4, .lost = 8},
      {.name = "1 fps, a stray at 2 s, a loss at 5 s", .intervalMs = 1000, .ticksPerInterval = 90000,
       .count = 40, .strayBefore = 2, .lost = 5},
      {.name = "5 fps clean camera, key frames in three packets, the clock jumps 2 h", .intervalMs = 200,
       .ticksPerInterval = 18000, .count = 100, .keyEvery = 10, .jumpAt = 42},
      {.name = "4 fps clean camera, garbage timestamps for a while", .intervalMs = 250,
       .ticksPerInterval = 22500, .count = 40, .garbageFrom = 5, .garbageTo = 20},
      {.name = "4 fps, a stray at 1 s, garbage timestamps for a while", .intervalMs = 250,
       .ticksPerInterval = 22500, .count = 40, .strayBefore = 4, .garbageFrom = 10, .garbageTo = 25},
      {.name = "5 fps, a stray at 1 s, the clock jumps 2 h", .intervalMs = 200, .ticksPerInterval = 18000,
       .count = 100, .strayBefore = 5, .keyEvery = 10, .jumpAt = 12},
      {.name = "4 fps, a stray at 1 s, losses at 2 and 2.5 s", .intervalMs = 250, .ticksPerInterval = 22500,
       .count = 60, .strayBefore = 4, .lost = 8, .lostToo = 10},
      {.name = "4 fps, a stray at 1 s, a pause at 2 s", .intervalMs = 250, .ticksPerInterval = 22500,
       .count = 60, .strayBefore = 4, .pauseAfter = 8},
      // The packet between the loss and the pause is alone beyond the hole
      // when the stream pauses while strays are about: it is given up.
      {.name = "4 fps, a stray at 1 s, a loss then a pause at 2 s", .intervalMs = 250,
       .ticksPerInterval = 22500, .count = 60, .strayBefore = 4, .lost = 8, .pauseAfter = 9, .alsoLost = 1},
      {.name = "4 fps beside a flood of strays, a loss at 5 s", .intervalMs = 250,
       .ticksPerInterval = 22500, .count = 120, .lost = 20, .keyEvery = 4, .flood = 1000},
      {.name = "1 fps beside a flood of strays, a loss at 5 s", .intervalMs = 1000,
       .ticksPerInterval = 90000, .count = 40, .lost = 5, .flood = 2000},
      {.name = "4 fps beside a flood of strays on the stream's time, a loss at 5 s", .intervalMs = 250,
       .ticksPerInterval = 22500, .count = 120, .lost = 20, .keyEvery = 4, .flood = 1000, .floodOnTime = true},
      {.name = "1 fps beside a flood of strays on the stream's time, a loss at 5 s", .intervalMs = 1000,
       .ticksPerInterval = 90000, .count = 40, .lost = 5, .flood = 2000, .floodOnTime = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtsp::RtpReorderBuffer b(256, 150);
    struct Sent {
      uint64_t atMs;
      rtsp::RtpPacket packet;
    };
    std::vector<Sent> sent;
    std::vector<int64_t> expected;  // the real packets that are not lost, in order
    std::mt19937_64 nextRandom(7);
    auto stray = [&](uint16_t sequence, uint32_t timestamp) {
      rtsp::RtpPacket p = Packet(sequence, 0, timestamp, kStrayPayload);
      p.data.push_back(static_cast<uint8_t>(nextRandom()));
      p.payloadSize = p.data.size();
      p.payloadType = 96;
      return p;
    };
    uint16_t sequence = 1000;
    uint64_t strayTold = 0;  // when the real packet showed the stray up
    for (int i = 0; i < c.count; ++i) {
      const double pictureAt = i * c.intervalMs + (c.pauseAfter >= 0 && i > c.pauseAfter ? 2000 : 0);
      const uint64_t at = uint64_t(pictureAt + 0.5);
      uint32_t ts = 9000u + uint32_t(i) * c.ticksPerInterval;
      if (c.jumpAt >= 0 && i >= c.jumpAt) ts += 2u * 3600u * 90000u;
      if (i >= c.garbageFrom && i < c.garbageTo) ts = static_cast<uint32_t>(nextRandom());
      if (i == c.strayBefore) {
        sent.push_back({at - 100, stray(sequence, static_cast<uint32_t>(nextRandom()))});
        strayTold = at;
      }
      const int fragments = c.keyEvery != 0 && i % c.keyEvery == 0 ? 3 : 1;
      for (int f = 0; f < fragments; ++f, ++sequence) {
        if (i == c.lost || i == c.lostToo) continue;
        // Single-packet pictures (or sound frames) begin alike; a key frame's
        // fragments as fragments do.
        rtsp::RtpPacket p = fragments == 1 ? Packet(sequence, 0, ts, 0x7C) : Fragment(sequence, 0, ts, f == 2 ? 4 : f);
        p.payloadType = 96;
        p.marker = f == fragments - 1;
        sent.push_back({at, std::move(p)});
        expected.push_back(sequence);
      }
      for (int k = 0; k < c.flood; ++k) {
        const uint64_t r = nextRandom();
        const uint64_t strayAt = uint64_t(pictureAt + k * c.intervalMs / c.flood);
        sent.push_back({strayAt, stray(static_cast<uint16_t>(r), c.floodOnTime ? ts : static_cast<uint32_t>(r >> 32))});
      }
    }
    std::stable_sort(sent.begin(), sent.end(), [](const Sent& x, const Sent& y) { return x.atMs < y.atMs; });
    std::vector<Released> released;
    uint32_t lostSum = 0;
    size_t next = 0;
    const uint64_t end = sent.back().atMs + 10000;
    for (uint64_t now = 0; now <= end;) {
      for (; next < sent.size() && sent[next].atMs <= now; ++next) {
        sent[next].packet.arrivalTickMs = now;
        b.Insert(std::move(sent[next].packet));
      }
      for (const Released& r : PopAll(b, now)) {
        released.push_back(r);
        lostSum += r.lost;
      }
      now = next < sent.size() ? std::min(now + 20, sent[next].atMs) : now + 20;
    }
    std::vector<int64_t> got;
    size_t strays = 0;
    for (const Released& r : released) {
      if (r.stray) {
        ++strays;
      } else {
        got.push_back(r.sequence);
      }
    }
    size_t missing = 0;
    for (int64_t s : expected) missing += std::count(got.begin(), got.end(), s) == 0 ? 1 : 0;
    std::printf("%s: %zu of %zu real packets out, %zu missing, %zu strays out, lost %u, counted strays %llu\n",
                c.name, got.size(), expected.size(), missing, strays, lostSum,
                static_cast<unsigned long long>(b.strays));
    auto packetsOf = [&c](int picture) { return picture < 0 ? 0u : c.keyEvery != 0 && picture % c.keyEvery == 0 ? 3u : 1u; };
    const uint32_t lostPackets = packetsOf(c.lost) + packetsOf(c.lostToo) + uint32_t(c.alsoLost);
    EXPECT_EQ(missing, size_t(c.alsoLost));
    EXPECT_EQ(strays, 0u);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_EQ(got.size() + missing, expected.size()) << "a packet came out twice";
    EXPECT_EQ(lostSum, lostPackets);
    EXPECT_EQ(b.lostTotal, lostPackets);
    // Only a stray seen keeps strays in mind, not a packet dropped for one.
    if (c.strayBefore >= 0 && c.flood == 0) {
      EXPECT_FALSE(b.StraysSeen(strayTold + rtsp::RtpReorderBuffer::kStrayMemoryMs));
    }
  }
}

// The stream itself after a loss of many packets, or with a step in its
// timestamps, is taken at its third packet; losses are counted as before.
TEST_F(RtpReorder, StreamAfterBigLossOrTimestampStepIsKept) {
  buffer.Insert(Packet(100, 0, 1000));
  EXPECT_EQ(PopAll(buffer, 150), (std::vector<Released>{{100, 0}}));
  buffer.Insert(Packet(301, 200, 1000 + 200 * 3600));  // 200 lost
  buffer.Insert(Packet(302, 200, 1000 + 200 * 3600));
  EXPECT_TRUE(PopAll(buffer, 400).empty());
  buffer.Insert(Packet(303, 200, 1000 + 201 * 3600));
  EXPECT_EQ(PopAll(buffer, 350), (std::vector<Released>{{301, 200}, {302, 0}, {303, 0}}));
  // The camera's clock leaps half a day ahead.
  const uint32_t leap = 90000u * 43200u;
  buffer.Insert(Packet(304, 400, leap));
  buffer.Insert(Packet(305, 400, leap + 3600));
  buffer.Insert(Packet(306, 400, leap + 7200));
  EXPECT_EQ(PopAll(buffer, 400), (std::vector<Released>{{304, 0}, {305, 0}, {306, 0}}));
  EXPECT_EQ(buffer.lostTotal, 200u);
}

TEST_F(RtpReorder, ResetKeepsLimits) {
  buffer.Insert(Packet(1, 0));
  buffer.Reset();
  EXPECT_TRUE(buffer.packets.empty());
  EXPECT_FALSE(buffer.started);
  EXPECT_EQ(buffer.received, 0u);
  EXPECT_EQ(buffer.maxPackets, 256u);
  EXPECT_EQ(buffer.holdMs, 150u);
}

}  // namespace
