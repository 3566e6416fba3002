// AAC-LC encoding of 16-bit PCM with libavcodec's native "aac" encoder: one
// raw AAC frame (no ADTS header) per 1024 input samples per channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace rtsp {

using AacFrameList = std::vector<std::vector<uint8_t>>;

class AacEncoder {
 public:
  static constexpr int kFrameSamples = 1024;

  AacEncoder();
  ~AacEncoder();
  AacEncoder(const AacEncoder&) = delete;
  AacEncoder& operator=(const AacEncoder&) = delete;

  // 44100 or 48000 Hz, 1 or 2 channels (61176 otherwise). The bit rate is the
  // largest of 96, 128, 160 and 192 kbit/s not above kbps (96 below that).
  bool Open(int sampleRate, int channels, int kbps, std::string& error);
  // As above, for a signal with nothing above bandwidthHz (up-sampled camera
  // audio): the encoder codes only the bands below it, which costs less.
  // 0 leaves the choice to the encoder.
  bool Open(int sampleRate, int channels, int kbps, int bandwidthHz, std::string& error);
  // Interleaved samples; frames complete 1024-sample blocks are encoded at
  // once, the rest waits for the next call. Raw frames are appended to out.
  bool Encode(const int16_t* pcm, size_t frames, AacFrameList& out, std::string& error);
  // Encodes what is buffered (a short last block) and everything the encoder
  // holds back. The encoder then starts a new stream with the same settings
  // (opened by the next Encode), so Encode can be called again (with new
  // priming).
  bool Drain(AacFrameList& out, std::string& error);
  void Close();

  bool isOpen() const { return context_ != nullptr || reopen_; }
  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  int kbps() const { return kbps_; }
  // Samples (at sampleRate) of encoder delay at the start of each stream:
  // the first frame's decoded audio lies this far before the first input
  // sample.
  int primingSamples() const { return primingSamples_; }
  // Input frames given to the encoder since Open or the last Drain.
  int64_t samplesFed() const { return samplesFed_; }

  // The bit rate Open chooses for a requested one.
  static int ChooseKbps(int kbps);

 private:
  bool OpenCodec(std::string& error);
  void CloseCodec();
  bool SendBlock(std::string& error, AacFrameList& out);
  bool Send(const AVFrame* frame, AacFrameList& out, std::string& error);
  bool CollectOutput(AacFrameList& out, std::string& error);

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int32_t sampleRate_ = 0;
  int32_t channels_ = 0;
  int32_t kbps_ = 0;
  int32_t bandwidthHz_ = 0;
  int32_t primingSamples_ = 0;
  int32_t buffered_ = 0;   // samples per channel waiting in frame_
  bool reopen_ = false;    // drained: the codec is opened again by the next Encode
  int64_t samplesFed_ = 0;
};

}  // namespace rtsp
