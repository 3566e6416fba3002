#include "engine/sdp.h"

#include <gtest/gtest.h>

#include "tests/support/sdp_cases.h"

namespace {

TEST(Sdp, CameraDescriptions) {
  for (const testcases::SdpCase& c : testcases::SdpCases()) {
    SCOPED_TRACE(c.name);
    rtsp::SdpDescription sdp;
    sdp.control = "stale";
    sdp.media.resize(3);
    EXPECT_EQ(rtsp::ParseSdp(c.text, sdp), c.ok);
    EXPECT_EQ(sdp.control, c.sessionControl);
    ASSERT_EQ(sdp.media.size(), c.media.size());
    for (size_t i = 0; i < c.media.size(); ++i) {
      SCOPED_TRACE(i);
      const rtsp::SdpMedia& got = sdp.media[i];
      const testcases::ExpectedSdpMedia& want = c.media[i];
      EXPECT_EQ(got.media, want.media);
      EXPECT_EQ(got.payloadType, want.payloadType);
      EXPECT_EQ(got.encoding, want.encoding);
      EXPECT_EQ(got.clockRate, want.clockRate);
      EXPECT_EQ(got.channels, want.channels);
      EXPECT_EQ(got.control, want.control);
      EXPECT_EQ(got.fmtp.size(), want.fmtpCount);
      for (const auto& [key, value] : want.fmtp) {
        auto it = got.fmtp.find(key);
        ASSERT_NE(it, got.fmtp.end()) << key;
        EXPECT_EQ(it->second, value) << key;
      }
    }
  }
}

TEST(Sdp, ResolveControlUrl) {
  struct Case {
    const char* base;
    const char* control;
    const char* expected;
  } cases[] = {
      {"rtsp://cam/live/", "track1", "rtsp://cam/live/track1"},
      {"rtsp://cam/live", "track1", "rtsp://cam/live/track1"},
      {"rtsp://cam/live", "RTSP://other/x", "RTSP://other/x"},
      {"rtsp://cam/live", "rtsps://other/x", "rtsps://other/x"},
      {"rtsp://cam/live", "*", "rtsp://cam/live"},
      {"rtsp://cam/live", "", "rtsp://cam/live"},
      {"rtsp://cam/live?a=1", "trackID=1", "rtsp://cam/live?a=1/trackID=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtsp::ResolveControlUrl(c.base, c.control), c.expected) << c.base << " + " << c.control;
  }
}

}  // namespace
