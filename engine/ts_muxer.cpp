#include "engine/ts_muxer.h"

#include <cstring>

#include "engine/crc32_mpeg2.h"

namespace rtsp {

namespace {

constexpr size_t kPayloadSize = 184;  // a packet after its 4-byte header
constexpr int64_t kTimeMask = (int64_t(1) << 33) - 1;
// PAT and PMT at least every 100 ms, so a reader that starts anywhere finds
// the program soon.
constexpr int64_t kPsiInterval = 9000;
// The PCR runs 0.7 s ahead of the decoding time, leaving the decoder a buffer.
constexpr int64_t kPcrDelay = 63000;

// 33-bit PTS or DTS in the 3-15-15 split with marker bits (13818-1 2.4.3.7).
void PutTimestamp(uint8_t* p, int prefix, int64_t ts) {
  ts &= kTimeMask;
  p[0] = static_cast<uint8_t>((prefix << 4) | ((ts >> 29) & 0x0E) | 1);
  p[1] = static_cast<uint8_t>(ts >> 22);
  p[2] = static_cast<uint8_t>(((ts >> 14) & 0xFE) | 1);
  p[3] = static_cast<uint8_t>(ts >> 7);
  p[4] = static_cast<uint8_t>(((ts << 1) & 0xFE) | 1);
}

// 33-bit base, six reserved bits set, 9-bit extension 0.
void PutPcr(uint8_t* p, int64_t base) {
  base &= kTimeMask;
  p[0] = static_cast<uint8_t>(base >> 25);
  p[1] = static_cast<uint8_t>(base >> 17);
  p[2] = static_cast<uint8_t>(base >> 9);
  p[3] = static_cast<uint8_t>(base >> 1);
  p[4] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E);
  p[5] = 0x00;
}

void PutCrc(uint8_t* section, size_t covered) {
  const uint32_t crc = Crc32Mpeg2(section, covered);
  section[covered] = static_cast<uint8_t>(crc >> 24);
  section[covered + 1] = static_cast<uint8_t>(crc >> 16);
  section[covered + 2] = static_cast<uint8_t>(crc >> 8);
  section[covered + 3] = static_cast<uint8_t>(crc);
}

}  // namespace

TsMuxer::TsMuxer()
    : video_{kVideoPid, kStreamTypeH264, 0xE0, 0}, audio_{kAudioPid, 0, 0xC0, 0} {}

void TsMuxer::Reset() {
  video_.continuity = 0;
  audio_.continuity = 0;
  patContinuity_ = 0;
  pmtContinuity_ = 0;
  psiDue_ = true;
  lastPsiTime_ = 0;
}

void TsMuxer::SetVideoStreamType(int type) { video_.streamType = static_cast<uint8_t>(type); }

void TsMuxer::SetAudioStreamType(int type) { audio_.streamType = static_cast<uint8_t>(type); }

void TsMuxer::WriteVideoPes(const uint8_t* data, size_t size, int64_t pts, int64_t dts,
                            bool keyFrame, std::vector<uint8_t>& out) {
  if (keyFrame || psiDue_ || dts - lastPsiTime_ >= kPsiInterval || dts < lastPsiTime_) {
    WritePsi(out);
    psiDue_ = false;
    lastPsiTime_ = dts;
  }
  const int64_t pcr = dts - kPcrDelay;
  WritePes(video_, data, size, pts, dts, keyFrame, true, pcr < 0 ? 0 : pcr, out);
}

void TsMuxer::WriteAudioPes(const uint8_t* data, size_t size, int64_t pts,
                            std::vector<uint8_t>& out) {
  if (audio_.streamType == 0) return;
  WritePes(audio_, data, size, pts, pts, true, false, 0, out);
}

