#include "engine/rtp_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rtsp::ParseRtpInfo;
using rtsp::RtpInfoSeqFor;

// The number a camera announced for its track, from RTP-Info as cameras
// write it: the track found by its URL however the camera spells it, and no
// number where none fits (the session then waits for no hint).
TEST(RtpInfo, AnnouncedNumberOfTheTrack) {
  struct Case {
    const char* name;
    const char* header;
    const char* control;  // the URL SETUP used for the track
    size_t tracks;
    bool found;
    uint16_t seq;
  };
  const Case cases[] = {
      {"two tracks, absolute URLs",
       "url=rtsp://10.0.0.5/live/trackID=0;seq=9810;rtptime=3450012,url=rtsp://10.0.0.5/live/trackID=1;seq=2205;rtptime=1176",
       "rtsp://10.0.0.5/live/trackID=1", 2, true, 2205},
      {"host and port differ, trailing slash", "url=rtsp://cam.local:554/live/trackID=0/;seq=7",
       "rtsp://10.0.0.5/live/trackID=0", 1, true, 7},
      {"relative URL, names in another case", "URL=trackID=0;SEQ=65535;RtpTime=1,url=trackID=1;seq=3",
       "rtsp://10.0.0.5/live/trackID=0", 2, true, 65535},
      {"spaces and a line fold", "url=rtsp://h/s/track1;seq=12 ; rtptime=5 ,\r\n url=rtsp://h/s/track2; seq=99",
       "rtsp://h/s/track2", 2, true, 99},
      {"a ';' and ',' inside the URL", "url=rtsp://h/a;b=1,c/track1;seq=40;rtptime=2",
       "rtsp://h/a;b=1,c/track1", 1, true, 40},
      {"one stream whose URL fits nothing, one track", "url=rtsp://h/other;seq=300", "rtsp://h/live", 1, true, 300},
      {"one stream whose URL fits nothing, two tracks", "url=rtsp://h/other;seq=300", "rtsp://h/live/audio", 2, false, 0},
      {"the track's stream has no seq", "url=rtsp://h/v;rtptime=10,url=rtsp://h/a;seq=5", "rtsp://h/v", 2, false, 0},
      {"seq too big", "url=rtsp://h/v;seq=65536", "rtsp://h/v", 1, false, 0},
      {"seq without digits", "url=rtsp://h/v;seq=x1", "rtsp://h/v", 1, false, 0},
      {"a longer path does not fit a shorter one's tail", "url=rtsp://h/live/trackID=10;seq=1,url=rtsp://h/live/trackID=0;seq=2",
       "rtsp://h/live/trackID=0", 2, true, 2},
      {"empty", "", "rtsp://h/v", 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t seq = 0;
    EXPECT_EQ(RtpInfoSeqFor(ParseRtpInfo(c.header), c.control, c.tracks, seq), c.found);
    if (c.found) EXPECT_EQ(seq, c.seq);
  }
}

TEST(RtpInfo, ParsesEveryStream) {
  const auto streams = ParseRtpInfo("url=rtsp://h/v;seq=1;rtptime=4294967295,url=rtsp://h/a;rtptime=9");
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].url, "rtsp://h/v");
  EXPECT_TRUE(streams[0].hasSeq);
  EXPECT_EQ(streams[0].seq, 1);
  EXPECT_TRUE(streams[0].hasRtpTime);
  EXPECT_EQ(streams[0].rtpTime, 4294967295u);
  EXPECT_EQ(streams[1].url, "rtsp://h/a");
  EXPECT_FALSE(streams[1].hasSeq);
  EXPECT_EQ(streams[1].rtpTime, 9u);
}

}  // namespace
