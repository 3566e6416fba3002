#include "engine/h26x_depacketizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_media.h"

namespace {

using rtsp::AccessUnit;
using rtsp::H26xDepacketizer;
using testutil::Bytes;

// H.264 NAL units (RFC 6184): header byte F | NRI | type.
const Bytes kSps = {0x67, 0x42, 0x00, 0x1F, 0xAB};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kSdpSps = {0x67, 0x64, 0x00, 0x28, 0xCD};
const Bytes kSdpPps = {0x68, 0xEE, 0x06, 0xF2};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kIdr2 = {0x65, 0x00, 0x11, 0x22};  // second slice of an IDR picture
const Bytes kP = {0x41, 0x9A, 0x02, 0x03};
const Bytes kSei = {0x06, 0x05, 0x01, 0x00, 0x80};
const Bytes kAud264 = {0x09, 0xF0};

// H.265 NAL units (RFC 7798): two header bytes, type in bits 1-6 of the first.
const Bytes kVps = {0x40, 0x01, 0x0C, 0x01};
const Bytes kSps5 = {0x42, 0x01, 0x01, 0x60};
const Bytes kPps5 = {0x44, 0x01, 0xC1, 0x72};
const Bytes kCra = {0x2A, 0x01, 0xAF, 0x00, 0x12};    // type 21
const Bytes kTrail = {0x02, 0x01, 0xD0, 0x01};        // type 1
const Bytes kAud265 = {0x46, 0x01, 0x50};

const Bytes kDelimiter264 = {0, 0, 0, 1, 0x09, 0xF0};
const Bytes kDelimiter265 = {0, 0, 0, 1, 0x46, 0x01, 0x50};

Bytes Stap(const std::vector<Bytes>& nals, uint8_t header = 0x78) {
  Bytes p = {header};
  for (const auto& n : nals) {
    p.push_back(static_cast<uint8_t>(n.size() >> 8));
    p.push_back(static_cast<uint8_t>(n.size()));
    p.insert(p.end(), n.begin(), n.end());
  }
  return p;
}

Bytes Ap(const std::vector<Bytes>& nals) {
  Bytes p = {0x60, 0x01};
  for (const auto& n : nals) {
    p.push_back(static_cast<uint8_t>(n.size() >> 8));
    p.push_back(static_cast<uint8_t>(n.size()));
    p.insert(p.end(), n.begin(), n.end());
  }
  return p;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Expected unit bytes: the delimiter, then each NAL unit behind a start code.
Bytes Unit(const Bytes& delimiter, const std::vector<Bytes>& nals) {
  return Cat({delimiter, testutil::JoinAnnexB(nals)});
}

struct Packet {
  Bytes payload;
  uint32_t ts;
  bool marker;
  bool lossBefore = false;
  int64_t arrivalUs = 0;
};

struct Expected {
  Bytes data;
  uint32_t ts;
  bool keyFrame;
  bool damaged;
  int64_t arrivalUs = -1;  // -1: not checked
};

struct Case {
  std::string name;
  int codec;
  std::vector<Bytes> sdpSets;
  std::vector<Packet> packets;
  std::vector<Expected> units;
};

std::vector<AccessUnit> Depacketize(int codec, const std::vector<Bytes>& sdpSets,
                            const std::vector<Packet>& packets) {
  std::vector<AccessUnit> out;
  H26xDepacketizer d;
  d.Reset(codec, [&](AccessUnit& u) { out.push_back(u); });
  for (const auto& s : sdpSets) d.SetParameterSet(s.data(), s.size());
  for (const auto& p : packets) {
    d.Push(p.payload.data(), p.payload.size(), p.ts, p.marker, p.lossBefore, p.arrivalUs);
  }
  return out;
}

const std::vector<Case>& Cases() {
  constexpr int H264 = rtsp::kVideoCodecH264;
  constexpr int H265 = rtsp::kVideoCodecH265;
  static const std::vector<Case> cases = {
      {"key_unit_carries_its_own_sets_once", H264, {kSdpSps, kSdpPps},
       {{kSps, 100, false}, {kPps, 100, false}, {kIdr, 100, true}},
       {{Unit(kDelimiter264, {kSps, kPps, kIdr}), 100, true, false}}},
      {"key_unit_gets_sdp_sets", H264, {kSdpSps, kSdpPps},
       {{kIdr, 100, true}},
       {{Unit(kDelimiter264, {kSdpSps, kSdpPps, kIdr}), 100, true, false}}},
      {"key_unit_gets_only_the_missing_set", H264, {kSdpSps, kSdpPps},
       {{kPps, 100, false}, {kIdr, 100, true}},
       {{Unit(kDelimiter264, {kSdpSps, kPps, kIdr}), 100, true, false}}},
      // Sets partly in band: the stored ones join in decoding order, never
      // in front of the unit's own earlier kind, and nothing twice.
      {"key_unit_with_own_sps_gets_stored_pps_behind_it", H264, {kSdpSps, kSdpPps},
       {{kSps, 100, false}, {kSei, 100, false}, {kIdr, 100, true}},
       {{Unit(kDelimiter264, {kSps, kSdpPps, kSei, kIdr}), 100, true, false}}},
      {"key_unit_sets_in_wrong_order_are_put_right", H264, {},
       {{Stap({kPps, kSps, kIdr}), 100, true}},
       {{Unit(kDelimiter264, {kSps, kPps, kIdr}), 100, true, false}}},
      {"in_band_delimiter_stays_first", H264, {kSdpPps},
       {{Stap({kAud264, kSps, kIdr}), 100, true}},
       {{Unit(kDelimiter264, {kSps, kSdpPps, kIdr}), 100, true, false}}},
      {"in_band_sps_as_fragments_gets_stored_pps_behind_it", H264, {kSdpPps},
       {{{0x7C, 0x87, 0x42, 0x00}, 100, false}, {{0x7C, 0x47, 0x1F}, 100, false},
        {kIdr, 100, true}},
       {{Unit(kDelimiter264, {{0x67, 0x42, 0x00, 0x1F}, kSdpPps, kIdr}), 100, true, false}}},
      {"in_band_sets_replace_stored_ones", H264, {kSdpSps, kSdpPps},
       {{Stap({kSps, kPps, kIdr}), 100, true}, {kIdr, 200, true}},
       {{Unit(kDelimiter264, {kSps, kPps, kIdr}), 100, true, false},
        {Unit(kDelimiter264, {kSps, kPps, kIdr}), 200, true, false}}},
      {"non_key_unit_never_gets_sets", H264, {kSdpSps, kSdpPps},
       {{kP, 100, true}},
       {{Unit(kDelimiter264, {kP}), 100, false, false}}},
      {"fu_a_rebuilds_header_from_indicator_and_fu_header", H264, {},
       {{{0x5C, 0x85, 1, 2}, 100, false}, {{0x5C, 0x05, 3, 4}, 100, false},
        {{0x5C, 0x45, 5}, 100, true}},
       {{Unit(kDelimiter264, {{0x45, 1, 2, 3, 4, 5}}), 100, true, false}}},
      {"fu_a_start_and_end_in_one_packet", H264, {},
       {{{0x7C, 0xC1, 9, 8}, 100, true}},
       {{Unit(kDelimiter264, {{0x61, 9, 8}}), 100, false, false}}},
      {"fu_a_lost_middle_keeps_other_slices_and_marks_damaged", H264, {},
       {{kIdr, 100, false}, {{0x7C, 0x85, 1}, 100, false},
        {{0x7C, 0x45, 3}, 100, true, true}},
       {{Unit(kDelimiter264, {kIdr}), 100, true, true}}},
      {"fu_a_lost_whole_unit_marks_the_next_one", H264, {},
       {{{0x7C, 0x85, 1}, 100, false}, {{0x7C, 0x45, 3}, 100, true, true}, {kP, 200, true}},
       {{Unit(kDelimiter264, {kP}), 200, false, true}}},
      {"fu_a_middle_without_start_is_dropped", H264, {},
       {{{0x7C, 0x05, 1}, 100, false}, {{0x7C, 0x45, 2}, 100, false}, {kP, 100, true}},
       {{Unit(kDelimiter264, {kP}), 100, false, true}}},
      {"fu_a_new_start_replaces_unfinished_fragment", H264, {},
       {{{0x7C, 0x85, 1}, 100, false}, {{0x7C, 0x85, 7}, 100, false},
        {{0x7C, 0x45, 8}, 100, true}},
       {{Unit(kDelimiter264, {{0x65, 7, 8}}), 100, true, false}}},
      {"single_nal_inside_fragment_drops_the_fragment", H264, {},
       {{{0x7C, 0x85, 1}, 100, false}, {kP, 100, true}},
       {{Unit(kDelimiter264, {kP}), 100, false, true}}},
      {"stap_a_adds_every_unit", H264, {},
       {{Stap({kSps, kPps, kIdr}), 100, true}},
       {{Unit(kDelimiter264, {kSps, kPps, kIdr}), 100, true, false}}},
      {"stap_a_size_past_end_keeps_first_and_marks_damaged", H264, {},
       {{Cat({Stap({kP}), Bytes{0x00, 0x40, 0x41}}), 100, true}},
       {{Unit(kDelimiter264, {kP}), 100, false, true}}},
      {"stap_a_zero_size_marks_damaged", H264, {},
       {{Cat({Stap({kP}), Bytes{0x00, 0x00, 0x41}}), 100, true}},
       {{Unit(kDelimiter264, {kP}), 100, false, true}}},
      {"stap_a_one_trailing_byte_is_ignored", H264, {},
       {{Cat({Stap({kP}), Bytes{0x00}}), 100, true}},
       {{Unit(kDelimiter264, {kP}), 100, false, false}}},
      {"unsupported_payload_types_ignored", H264, {},
       {{{0x19, 1, 2}, 100, false}, {{0x1D, 0x85, 1}, 100, false}, {{0x00, 7}, 100, false},
        {kP, 100, true}},
       {{Unit(kDelimiter264, {kP}), 100, false, false}}},
      {"new_timestamp_ends_unit_whose_marker_was_lost", H264, {},
       {{kP, 100, false, false, 1000}, {kP, 200, true, true, 2000}},
       {{Unit(kDelimiter264, {kP}), 100, false, true, 1000},
        {Unit(kDelimiter264, {kP}), 200, false, false, 2000}}},
      {"arrival_is_that_of_the_opening_packet", H264, {},
       {{{0x7C, 0x85, 1}, 100, false, false, 10}, {{0x7C, 0x45, 2}, 100, false, false, 20},
        {kIdr2, 100, true, false, 30}},
       {{Unit(kDelimiter264, {{0x65, 1, 2}, kIdr2}), 100, true, false, 10}}},
      {"sei_only_unit_waits_for_the_next_slice", H264, {},
       {{kSei, 100, true}, {kP, 200, true}},
       {{Unit(kDelimiter264, {kSei, kP}), 200, false, false}}},
      {"no_marker_bit_units_end_at_timestamp_change", H264, {},
       {{kIdr, 100, false}, {kP, 200, false}, {kP, 300, false}, {kP, 400, false}},
       {{Unit(kDelimiter264, {kIdr}), 100, true, false},
        {Unit(kDelimiter264, {kP}), 200, false, false},
        {Unit(kDelimiter264, {kP}), 300, false, false}}},
      {"delimiter_ends_unit_and_is_not_doubled", H264, {},
       {{kAud264, 100, false}, {kP, 100, false}, {kAud264, 100, false}, {kP, 100, true}},
       {{Unit(kDelimiter264, {kP}), 100, false, false},
        {Unit(kDelimiter264, {kP}), 100, false, false}}},
      {"multi_slice_unit_ends_at_marker", H264, {},
       {{kIdr, 100, false}, {kIdr2, 100, true}},
       {{Unit(kDelimiter264, {kIdr, kIdr2}), 100, true, false}}},

      {"h265_cra_with_sets", H265, {},
       {{kVps, 100, false}, {kSps5, 100, false}, {kPps5, 100, false}, {kCra, 100, true}},
       {{Unit(kDelimiter265, {kVps, kSps5, kPps5, kCra}), 100, true, false}}},
      {"h265_key_unit_gets_stored_sets_in_decoding_order", H265, {kPps5, kSps5, kVps},
       {{kCra, 100, true}, {kTrail, 200, true}},
       {{Unit(kDelimiter265, {kVps, kSps5, kPps5, kCra}), 100, true, false},
        {Unit(kDelimiter265, {kTrail}), 200, false, false}}},
      {"h265_own_vps_and_sps_get_stored_pps_behind_them", H265, {kPps5},
       {{Ap({kVps, kSps5}), 100, false}, {kCra, 100, true}},
       {{Unit(kDelimiter265, {kVps, kSps5, kPps5, kCra}), 100, true, false}}},
      {"h265_own_sps_gets_stored_vps_before_and_pps_behind", H265, {kVps, kPps5},
       {{kSps5, 100, false}, {kCra, 100, true}},
       {{Unit(kDelimiter265, {kVps, kSps5, kPps5, kCra}), 100, true, false}}},
      {"h265_ap_adds_every_unit", H265, {},
       {{Ap({kVps, kSps5, kPps5}), 100, false}, {kCra, 100, true}},
       {{Unit(kDelimiter265, {kVps, kSps5, kPps5, kCra}), 100, true, false}}},
      {"h265_ap_size_one_marks_damaged", H265, {},
       {{Cat({Ap({kTrail}), Bytes{0x00, 0x01, 0x02}}), 100, true}},
       {{Unit(kDelimiter265, {kTrail}), 100, false, true}}},
      {"h265_fu_rebuilds_header", H265, {},
       // F bit and top layer bit of byte 0 kept, type from the FU header, byte 1 kept.
       {{{0xE3, 0x03, 0x95, 1}, 100, false}, {{0xE3, 0x03, 0x15, 2}, 100, false},
        {{0xE3, 0x03, 0x55, 3}, 100, true}},
       {{Unit(kDelimiter265, {{0xAB, 0x03, 1, 2, 3}}), 100, true, false}}},
      {"h265_fu_middle_without_start_is_dropped", H265, {},
       {{{0x62, 0x01, 0x15, 2}, 100, false}, {kTrail, 100, true}},
       {{Unit(kDelimiter265, {kTrail}), 100, false, true}}},
      {"h265_delimiter_ends_unit", H265, {},
       {{kTrail, 100, false}, {kAud265, 100, false}, {kTrail, 100, true}},
       {{Unit(kDelimiter265, {kTrail}), 100, false, false},
        {Unit(kDelimiter265, {kTrail}), 100, false, false}}},
      {"h265_paci_ignored_and_short_payload_ignored", H265, {},
       {{{0x64, 0x01, 9, 9}, 100, false}, {{0x02}, 100, false}, {kTrail, 100, true}},
       {{Unit(kDelimiter265, {kTrail}), 100, false, false}}},
  };
  return cases;
}

TEST(H26xDepacketizerTest, Cases) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<AccessUnit> got = Depacketize(c.codec, c.sdpSets, c.packets);
    ASSERT_EQ(got.size(), c.units.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("unit " + std::to_string(i));
      EXPECT_EQ(got[i].data, c.units[i].data);
      EXPECT_EQ(got[i].rtpTimestamp, c.units[i].ts);
      EXPECT_EQ(got[i].keyFrame, c.units[i].keyFrame);
      EXPECT_EQ(got[i].damaged, c.units[i].damaged);
      if (c.units[i].arrivalUs >= 0) {
        EXPECT_EQ(got[i].arrivalUs, c.units[i].arrivalUs);
      }
    }
  }
}

