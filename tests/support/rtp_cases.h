// RTP and RTCP packets with what the parsers must read from them. Shared by
// engine/rtp_packet_test.cpp, engine/rtcp_test.cpp and the fuzz seed corpus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testcases {

using namespace std::string_literals;

struct RtpCase {
  std::string name{};
  std::string bytes{};
  bool ok{};
  uint8_t payloadType{};
  bool marker{};
  uint16_t sequence{};
  uint32_t timestamp{};
  uint32_t ssrc{};
  size_t payloadOffset{};
  size_t payloadSize{};
};

inline const std::vector<RtpCase>& RtpCases() {
  static const std::vector<RtpCase> cases = {
      {"header_only", "\x80\x60\x00\x0a\x00\x00\x00\x01\x00\x00\x00\x02"s, true, 96, false, 10, 1, 2, 12, 0},
      {"eleven_bytes", "\x80\x60\x00\x0a\x00\x00\x00\x01\x00\x00\x00"s, false},
      {"version_1", "\x40\x60\x00\x0a\x00\x00\x00\x01\x00\x00\x00\x02"s, false},
      {"version_3", "\xC0\x60\x00\x0a\x00\x00\x00\x01\x00\x00\x00\x02"s, false},
      {"marker_and_payload", "\x80\xE0\xFF\xFF\xDE\xAD\xBE\xEF\x12\x34\x56\x78\x65\x88\x84"s, true, 96,
       true, 65535, 0xDEADBEEF, 0x12345678, 12, 3},
      {"two_csrc", "\x82\x08\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"
                   "\x00\x00\x00\x01\x00\x00\x00\x02\xAA"s,
       true, 8, false, 1, 0, 0, 20, 1},
      {"csrc_past_end", "\x8F\x60\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"s, false},
      {"extension_one_word", "\x90\x60\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"
                             "\xBE\xDE\x00\x01\x10\xAA\x00\x00\x41\x42"s,
       true, 96, false, 1, 0, 0, 20, 2},
      {"extension_header_cut", "\x90\x60\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\xBE\xDE\x00"s, false},
      {"extension_past_end", "\x90\x60\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\xBE\xDE\x00\x02\x00\x00\x00\x00"s,
       false},
      {"padding", "\xA0\x60\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x41\x42\x00\x00\x00\x03"s, true, 96, false,
       1, 0, 0, 12, 3},
      {"padding_eats_payload", "\xA0\x60\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02"s, true, 96, false, 1,
       0, 0, 12, 0},
      {"padding_zero", "\xA0\x60\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x41\x00"s, false},
      {"padding_past_header", "\xA0\x60\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x41\x05"s, false},
  };
  return cases;
}

struct RtcpCase {
  std::string name{};
  std::string bytes{};
  bool ok{};
  uint32_t ssrc{};
  uint64_t ntpTime{};
  uint32_t rtpTimestamp{};
  std::vector<uint32_t> leaving{};  // what its BYE packets name
};

// An SR of ssrc 0x11223344 with NTP 0xE8000000_80000000 and RTP time 90000.
inline std::string SenderReport(uint8_t countByte = 0x80) {
  return std::string(1, static_cast<char>(countByte)) +
         "\xC8\x00\x06\x11\x22\x33\x44\xE8\x00\x00\x00\x80\x00\x00\x00\x00\x01\x5F\x90"
         "\x00\x00\x00\x10\x00\x00\x04\x00"s;
}
// An RR without report blocks.
inline std::string EmptyReceiverReport() { return "\x80\xC9\x00\x01\x55\x66\x77\x88"s; }
inline std::string SourceDescription() {
  return "\x81\xCA\x00\x03\x11\x22\x33\x44\x01\x04host\x00\x00"s;
}

// A BYE of 0x11223344 (RFC 3550 6.6), as a camera's encoder restart sends it.
inline std::string Bye() { return "\x81\xCB\x00\x01\x11\x22\x33\x44"s; }

inline const std::vector<RtcpCase>& RtcpCases() {
  static const std::vector<RtcpCase> cases = {
      {"sender_report", SenderReport(), true, 0x11223344, 0xE800000080000000ull, 90000},
      {"sr_then_sdes", SenderReport() + SourceDescription(), true, 0x11223344, 0xE800000080000000ull, 90000},
      {"rr_then_sr", EmptyReceiverReport() + SenderReport(), true, 0x11223344, 0xE800000080000000ull, 90000},
      {"sdes_then_sr", SourceDescription() + SenderReport(), true, 0x11223344, 0xE800000080000000ull, 90000},
      {"rr_then_cut_sr", EmptyReceiverReport() + SenderReport().substr(0, 20), false},
      {"rr_alone", EmptyReceiverReport(), false},
      // A body of 20 bytes is too short to be read as an SR: skipped.
      {"short_sr_skipped", "\x80\xC8\x00\x05"s + std::string(20, '\x01'), false},
      {"short_sr_then_sr", "\x80\xC8\x00\x05"s + std::string(20, '\x01') + SenderReport(), true, 0x11223344,
       0xE800000080000000ull, 90000},
      {"rr_then_three_bytes", EmptyReceiverReport() + "\x80\xC8\x00"s, false},
      {"not_version_2", "\x40\xC8\x00\x06"s + std::string(24, '\x00'), false},
      {"three_bytes", "\x80\xC8\x00"s, false},
      // A sender leaving sends its last report with the BYE.
      {"sr_sdes_bye", SenderReport() + SourceDescription() + Bye(), true, 0x11223344,
       0xE800000080000000ull, 90000, {0x11223344}},
      {"rr_bye", EmptyReceiverReport() + Bye(), false, 0, 0, 0, {0x11223344}},
      // Two sources, then a reason ("gone") padded to a word.
      {"bye_two_with_reason", EmptyReceiverReport() +
           "\x82\xCB\x00\x04\x0A\x0B\x0C\x0D\x01\x02\x03\x04\x04gone\x00\x00\x00"s,
       false, 0, 0, 0, {0x0A0B0C0D, 0x01020304}},
      // A source count of 3 in a packet one word long: the one that fits.
      {"bye_count_past_length", "\x83\xCB\x00\x01\x11\x22\x33\x44"s, false, 0, 0, 0,
       {0x11223344}},
      {"rr_then_cut_bye", EmptyReceiverReport() + Bye().substr(0, 6), false},
      {"bye_without_sources", "\x80\xCB\x00\x00"s, false},
  };
  return cases;
}

}  // namespace testcases
