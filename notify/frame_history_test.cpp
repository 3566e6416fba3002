#include "notify/frame_history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/media_sink_hub.h"
#include "foundation/message_texts.h"

namespace {

using rtsp::FrameClip;
using rtsp::FrameHistory;

constexpr int64_t kSecond = 1000000;
constexpr int64_t kStart = 1700000000 * kSecond;  // some capture time
constexpr int64_t kFrame = 40000;                 // 25 fps

// Each frame's bytes say which frame it is, so a clip shows where it came from.
std::vector<uint8_t> Payload(int64_t index, size_t size = 16) {
  std::vector<uint8_t> bytes(size, 0);
  for (size_t i = 0; i < 8 && i < size; ++i) bytes[i] = static_cast<uint8_t>(index >> (8 * i));
  return bytes;
}

int64_t IndexOf(const rtsp::StoredFrame& frame) {
  int64_t index = 0;
  for (size_t i = 0; i < 8 && i < frame.bytes.size(); ++i) {
    index |= static_cast<int64_t>(frame.bytes[i]) << (8 * i);
  }
  return index;
}

// Frame i of a 25 fps stream with a key frame every gop frames.
void Feed(FrameHistory& history, int64_t first, int64_t count, int gop, size_t size = 16,
          int64_t timeOffset = 0) {
  std::vector<uint8_t> bytes(size, 0);
  for (int64_t i = first; i < first + count; ++i) {
    for (size_t b = 0; b < 8 && b < size; ++b) bytes[b] = static_cast<uint8_t>(i >> (8 * b));
    history.OnVideo(bytes.data(), bytes.size(), i % gop == 0, false, kStart + timeOffset + i * kFrame);
  }
}

int64_t TimeOf(int64_t index) { return kStart + index * kFrame; }

TEST(FrameHistoryTest, NothingBeforeTheFirstKeyFrame) {
  FrameHistory history(10);
  history.OnStreamStart({2, false});
  for (int64_t i = 1; i < 25; ++i) {
    const auto bytes = Payload(i);
    history.OnVideo(bytes.data(), bytes.size(), false, false, TimeOf(i));
  }
  EXPECT_EQ(history.LastTime(), 0);
  FrameClip clip;
  EXPECT_FALSE(history.GetClip(0, TimeOf(100), clip));
  EXPECT_EQ(clip.codec, 2);
  EXPECT_TRUE(clip.frames.empty());
  Feed(history, 25, 5, 25);
  EXPECT_EQ(history.LastTime(), TimeOf(29));
  ASSERT_TRUE(history.GetClip(0, TimeOf(100), clip));
  ASSERT_EQ(clip.frames.size(), 5u);
  EXPECT_TRUE(clip.frames[0].keyframe);
  EXPECT_EQ(IndexOf(clip.frames[0]), 25);
}

// A 12 s window with a key frame every 2 s: right after each key frame the
// history opens with the key frame 12 to 14 s older.
TEST(FrameHistoryTest, WindowKeepsWholeGroupsCoveringItBeforeTheNewestKeyFrame) {
  FrameHistory history(12);
  history.OnStreamStart({1, false});
  for (int64_t i = 0; i < 60 * 25; ++i) {
    Feed(history, i, 1, 50);
    if (i % 50 != 0 || i < 14 * 25) continue;
    FrameClip clip;
    ASSERT_TRUE(history.GetClip(0, 0, clip));
    const int64_t age = TimeOf(i) - clip.frames[0].timeUs;
    EXPECT_TRUE(clip.frames[0].keyframe);
    EXPECT_GE(age, 12 * kSecond) << "at frame " << i;
    EXPECT_LE(age, 14 * kSecond) << "at frame " << i;
  }
  // A shorter window applies from the next key frame on (frame 1500).
  history.SetWindowSeconds(4);
  FrameClip clip;
  ASSERT_TRUE(history.GetClip(0, 0, clip));
  const int64_t before = clip.frames[0].timeUs;
  EXPECT_EQ(history.LastTime() - before, TimeOf(1499) - TimeOf(1150));
  Feed(history, 1500, 1, 50);
  ASSERT_TRUE(history.GetClip(0, 0, clip));
  EXPECT_EQ(TimeOf(1500) - clip.frames[0].timeUs, 4 * kSecond);
}

// Frames 0..99 stored, key frames every 25 (0, 25, 50, 75).
TEST(FrameHistoryTest, ClipBoundaries) {
  FrameHistory history(60);
  history.OnStreamStart({1, false});
  Feed(history, 0, 100, 25);
  struct Case {
    const char* name;
    int64_t from, to;
    int64_t first, last;  // frame indexes of the clip
  } cases[] = {
      {"from before the oldest: the oldest key frame", TimeOf(-500), TimeOf(10), 0, 13},
      {"from between key frames: the key frame before", TimeOf(60), TimeOf(60), 50, 63},
      {"from exactly on a key frame", TimeOf(50), TimeOf(55), 50, 58},
      {"to on a frame: it and 3 more", TimeOf(30), TimeOf(40), 25, 43},
      {"to between frames: the next and 3 more", TimeOf(30), TimeOf(40) + 1, 25, 44},
      {"to beyond the newest: to the end", TimeOf(80), TimeOf(500), 75, 99},
      {"to near the end: cut at the newest", TimeOf(80), TimeOf(98), 75, 99},
      {"from after the newest: the last key frame", TimeOf(500), TimeOf(600), 75, 99},
  };
  for (const Case& c : cases) {
    FrameClip clip;
    ASSERT_TRUE(history.GetClip(c.from, c.to, clip)) << c.name;
    ASSERT_FALSE(clip.frames.empty()) << c.name;
    EXPECT_EQ(clip.codec, 1) << c.name;
    EXPECT_EQ(IndexOf(clip.frames.front()), c.first) << c.name;
    EXPECT_EQ(IndexOf(clip.frames.back()), c.last) << c.name;
    EXPECT_EQ(static_cast<int64_t>(clip.frames.size()), c.last - c.first + 1) << c.name;
    EXPECT_TRUE(clip.frames.front().keyframe) << c.name;
  }
}

TEST(FrameHistoryTest, ClockSetBackEmptiesTheHistory) {
  FrameHistory history(60);
  history.OnStreamStart({1, false});
  Feed(history, 0, 50, 25);
  // 4 s back: kept (a camera's clock wobbles).
  auto bytes = Payload(1000);
  history.OnVideo(bytes.data(), bytes.size(), false, false, TimeOf(49) - 4 * kSecond);
  FrameClip clip;
  ASSERT_TRUE(history.GetClip(0, TimeOf(1000), clip));
  EXPECT_EQ(clip.frames.size(), 51u);
  // 6 s back from the newest, not a key frame: emptied, and the frame is not
  // kept either.
  history.OnVideo(bytes.data(), bytes.size(), false, false, TimeOf(49) - 10 * kSecond);
  EXPECT_EQ(history.LastTime(), 0);
  EXPECT_FALSE(history.GetClip(0, TimeOf(1000), clip));
  // The next key frame starts again at the new times.
  Feed(history, 0, 10, 25, 16, -60 * kSecond);
  EXPECT_EQ(history.LastTime(), TimeOf(9) - 60 * kSecond);
}

TEST(FrameHistoryTest, StreamStartEmptiesAndStreamEndKeeps) {
  FrameHistory history(10);
  EXPECT_FALSE(history.IsStreaming());
  history.OnStreamStart({1, true});
  EXPECT_TRUE(history.IsStreaming());
  Feed(history, 0, 30, 25);
  const uint8_t audio[] = {0xFF, 0xF1};
  history.OnAudio(audio, sizeof audio, TimeOf(30));  // ignored
  history.OnStreamEnd();
  EXPECT_FALSE(history.IsStreaming());
  EXPECT_EQ(history.LastTime(), TimeOf(29));
  history.OnStreamStart({2, false});
  EXPECT_EQ(history.LastTime(), 0);
  FrameClip clip;
  EXPECT_FALSE(history.GetClip(0, TimeOf(100), clip));
  EXPECT_EQ(clip.codec, 2);
}

struct LogLines {
  std::vector<std::string> lines;
  rtsp::LogCallback callback() {
    return [this](rtsp::LogLevel, const std::string& line) { lines.push_back(line); };
  }
};

// A high bit rate fills the memory cap before the window: the oldest groups
// go, the newest stay, and the history still starts with a key frame.
TEST(FrameHistoryTest, MemoryCapDropsOldestGroupsFirst) {
  LogLines log;
  FrameHistory history(3600, log.callback());
  history.OnStreamStart({1, false});
  const size_t frameBytes = 1 << 20;  // 1 MiB a frame, 10 MiB a group
  Feed(history, 0, 120, 10, frameBytes);
  FrameClip clip;
  ASSERT_TRUE(history.GetClip(0, TimeOf(1000), clip));
  EXPECT_TRUE(clip.frames.front().keyframe);
  EXPECT_EQ(IndexOf(clip.frames.back()), 119);
  int64_t bytes = 0;
  for (const auto& f : clip.frames) bytes += static_cast<int64_t>(f.bytes.size());
  EXPECT_LE(bytes, FrameHistory::kMaxBytes);
  EXPECT_GT(bytes, FrameHistory::kMaxBytes - 10 * static_cast<int64_t>(frameBytes));
  EXPECT_TRUE(log.lines.empty());
}

// Key frames too rare for the bit rate: one group outgrows the cap, the
// history empties (and says so once), then refills from the next key frame.
TEST(FrameHistoryTest, SingleGroupOverTheCapEmptiesAndSaysSoOnce) {
  LogLines log;
  FrameHistory history(3600, log.callback());
  history.OnStreamStart({1, false});
  const size_t frameBytes = 4 << 20;
  const int64_t perCap = FrameHistory::kMaxBytes / static_cast<int64_t>(frameBytes);  // 24
  Feed(history, 0, perCap, 1000, frameBytes);
  EXPECT_EQ(history.LastTime(), TimeOf(perCap - 1));
  Feed(history, perCap, 1, 1000, frameBytes);  // one frame too many
  EXPECT_EQ(history.LastTime(), 0);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], rtsp::FormatStringUtf8(61224, 96));
  Feed(history, perCap + 1, 3, 1000, frameBytes);  // the rest of the group
  EXPECT_EQ(history.LastTime(), 0);
  Feed(history, 1000, 5, 1000, frameBytes);  // next key frame
  EXPECT_EQ(history.LastTime(), TimeOf(1004));
  Feed(history, 1005, perCap, 1000, frameBytes);  // and again too large
  EXPECT_EQ(history.LastTime(), 0);
  EXPECT_EQ(log.lines.size(), 1u);
}

