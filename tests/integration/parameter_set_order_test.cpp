// Key frames whose camera sends only some parameter sets in band (the rest
// only in the SDP, or lost on the way) come out of the depacketiser so that a
// fresh decoder starting at any key frame, as every file, clip and preview
// does, decodes every picture from there on.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <string>
#include <vector>

#include "engine/h26x_depacketizer.h"
#include "tests/support/test_media.h"

namespace {

using testutil::Bytes;
using testutil::TestCodec;

enum class SetKind { Vps, Sps, Pps };

struct OrderCase {
  std::string name;
  TestCodec codec;
  std::vector<SetKind> inBand;   // kinds the camera keeps in band
  std::vector<SetKind> inSdp;    // kinds the SDP gives
  bool ppsFirst = false;         // the camera sends its PPS in front of its SPS
  bool losePpsAfterFirst = false;  // every PPS packet but the first is lost on UDP
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

int KindOf(TestCodec codec, int type) {
  if (codec == TestCodec::H265) return type - 32;  // 32 VPS, 33 SPS, 34 PPS
  return type == 7 ? 1 : 2;
}

bool Has(const std::vector<SetKind>& kinds, int kind) {
  for (SetKind k : kinds) {
    if (int(k) == kind) return true;
  }
  return false;
}

// Decodes one group of pictures from its key frame with a decoder that has
// seen nothing before; the pictures it gives out whole.
int DecodeWithFreshDecoder(TestCodec codec, const std::vector<Bytes>& units,
                           std::string& log) {
  const AVCodec* decoder =
      avcodec_find_decoder(codec == TestCodec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (!decoder) {
    log = "no decoder";
    return -1;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(decoder);
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, decoder, nullptr) < 0) {
    avcodec_free_context(&ctx);
    log = "decoder does not open";
    return -1;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int pictures = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      if (frame->decode_error_flags == 0 && !(frame->flags & AV_FRAME_FLAG_CORRUPT)) {
        ++pictures;
      } else {
        log += "damaged picture; ";
      }
      av_frame_unref(frame);
    }
  };
  for (size_t i = 0; i < units.size(); ++i) {
    packet->data = const_cast<uint8_t*>(units[i].data());
    packet->size = int(units[i].size());
    packet->pts = packet->dts = int64_t(i);
    const int rc = avcodec_send_packet(ctx, packet);
    if (rc < 0) log += "unit " + std::to_string(i) + " refused (" + std::to_string(rc) + "); ";
    drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return pictures;
}

class ParameterSetOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ParameterSetOrder, EveryPictureDecodesFromEveryKeyFrame) {
  const OrderCase& c = GetParam();
  testutil::EncodeSpec spec;
  spec.codec = c.codec;
  spec.width = 320;
  spec.height = 240;
  spec.seconds = 4;
  spec.gop = 25;
  Bytes stream;
  std::string error;
  ASSERT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
  auto units = testutil::SplitAccessUnits(c.codec, stream);
  ASSERT_EQ(units.size(), 100u);

  // The encoder repeats every set in front of each key frame; the camera of
  // the case keeps some of them.
  std::vector<Bytes> sdpSets;
  for (const auto& nal : units[0].nals) {
    const int type = testutil::NalType(c.codec, nal);
    if (testutil::IsParameterSet(c.codec, type) && Has(c.inSdp, KindOf(c.codec, type))) {
      sdpSets.push_back(nal);
    }
  }
  int keys = 0;
  for (auto& u : units) {
    if (!u.keyFrame) continue;
    ++keys;
    std::vector<Bytes> sets, rest;
    for (auto& n : u.nals) {
      const int type = testutil::NalType(c.codec, n);
      if (!testutil::IsParameterSet(c.codec, type)) {
        rest.push_back(std::move(n));
      } else if (Has(c.inBand, KindOf(c.codec, type))) {
        sets.push_back(std::move(n));
      }
    }
    if (c.ppsFirst) std::reverse(sets.begin(), sets.end());
    u.nals = std::move(sets);
    u.nals.insert(u.nals.end(), rest.begin(), rest.end());
  }
  ASSERT_EQ(keys, 4);

