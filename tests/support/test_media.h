// Test media made at test time by real encoders (ffmpeg with libx264,
// libx265 and its AAC encoder), cut into access units and RTP packets the way
// cameras send them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testutil {

using Bytes = std::vector<uint8_t>;

enum class TestCodec { H264, H265 };

// A camera-like stream: testsrc pictures, a fixed GOP, no B-frames, no scene
// cuts, parameter sets in front of every key frame (H.265: IDR, closed GOP).
struct EncodeSpec {
  TestCodec codec = TestCodec::H264;
  int width = 320;
  int height = 240;
  int fps = 25;
  int gop = 25;            // frames from one key frame to the next
  double seconds = 4.0;
  int slices = 1;          // slices per picture
  int bitrateKbps = 0;     // 0: the encoder's default quality
  // H.264 only: one IDR at the start, then intra refresh waves every gop
  // frames, each marked by a recovery point SEI (no further IDR).
  bool intraRefresh = false;
  // A picture file (PPM, PNG) shown in every frame instead of testsrc.
  std::string picture;
  // The colour matrix the pictures are turned into YUV with ("bt709",
  // "bt601"; empty: ffmpeg's default), whether the stream names it, and
  // full-range samples (flagged as such) instead of limited range.
  std::string matrix;
  bool tagMatrix = false;
  bool fullRange = false;
};

// Runs ffmpeg into an Annex B elementary stream file. False with ffmpeg's
// output in error.
bool MakeAnnexB(const EncodeSpec& spec, const std::string& path, std::string& error);
// The stream's bytes, encoded once per process for each spec (kept in memory).
bool LoadTestStream(const EncodeSpec& spec, Bytes& out, std::string& error);
// A sine tone as ADTS AAC (LC) frames of 1024 samples.
bool MakeAdtsAac(int sampleRate, int channels, double seconds, const std::string& path,
                 std::string& error, int bitrateKbps = 64);

// NAL units of an Annex B stream (3- or 4-byte start codes), without their
// start codes.
std::vector<Bytes> SplitAnnexB(const Bytes& stream);
// Each NAL unit behind 00 00 00 01.
Bytes JoinAnnexB(const std::vector<Bytes>& nals);
int NalType(TestCodec codec, const Bytes& nal);
bool IsParameterSet(TestCodec codec, int type);

struct TestAccessUnit {
  std::vector<Bytes> nals;
  bool keyFrame = false;  // H.264 IDR, H.265 IRAP
};

// Access unit boundaries by the rules of H.264 7.4.1.2.3 / H.265 7.4.2.4.4:
// a new picture starts at its first slice or at a non-VCL unit that precedes it.
std::vector<TestAccessUnit> SplitAccessUnits(TestCodec codec, const Bytes& stream);

// ADTS frames of an AAC stream, by the frame length in each header.
std::vector<Bytes> SplitAdtsFrames(const Bytes& stream);

struct TestRtpPacket {
  Bytes payload;
  uint32_t timestamp = 0;
  uint16_t sequence = 0;
  bool marker = false;  // last packet of an access unit
  size_t unit = 0;      // index of the access unit it carries (part of)
  bool lost = false;    // dropped on the way: never delivered
};

struct PacketizeSpec {
  size_t mtu = 1400;             // largest payload
  bool aggregate = true;         // STAP-A / AP for NAL units that fit together
  uint32_t firstTimestamp = 0xFFFF0000u;  // near the wrap, as random starts are
  uint16_t firstSequence = 65500;
  uint32_t ticksPerUnit = 3600;  // 90 kHz ticks between units (25 fps)
  size_t loseEvery = 0;          // mark every n-th packet lost (0: none)
  size_t loseOffset = 0;         // ... starting at this packet index
};

// RFC 6184 (single NAL, STAP-A, FU-A) or RFC 7798 (single, AP, FU) payloads,
// one unit after another, marker on each unit's last packet.
std::vector<TestRtpPacket> Packetize(TestCodec codec, const std::vector<TestAccessUnit>& units,
                                     const PacketizeSpec& spec);

// Calls deliver for every packet not lost, with lossBefore set when packets
// were lost just before it (what a reorder buffer reports).
void DeliverPackets(const std::vector<TestRtpPacket>& packets,
                    const std::function<void(const TestRtpPacket& packet, bool lossBefore)>& deliver);

// The whole RTP packet (RFC 3550 12-byte header) of a test packet.
Bytes BuildRtpPacket(const TestRtpPacket& packet, uint8_t payloadType, uint32_t ssrc);

}  // namespace testutil
