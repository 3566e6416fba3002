#include "engine/recovery_point_sei.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_media.h"

namespace rtsp {
namespace {

using testutil::Bytes;

bool Has(const Bytes& nal, bool h265 = false) { return HasRecoveryPointSei(nal.data(), nal.size(), h265); }

TEST(RecoveryPointSeiTest, Cases) {
  struct Case {
    const char* name;
    Bytes nal;
    bool h265;
    bool expected;
  };
  Bytes userData = {0x06, 0x05, 0x10};  // user data unregistered, 16 bytes
  userData.insert(userData.end(), 16, 0x11);
  Bytes userThenRecovery = userData;
  userThenRecovery.insert(userThenRecovery.end(), {0x06, 0x01, 0xC4, 0x80});
  // A 300-byte message first: its size is written 0xFF 0x2D.
  Bytes longFirst = {0x06, 0x05, 0xFF, 0x2D};
  longFirst.insert(longFirst.end(), 300, 0x22);
  longFirst.insert(longFirst.end(), {0x06, 0x01, 0xC4, 0x80});
  // Emulation prevention inside the first message shifts the bytes behind it.
  const Bytes escaped = {0x06, 0x05, 0x03, 0x00, 0x00, 0x03, 0x01, 0x06, 0x01, 0xC4, 0x80};
  const std::vector<Case> cases = {
      {"h264_recovery_point", {0x06, 0x06, 0x01, 0xC4, 0x80}, false, true},
      {"h264_after_user_data", userThenRecovery, false, true},
      {"h264_after_long_message", longFirst, false, true},
      {"h264_after_escaped_message", escaped, false, true},
      {"h264_only_user_data", userData, false, false},
      {"h264_buffering_period", {0x06, 0x00, 0x01, 0x80, 0x80}, false, false},
      {"h264_cut_short", {0x06, 0x05, 0x10, 0x11}, false, false},
      {"h264_slice_is_not_sei", {0x65, 0x06, 0x01, 0xC4}, false, false},
      {"h264_empty_payload", {0x06, 0x06}, false, false},
      {"h265_prefix_sei", {0x4E, 0x01, 0x06, 0x01, 0xC4, 0x80}, true, true},
      {"h265_suffix_sei_ignored", {0x50, 0x01, 0x06, 0x01, 0xC4, 0x80}, true, false},
      {"h265_header_only", {0x4E, 0x01}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Has(c.nal, c.h265), c.expected) << c.name;
  }
}

// x264 with intra refresh marks each refresh with a recovery point.
TEST(RecoveryPointSeiTest, FoundInIntraRefreshEncoderOutput) {
  testutil::EncodeSpec spec;
  spec.seconds = 3;
  spec.intraRefresh = true;
  Bytes stream;
  std::string error;
  ASSERT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
  int points = 0, idr = 0;
  for (const Bytes& nal : testutil::SplitAnnexB(stream)) {
    points += Has(nal) ? 1 : 0;
    idr += testutil::NalType(testutil::TestCodec::H264, nal) == 5 ? 1 : 0;
  }
  EXPECT_EQ(idr, 1);
  EXPECT_GE(points, 2);
}

}  // namespace
}  // namespace rtsp
