#include "engine/write_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace rtsp {
namespace {

QueuedFrame Entry(uint64_t releaseTick, uint8_t tag) {
  QueuedFrame f;
  f.data = {tag};
  f.releaseTick = releaseTick;
  return f;
}

// Drains everything due at now and returns the tags in write order.
std::string Drain(WriteQueues& q, uint64_t now, bool force) {
  std::string order;
  for (;;) {
    const WriteQueues::Due due = q.NextDue(now, force);
    if (due == WriteQueues::Due::kNone) return order;
    order.push_back(static_cast<char>(q.Pop(due).data[0]));
  }
}

TEST(WriteQueueTest, ReleasesByTickAndInterleaves) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, char>> video, audio;
    uint64_t now;
    bool force;
    const char* order;
  };
  const Case cases[] = {
      {"nothing due yet", {{1500, 'V'}}, {{1500, 'a'}}, 1499, false, ""},
      {"equal ticks: video first", {{1500, 'V'}}, {{1500, 'a'}}, 1500, false, "Va"},
      {"earlier audio first", {{1510, 'V'}}, {{1505, 'a'}}, 1600, false, "aV"},
      {"only audio due", {{1700, 'V'}}, {{1505, 'a'}, {1525, 'b'}}, 1600, false, "ab"},
      {"only video due", {{1500, 'V'}, {1540, 'W'}}, {{1700, 'a'}}, 1600, false, "VW"},
      {"interleaved by tick",
       {{1500, 'V'}, {1540, 'W'}, {1580, 'X'}},
       {{1520, 'a'}, {1541, 'b'}, {1560, 'c'}},
       2000,
       false,
       "VaWbcX"},
      {"force releases everything", {{9000, 'V'}}, {{8000, 'a'}}, 0, true, "aV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteQueues q;
    for (const auto& [tick, tag] : c.video) q.PushVideo(Entry(tick, static_cast<uint8_t>(tag)));
    for (const auto& [tick, tag] : c.audio) q.PushAudio(Entry(tick, static_cast<uint8_t>(tag)));
    EXPECT_EQ(Drain(q, c.now, c.force), c.order);
  }
}

TEST(WriteQueueTest, FirstInFirstOutWithinATrack) {
  WriteQueues q;
  // A later entry with an earlier tick (a clock step) still waits its turn.
  q.PushVideo(Entry(2000, 'V'));
  q.PushVideo(Entry(1000, 'W'));
  EXPECT_EQ(Drain(q, 1500, false), "");
  EXPECT_EQ(Drain(q, 2000, false), "VW");
  EXPECT_TRUE(q.empty());
}

}  // namespace
}  // namespace rtsp