void TsMuxer::WritePes(Stream& stream, const uint8_t* data, size_t size, int64_t pts, int64_t dts,
                       bool randomAccess, bool withPcr, int64_t pcr, std::vector<uint8_t>& out) {
  // PES header (13818-1 2.4.3.6).
  const bool withDts = pts != dts;
  uint8_t header[19];
  const size_t headerSize = withDts ? 19 : 14;
  header[0] = 0x00;
  header[1] = 0x00;
  header[2] = 0x01;
  header[3] = stream.streamId;
  size_t packetLength = size + (withDts ? 13 : 8);
  // Video may exceed 16 bits and is written unbounded (length 0).
  if (stream.streamId >= 0xE0 || packetLength >= 65536) packetLength = 0;
  header[4] = static_cast<uint8_t>(packetLength >> 8);
  header[5] = static_cast<uint8_t>(packetLength);
  header[6] = 0x80;
  header[7] = withDts ? 0xC0 : 0x80;
  header[8] = withDts ? 10 : 5;
  PutTimestamp(header + 9, withDts ? 3 : 2, pts);
  if (withDts) PutTimestamp(header + 14, 1, dts);

  // The first packet always carries an adaptation field: the PCR for video
  // (8 bytes), the random access flag alone for audio (2 bytes).
  const size_t firstMinField = withPcr ? 8 : (randomAccess ? 2 : 0);
  const uint8_t firstFlags =
      static_cast<uint8_t>((withPcr ? 0x10 : 0) | (randomAccess ? 0x40 : 0));

  // Grow the buffer once for the whole PES.
  const size_t total = headerSize + size;
  const size_t maxPackets = (total + firstMinField) / kPayloadSize + 2;
  size_t pos = out.size();
  out.resize(pos + maxPackets * kPacketSize);

  size_t headerLeft = headerSize;
  const uint8_t* src = data;
  size_t dataLeft = size;
  bool first = true;
  while (first || headerLeft + dataLeft > 0) {
    uint8_t* p = out.data() + pos;
    const size_t left = headerLeft + dataLeft;
    const size_t minField = first ? firstMinField : 0;
    // Stuffing goes into the adaptation field so the last packet is full.
    const size_t field = left < kPayloadSize - minField ? kPayloadSize - left : minField;

    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((first ? 0x40 : 0x00) | ((stream.pid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(stream.pid);
    p[3] = static_cast<uint8_t>((field > 0 ? 0x30 : 0x10) | stream.continuity);
    stream.continuity = (stream.continuity + 1) & 0x0F;

    size_t at = 4;
    if (field > 0) {
      p[4] = static_cast<uint8_t>(field - 1);
      if (field >= 2) {
        p[5] = first ? firstFlags : 0x00;
        at = 6;
        if (first && withPcr) {
          PutPcr(p + 6, pcr);
          at = 12;
        }
        std::memset(p + at, 0xFF, 4 + field - at);
      }
      at = 4 + field;
    }
    if (headerLeft > 0) {
      // The header always fits the first packet whole.
      std::memcpy(p + at, header, headerSize);
      at += headerSize;
      headerLeft = 0;
    }
    const size_t chunk = kPacketSize - at;
    std::memcpy(p + at, src, chunk);
    src += chunk;
    dataLeft -= chunk;
    pos += kPacketSize;
    first = false;
  }
  out.resize(pos);
}

void TsMuxer::WritePsi(std::vector<uint8_t>& out) {
  // PAT: transport_stream_id 1, version 0, program 1 on the PMT PID.
  uint8_t pat[16] = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                     0x00, 0x01, static_cast<uint8_t>(0xE0 | (kPmtPid >> 8)),
                     static_cast<uint8_t>(kPmtPid & 0xFF)};
  PutCrc(pat, 12);
  WritePsiPacket(kPatPid, patContinuity_, pat, sizeof(pat), out);

  // PMT: program 1, PCR on the video PID, no descriptors.
  const bool withAudio = audio_.streamType != 0;
  uint8_t pmt[26] = {0x02, 0xB0, static_cast<uint8_t>(withAudio ? 23 : 18),
                     0x00, 0x01, 0xC1, 0x00, 0x00,
                     static_cast<uint8_t>(0xE0 | (video_.pid >> 8)),
                     static_cast<uint8_t>(video_.pid),
                     0xF0, 0x00,
                     video_.streamType,
                     static_cast<uint8_t>(0xE0 | (video_.pid >> 8)),
                     static_cast<uint8_t>(video_.pid),
                     0xF0, 0x00};
  size_t length = 17;
  if (withAudio) {
    pmt[17] = audio_.streamType;
    pmt[18] = static_cast<uint8_t>(0xE0 | (audio_.pid >> 8));
    pmt[19] = static_cast<uint8_t>(audio_.pid);
    pmt[20] = 0xF0;
    pmt[21] = 0x00;
    length = 22;
  }
  PutCrc(pmt, length);
  WritePsiPacket(kPmtPid, pmtContinuity_, pmt, length + 4, out);
}

void TsMuxer::WritePsiPacket(uint16_t pid, uint8_t& continuity, const uint8_t* section,
                             size_t size, std::vector<uint8_t>& out) {
  const size_t pos = out.size();
  out.resize(pos + kPacketSize, 0xFF);
  uint8_t* p = out.data() + pos;
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(0x40 | ((pid >> 8) & 0x1F));
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>(0x10 | continuity);
  continuity = (continuity + 1) & 0x0F;
  p[4] = 0x00;  // pointer_field: the section starts right here
  std::memcpy(p + 5, section, size);
}

}  // namespace rtsp