TEST(H26xDepacketizerTest, SdpParameterSetsOfOtherTypesOrTooShortAreIgnored) {
  H26xDepacketizer d;
  d.Reset(rtsp::kVideoCodecH264, nullptr);
  const Bytes shortSet = {0x67};
  d.SetParameterSet(shortSet.data(), shortSet.size());
  d.SetParameterSet(kIdr.data(), kIdr.size());
  EXPECT_TRUE(d.sps().empty());
  d.SetParameterSet(kSps.data(), kSps.size());
  EXPECT_EQ(d.sps(), kSps);
  // Reset forgets them.
  d.Reset(rtsp::kVideoCodecH265, nullptr);
  EXPECT_TRUE(d.sps().empty());
  d.SetParameterSet(kVps.data(), kVps.size());
  EXPECT_EQ(d.vps(), kVps);
}

// Intra refresh: a unit with a recovery point SEI is marked and, like a key
// frame, carries the stored parameter sets; H.265 prefix SEI likewise.
TEST(H26xDepacketizerTest, RecoveryPointUnitsCarryParameterSets) {
  const Bytes recovery264 = {0x06, 0x06, 0x01, 0xC4, 0x80};
  std::vector<AccessUnit> got = Depacketize(
      rtsp::kVideoCodecH264, {kSdpSps, kSdpPps},
      {{recovery264, 100, false}, {kP, 100, true}, {kSei, 200, false}, {kP, 200, true}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].recoveryPoint);
  EXPECT_FALSE(got[0].keyFrame);
  EXPECT_EQ(got[0].data, Unit(kDelimiter264, {kSdpSps, kSdpPps, recovery264, kP}));
  EXPECT_FALSE(got[1].recoveryPoint);  // another SEI (user data) is no start
  EXPECT_EQ(got[1].data, Unit(kDelimiter264, {kSei, kP}));

  const Bytes recovery265 = {0x4E, 0x01, 0x06, 0x01, 0xC4, 0x80};
  got = Depacketize(rtsp::kVideoCodecH265, {kVps, kSps5, kPps5},
                    {{recovery265, 100, false}, {kTrail, 100, true}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].recoveryPoint);
  EXPECT_EQ(got[0].data, Unit(kDelimiter265, {kVps, kSps5, kPps5, recovery265, kTrail}));
}