// On a real hub, fed from one thread while another takes clips: every clip
// opens with a key frame and holds frames in order. (Also run under
// ThreadSanitizer.)
TEST(FrameHistoryTest, ClipsTakenWhileTheHubFeeds) {
  auto hub = std::make_shared<rtsp::MediaSinkHub>();
  auto history = std::make_shared<FrameHistory>(2);
  hub->OnStreamStart({2, false});
  hub->AddSink(history);  // mid-stream: the codec comes at once
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (int64_t i = 0; i < 3000; ++i) {
      const auto bytes = Payload(i, 64);
      hub->OnVideo(bytes.data(), bytes.size(), i % 25 == 0, i % 97 == 0, TimeOf(i));
    }
    hub->OnStreamEnd();
    done = true;
  });
  int clips = 0;
  while (!done || clips == 0) {
    FrameClip clip;
    const int64_t last = history->LastTime();
    if (!history->GetClip(last - kSecond, last, clip)) continue;
    ++clips;
    ASSERT_EQ(clip.codec, 2);
    ASSERT_TRUE(clip.frames.front().keyframe);
    for (size_t i = 1; i < clip.frames.size(); ++i) {
      ASSERT_EQ(IndexOf(clip.frames[i]), IndexOf(clip.frames[i - 1]) + 1);
    }
  }
  feeder.join();
  hub->RemoveSink(history);
  EXPECT_FALSE(history->IsStreaming());
  EXPECT_EQ(history->LastTime(), TimeOf(2999));
}

}  // namespace
