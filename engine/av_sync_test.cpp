#include "engine/av_sync.h"

#include <gtest/gtest.h>

namespace rtsp {
namespace {

constexpr uint64_t kNtpSeconds = 3900000000ULL;  // some day in 2023, NTP epoch
constexpr int64_t kBaseUs = 1000000000000LL;     // arrival of the first video packet
constexpr uint32_t kVideoRtp0 = 90000;
constexpr uint32_t kAudioRtp0 = 8000;

RtcpSenderInfo Report(uint64_t ntpSeconds, uint32_t fractionUs, uint32_t rtp) {
  RtcpSenderInfo info;
  info.ntpTime = (ntpSeconds << 32) | ((static_cast<uint64_t>(fractionUs) << 32) / 1000000);
  info.rtpTimestamp = rtp;
  return info;
}

// A video clock anchored at kBaseUs and an audio clock whose first packet came
// audioLateUs after its capture time (a network or camera buffer delay).
struct Fixture {
  RtpClock videoClock, audioClock;
  SenderReportState videoSr, audioSr;
  explicit Fixture(int64_t audioLateUs) {
    videoClock.Reset(90000);
    videoClock.Update(kVideoRtp0, kBaseUs);
    audioClock.Reset(8000);
    audioClock.Update(kAudioRtp0, kBaseUs + audioLateUs);
  }
  // Three reports a second apart on each track, both mapping to the same NTP
  // clock: audio sample kAudioRtp0 was captured with video kVideoRtp0.
  void ConsistentReports(int64_t audioNtpOffsetSeconds = 0) {
    for (uint32_t k = 0; k < 3; ++k) {
      NoteSenderReport(videoSr, Report(kNtpSeconds + k, 0, kVideoRtp0 + 90000 * k), 100 + k, videoClock);
      NoteSenderReport(audioSr,
                       Report(kNtpSeconds + audioNtpOffsetSeconds + k, 0, kAudioRtp0 + 8000 * k),
                       100 + k, audioClock);
    }
  }
  int64_t Capture(int64_t t) const {
    return AudioCaptureUs(videoClock, videoSr, audioClock, audioSr, t, 0);
  }
};

TEST(AvSyncTest, FirstReportIsNotedOnceAndNeedsAStartedClock) {
  RtpClock clock;
  clock.Reset(90000);
  SenderReportState sr;
  // Before any RTP: only LSR and its arrival are kept (receiver reports need them).
  EXPECT_FALSE(NoteSenderReport(sr, Report(kNtpSeconds, 500000, 1000), 42, clock));
  EXPECT_EQ(sr.srNtpMiddle, static_cast<uint32_t>(((kNtpSeconds << 32) | 0x80000000u) >> 16));
  EXPECT_EQ(sr.srArrivalTick, 42u);
  EXPECT_FALSE(sr.srSeen);
  clock.Update(1000, kBaseUs);
  EXPECT_TRUE(NoteSenderReport(sr, Report(kNtpSeconds, 0, 1000), 43, clock));
  EXPECT_FALSE(NoteSenderReport(sr, Report(kNtpSeconds + 1, 0, 91000), 44, clock));
  EXPECT_EQ(sr.consistentSrCount, 1);
  // An NTP time of 0 says the camera has no clock: ignored.
  EXPECT_FALSE(NoteSenderReport(sr, Report(0, 0, 181000), 45, clock));
  EXPECT_EQ(sr.consistentSrCount, 1);
}

TEST(AvSyncTest, ConsistencyCountsAndResetsOnAJump) {
  RtpClock clock;
  clock.Reset(90000);
  clock.Update(0, kBaseUs);
  SenderReportState sr;
  struct Step {
    uint64_t seconds;
    uint32_t fractionUs;
    uint32_t rtp;
    int32_t count;
  };
  const Step steps[] = {
      {kNtpSeconds, 0, 0, 0},
      {kNtpSeconds + 1, 0, 90000, 1},
      {kNtpSeconds + 2, 14000, 180000, 2},  // 14 ms off: still consistent
      {kNtpSeconds + 3, 30000, 270000, 0},  // 16 ms off the last: a jump
      {kNtpSeconds + 4, 30000, 360000, 1},
  };
  for (const Step& s : steps) {
    NoteSenderReport(sr, Report(s.seconds, s.fractionUs, s.rtp), 1, clock);
    EXPECT_EQ(sr.consistentSrCount, s.count) << s.seconds - kNtpSeconds;
  }
}

TEST(AvSyncTest, ReportsPlaceLateAudioAtItsCaptureTime) {
  Fixture f(200000);
  // Without reports: arrival time, 200 ms late.
  EXPECT_EQ(f.Capture(kAudioRtp0 + 8000), kBaseUs + 1000000 + 200000);
  f.ConsistentReports();
  ASSERT_TRUE(SenderReportsUsable(f.videoSr, f.audioSr, f.videoClock));
  EXPECT_EQ(f.Capture(kAudioRtp0 + 8000), kBaseUs + 1000000);
  // A sub-µs remainder is carried through.
  EXPECT_EQ(AudioCaptureUs(f.videoClock, f.videoSr, f.audioClock, f.audioSr, kAudioRtp0, 125),
            kBaseUs + 125);
}

TEST(AvSyncTest, ArrivalTimeWhenReportsAreNotUsable) {
  {
    SCOPED_TRACE("one consistent report pair is not enough");
    Fixture f(200000);
    NoteSenderReport(f.videoSr, Report(kNtpSeconds, 0, kVideoRtp0), 1, f.videoClock);
    NoteSenderReport(f.videoSr, Report(kNtpSeconds + 1, 0, kVideoRtp0 + 90000), 2, f.videoClock);
    NoteSenderReport(f.audioSr, Report(kNtpSeconds, 0, kAudioRtp0), 1, f.audioClock);
    NoteSenderReport(f.audioSr, Report(kNtpSeconds + 1, 0, kAudioRtp0 + 8000), 2, f.audioClock);
    EXPECT_FALSE(SenderReportsUsable(f.videoSr, f.audioSr, f.videoClock));
    EXPECT_EQ(f.Capture(kAudioRtp0), kBaseUs + 200000);
  }
  {
    SCOPED_TRACE("reports more than 1 s away from arrival");
    Fixture f(0);
    f.ConsistentReports(5);  // audio's NTP clock says 5 s later
    ASSERT_TRUE(SenderReportsUsable(f.videoSr, f.audioSr, f.videoClock));
    EXPECT_EQ(f.Capture(kAudioRtp0 + 8000), kBaseUs + 1000000);
  }
  {
    SCOPED_TRACE("a jump on the audio track");
    Fixture f(200000);
    f.ConsistentReports();
    NoteSenderReport(f.audioSr, Report(kNtpSeconds + 3, 100000, kAudioRtp0 + 24000), 5,
                     f.audioClock);
    EXPECT_EQ(f.audioSr.consistentSrCount, 0);
    EXPECT_EQ(f.Capture(kAudioRtp0 + 8000), kBaseUs + 1000000 + 200000);
  }
}

}  // namespace
}  // namespace rtsp