  testutil::PacketizeSpec ps;
  ps.mtu = 1200;
  ps.aggregate = !c.losePpsAfterFirst;  // a lost PPS is a packet of its own
  auto packets = testutil::Packetize(c.codec, units, ps);
  if (c.losePpsAfterFirst) {
    int lost = 0;
    for (auto& p : packets) {
      const int type = c.codec == TestCodec::H265 ? (p.payload[0] >> 1) & 0x3F : p.payload[0] & 0x1F;
      if (p.unit > 0 && type == (c.codec == TestCodec::H265 ? 34 : 8)) {
        p.lost = true;
        ++lost;
      }
    }
    ASSERT_EQ(lost, keys - 1);
  }

  std::vector<std::vector<Bytes>> groups;
  rtsp::H26xDepacketizer depacketizer;
  depacketizer.Reset(c.codec == TestCodec::H265 ? rtsp::kVideoCodecH265 : rtsp::kVideoCodecH264,
                     [&](rtsp::AccessUnit& unit) {
                       if (unit.keyFrame || groups.empty()) groups.emplace_back();
                       groups.back().push_back(unit.data);
                     });
  for (const auto& s : sdpSets) depacketizer.SetParameterSet(s.data(), s.size());
  testutil::DeliverPackets(packets, [&](const testutil::TestRtpPacket& p, bool lossBefore) {
    depacketizer.Push(p.payload.data(), p.payload.size(), p.timestamp, p.marker, lossBefore, 0);
  });

  ASSERT_EQ(groups.size(), 4u);
  for (size_t g = 0; g < groups.size(); ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    std::string log;
    EXPECT_EQ(DecodeWithFreshDecoder(c.codec, groups[g], log), int(groups[g].size())) << log;
    EXPECT_EQ(groups[g].size(), 25u);
  }
}

using K = SetKind;
INSTANTIATE_TEST_SUITE_P(
    Cameras, ParameterSetOrder,
    ::testing::Values(
        OrderCase{"h264_all_in_band", TestCodec::H264, {K::Sps, K::Pps}, {}},
        OrderCase{"h264_all_in_sdp", TestCodec::H264, {}, {K::Sps, K::Pps}},
        OrderCase{"h264_sps_in_band_pps_in_sdp", TestCodec::H264, {K::Sps}, {K::Sps, K::Pps}},
        OrderCase{"h264_pps_in_band_sps_in_sdp", TestCodec::H264, {K::Pps}, {K::Sps, K::Pps}},
        OrderCase{"h264_pps_sent_before_sps", TestCodec::H264, {K::Sps, K::Pps}, {}, true},
        OrderCase{"h264_pps_lost_on_udp", TestCodec::H264, {K::Sps, K::Pps}, {}, false, true},
        OrderCase{"h265_all_in_band", TestCodec::H265, {K::Vps, K::Sps, K::Pps}, {}},
        OrderCase{"h265_all_in_sdp", TestCodec::H265, {}, {K::Vps, K::Sps, K::Pps}},
        OrderCase{"h265_vps_sps_in_band_pps_in_sdp", TestCodec::H265, {K::Vps, K::Sps},
                  {K::Vps, K::Sps, K::Pps}},
        OrderCase{"h265_sps_in_band_vps_pps_in_sdp", TestCodec::H265, {K::Sps},
                  {K::Vps, K::Sps, K::Pps}},
        OrderCase{"h265_sets_sent_backwards", TestCodec::H265, {K::Vps, K::Sps, K::Pps}, {}, true},
        OrderCase{"h265_pps_lost_on_udp", TestCodec::H265, {K::Vps, K::Sps, K::Pps}, {}, false,
                  true}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

}  // namespace