// A parameter set beyond any real size is not stored, from the SDP or in
// band, so it is not repeated in front of every key frame; it still travels
// in the unit that carried it.
TEST(H26xDepacketizerTest, OversizedParameterSetsAreNotKept) {
  Bytes hugePps(H26xDepacketizer::kMaxParameterSetBytes + 1, 0x5A);
  hugePps[0] = 0x68;
  Bytes largestPps(H26xDepacketizer::kMaxParameterSetBytes, 0x5A);
  largestPps[0] = 0x68;
  std::vector<AccessUnit> got = Depacketize(
      rtsp::kVideoCodecH264, {kSdpSps, hugePps},
      {{kIdr, 100, true}, {hugePps, 200, false}, {kIdr, 200, true}, {kIdr, 300, true},
       {largestPps, 400, false}, {kIdr, 400, true}, {kIdr, 500, true}});
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].data, Unit(kDelimiter264, {kSdpSps, kIdr}));
  EXPECT_EQ(got[1].data, Unit(kDelimiter264, {kSdpSps, hugePps, kIdr}));
  EXPECT_EQ(got[2].data, Unit(kDelimiter264, {kSdpSps, kIdr}));
  EXPECT_EQ(got[4].data, Unit(kDelimiter264, {kSdpSps, largestPps, kIdr}));
}

