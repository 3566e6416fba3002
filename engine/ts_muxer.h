// MPEG-2 transport stream (ISO/IEC 13818-1) of one program: PAT, PMT, one
// H.264 or H.265 video stream and at most one ADTS AAC audio stream. This
// layout is the format of every recording file; the clip extraction reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtsp {

class TsMuxer {
 public:
  static constexpr size_t kPacketSize = 188;
  static constexpr uint16_t kPatPid = 0x0000;
  static constexpr uint16_t kPmtPid = 0x1000;
  static constexpr uint16_t kVideoPid = 0x0100;
  static constexpr uint16_t kAudioPid = 0x0101;
  static constexpr int kStreamTypeH264 = 0x1B;
  static constexpr int kStreamTypeH265 = 0x24;
  static constexpr int kStreamTypeAdtsAac = 0x0F;

  TsMuxer();

  // Per file: continuity counters to 0 and PAT/PMT due before the next video
  // PES; the stream types stay.
  void Reset();
  void SetVideoStreamType(int type);  // 27 (H.264) or 36 (H.265)
  void SetAudioStreamType(int type);  // 0 (no audio) or 15 (ADTS AAC)
  int videoStreamType() const { return video_.streamType; }
  int audioStreamType() const { return audio_.streamType; }

  // Times are 90 kHz ticks; only their low 33 bits are written. Appends whole
  // 188-byte packets to out.
  void WriteVideoPes(const uint8_t* data, size_t size, int64_t pts, int64_t dts, bool keyFrame,
                     std::vector<uint8_t>& out);
  // data is one or more whole ADTS frames; nothing is written while the audio
  // stream type is 0.
  void WriteAudioPes(const uint8_t* data, size_t size, int64_t pts, std::vector<uint8_t>& out);

 private:
  struct Stream {
    uint16_t pid;
    uint8_t streamType;
    uint8_t streamId;
    uint8_t continuity;
  };

  void WritePes(Stream& stream, const uint8_t* data, size_t size, int64_t pts, int64_t dts,
                bool randomAccess, bool withPcr, int64_t pcr, std::vector<uint8_t>& out);
  void WritePsi(std::vector<uint8_t>& out);
  void WritePsiPacket(uint16_t pid, uint8_t& continuity, const uint8_t* section, size_t size,
                      std::vector<uint8_t>& out);

  Stream video_;
  Stream audio_;
  uint8_t patContinuity_ = 0;
  uint8_t pmtContinuity_ = 0;
  bool psiDue_ = true;
  int64_t lastPsiTime_ = 0;
};

}  // namespace rtsp
