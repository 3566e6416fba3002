// ADTS AAC frames in, interleaved 16-bit PCM out, through libavcodec's AAC
// decoder. Reopens itself when the stream's configuration changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace rtsp {

// The fields of an ADTS header that the decoder needs, after the checks that
// make a frame safe to decode: payload = [headerLength, frameLength).
struct AdtsFrameInfo {
  int32_t objectType = 0;  // profile + 1
  int32_t frequencyIndex = -1;
  int32_t channelConfiguration = 0;
  size_t headerLength = 0;  // 7, or 9 with a CRC
  size_t frameLength = 0;
};
// False ("Invalid ADTS frame") for a short or truncated frame, a bad sync
// word, an undefined sampling-frequency index or channel configuration 0.
bool ReadAdtsFrame(const uint8_t* data, size_t size, AdtsFrameInfo& out, std::string& error);

class AacDecoder {
 public:
  AacDecoder();
  ~AacDecoder();
  AacDecoder(const AacDecoder&) = delete;
  AacDecoder& operator=(const AacDecoder&) = delete;

  bool Open(int32_t objectType, int32_t frequencyIndex, int32_t channelConfiguration, std::string& error);
  // Appends the PCM of one frame to pcm.
  bool Decode(const uint8_t* data, size_t size, std::vector<int16_t>& pcm, std::string& error);
  void Close();

  bool IsOpen() const { return context_ != nullptr; }
  // Of the last decoded output; 0 before any.
  int32_t outputRate() const { return outputRate_; }
  int32_t outputChannels() const { return outputChannels_; }

 private:
  bool DrainOutput(std::vector<int16_t>& pcm, std::string& error);

  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int32_t objectType_ = 0;
  int32_t frequencyIndex_ = -1;
  int32_t channelConfiguration_ = 0;
  int32_t outputRate_ = 0;
  int32_t outputChannels_ = 0;
};

}  // namespace rtsp