// A camera that never ends a unit must not grow memory without limit: the
// gathered data is dropped at 32 MiB, and so is a fragment that never ends.
TEST(H26xDepacketizerTest, RunawayUnitsAndFragmentsAreBounded) {
  for (bool fragmented : {false, true}) {
    SCOPED_TRACE(fragmented ? "fragment" : "single NAL units");
    std::vector<AccessUnit> got;
    H26xDepacketizer d;
    d.Reset(rtsp::kVideoCodecH264, [&](AccessUnit& u) { got.push_back(u); });
    Bytes big(60000, 0x11);
    big[0] = fragmented ? 0x7C : 0x41;
    if (fragmented) {
      big[1] = 0x85;
      d.Push(big.data(), big.size(), 100, false, false, 0);
      big[1] = 0x05;  // middles from now on
    }
    size_t most = 0;
    for (int i = 0; i < 700; ++i) {  // about 42 MB at one timestamp, no marker
      d.Push(big.data(), big.size(), 100, false, false, 0);
      most = std::max(most, d.bufferedBytes());
    }
    EXPECT_LE(most, H26xDepacketizer::kMaxUnitBytes + big.size());
    EXPECT_LT(d.bufferedBytes(), 20000000u);
    EXPECT_TRUE(got.empty());
    d.Push(kP.data(), kP.size(), 200, true, false, 0);
    // The unit after the dropped data is marked damaged; what came after the
    // drop (single NAL units) is a unit of its own, the fragment's rest is lost.
    ASSERT_EQ(got.size(), fragmented ? 1u : 2u);
    EXPECT_TRUE(got.front().damaged);
    for (const auto& u : got) EXPECT_LT(u.data.size(), 20000000u);
    EXPECT_EQ(got.back().rtpTimestamp, 200u);
  }
}

// Real encoder output, packetised as cameras do, comes back unit for unit.
struct RoundTrip {
  std::string name;
  testutil::TestCodec codec;
  int slices;
  size_t mtu;
  bool aggregate;
  bool setsOutOfBand;  // in-band sets removed and given as SDP sets instead
  size_t loseEvery;
};

class DepacketizerRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(DepacketizerRoundTrip, MatchesEncoderUnits) {
  const RoundTrip& rt = GetParam();
  testutil::EncodeSpec spec;
  spec.codec = rt.codec;
  spec.slices = rt.slices;
  spec.seconds = 3;
  spec.gop = 20;
  Bytes stream;
  std::string error;
  ASSERT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
  std::vector<testutil::TestAccessUnit> units = testutil::SplitAccessUnits(rt.codec, stream);
  ASSERT_EQ(units.size(), 75u);

  // What each unit must look like after the depacketiser.
  const bool h265 = rt.codec == testutil::TestCodec::H265;
  const int codec = h265 ? rtsp::kVideoCodecH265 : rtsp::kVideoCodecH264;
  std::vector<Bytes> sets;  // decoding order
  for (const auto& nal : units[0].nals) {
    if (testutil::IsParameterSet(rt.codec, testutil::NalType(rt.codec, nal))) sets.push_back(nal);
  }
  ASSERT_EQ(sets.size(), h265 ? 3u : 2u);
  std::vector<Bytes> expected;
  for (auto& u : units) {
    if (rt.setsOutOfBand) {
      std::erase_if(u.nals, [&](const Bytes& n) {
        return testutil::IsParameterSet(rt.codec, testutil::NalType(rt.codec, n));
      });
    }
    std::vector<Bytes> nals = u.nals;
    if (rt.setsOutOfBand && u.keyFrame) nals.insert(nals.begin(), sets.begin(), sets.end());
    expected.push_back(Unit(h265 ? kDelimiter265 : kDelimiter264, nals));
  }

  testutil::PacketizeSpec ps;
  ps.mtu = rt.mtu;
  ps.aggregate = rt.aggregate;
  ps.loseEvery = rt.loseEvery;
  ps.loseOffset = 7;
  std::vector<testutil::TestRtpPacket> packets = testutil::Packetize(rt.codec, units, ps);
  std::vector<bool> unitLost(units.size(), false);
  size_t fragments = 0, aggregates = 0;
  for (const auto& p : packets) {
    if (p.lost) unitLost[p.unit] = true;
    const int type = h265 ? (p.payload[0] >> 1) & 0x3F : p.payload[0] & 0x1F;
    fragments += type == (h265 ? 49 : 28);
    aggregates += type == (h265 ? 48 : 24);
  }
  EXPECT_GT(fragments, 0u) << "the stream must exercise fragmentation";
  if (rt.aggregate && !rt.setsOutOfBand) {
    EXPECT_GT(aggregates, 0u);
  }

  std::vector<AccessUnit> got;
  H26xDepacketizer d;
  d.Reset(codec, [&](AccessUnit& u) { got.push_back(std::move(u)); });
  if (rt.setsOutOfBand) {
    for (const auto& s : sets) d.SetParameterSet(s.data(), s.size());
  }
  testutil::DeliverPackets(packets, [&](const testutil::TestRtpPacket& p, bool lossBefore) {
    d.Push(p.payload.data(), p.payload.size(), p.timestamp, p.marker, lossBefore, 0);
  });

  // Each unit received whole comes out byte for byte; a unit that lost a
  // packet is either dropped or marked damaged.
  size_t next = 0;
  for (const auto& u : got) {
    const size_t index = (u.rtpTimestamp - ps.firstTimestamp) / ps.ticksPerUnit;
    ASSERT_LT(index, units.size());
    ASSERT_GE(index, next) << "units out of order";
    for (size_t skipped = next; skipped < index; ++skipped) {
      EXPECT_TRUE(unitLost[skipped]) << "unit " << skipped << " received whole but not emitted";
    }
    next = index + 1;
    EXPECT_EQ(u.keyFrame, units[index].keyFrame) << "unit " << index;
    if (unitLost[index]) {
      EXPECT_TRUE(u.damaged) << "unit " << index << " lost a packet";
    } else {
      if (u.damaged) {
        // The unit before lost its slice: its parameter sets and SEI stay
        // and open this unit, which is then marked damaged.
        EXPECT_TRUE(index > 0 && unitLost[index - 1]) << "unit " << index;
        const Bytes& want = expected[index];
        const size_t delimiter = h265 ? kDelimiter265.size() : kDelimiter264.size();
        ASSERT_GE(u.data.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin() + delimiter, want.end(),
                               u.data.end() - (want.size() - delimiter)))
            << "unit " << index;
      } else {
        EXPECT_EQ(u.data, expected[index]) << "unit " << index;
      }
    }
  }
  if (rt.loseEvery == 0) {
    EXPECT_EQ(got.size(), units.size());
  } else {
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const AccessUnit& u) { return u.damaged; }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, DepacketizerRoundTrip,
    ::testing::Values(
        RoundTrip{"h264_fu_a_and_stap_a", testutil::TestCodec::H264, 1, 1200, true, false, 0},
        RoundTrip{"h264_single_and_fu_a", testutil::TestCodec::H264, 1, 1400, false, false, 0},
        RoundTrip{"h264_four_slices_small_mtu", testutil::TestCodec::H264, 4, 500, true, false, 0},
        RoundTrip{"h264_sdp_sets", testutil::TestCodec::H264, 1, 1200, true, true, 0},
        RoundTrip{"h264_loss", testutil::TestCodec::H264, 2, 600, true, false, 23},
        RoundTrip{"h265_fu_and_ap", testutil::TestCodec::H265, 1, 1000, true, false, 0},
        RoundTrip{"h265_sdp_sets", testutil::TestCodec::H265, 1, 800, true, true, 0},
        RoundTrip{"h265_loss", testutil::TestCodec::H265, 1, 500, true, false, 17}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

}  // namespace
