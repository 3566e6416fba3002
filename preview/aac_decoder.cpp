#include "preview/aac_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

#include "engine/adts.h"
#include "engine/libav_error_text.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

int16_t ToS16(float v) {
  const float scaled = std::nearbyint(v * 32768.0f);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

bool ReadAdtsFrame(const uint8_t* data, size_t size, AdtsFrameInfo& out, std::string& error) {
  out = AdtsFrameInfo();
  bool ok = size > 6 && data[0] == 0xFF && data[1] >= 0xF0;
  if (ok) {
    out.frameLength = ((static_cast<size_t>(data[3]) & 0x03) << 11) | (static_cast<size_t>(data[4]) << 3) |
                      (static_cast<size_t>(data[5]) >> 5);
    out.headerLength = (data[1] & 0x01) ? 7 : 9;
    out.frequencyIndex = (data[2] >> 2) & 0x0F;
    out.channelConfiguration = ((data[2] & 0x01) << 2) | (data[3] >> 6);
    out.objectType = (data[2] >> 6) + 1;
    ok = out.frameLength <= size && out.headerLength < out.frameLength && out.frequencyIndex <= 12 &&
         out.channelConfiguration != 0;
  }
  if (!ok) {
    error = LoadStringUtf8(61175);
    out = AdtsFrameInfo();
  }
  return ok;
}

AacDecoder::AacDecoder() = default;

AacDecoder::~AacDecoder() { Close(); }

void AacDecoder::Close() {
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  frequencyIndex_ = -1;
}

bool AacDecoder::Open(int32_t objectType, int32_t frequencyIndex, int32_t channelConfiguration, std::string& error) {
  Close();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) {
    error = LibavErrorText("AAC decoder is not available", AVERROR_DECODER_NOT_FOUND);
    return false;
  }
  context_ = avcodec_alloc_context3(codec);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (context_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
    Close();
    error = LibavErrorText("AAC decoder is not available", AVERROR(ENOMEM));
    return false;
  }
  // The AudioSpecificConfig: object type (5 bits), frequency index (4),
  // channel configuration (4), three zero bits.
  context_->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
  context_->extradata_size = 2;
  context_->extradata[0] = static_cast<uint8_t>((objectType << 3) | (frequencyIndex >> 1));
  context_->extradata[1] = static_cast<uint8_t>(((frequencyIndex & 1) << 7) | (channelConfiguration << 3));
  context_->sample_rate = AacSampleRateFromIndex(frequencyIndex);
  context_->request_sample_fmt = AV_SAMPLE_FMT_FLTP;
  const int r = avcodec_open2(context_, codec, nullptr);
  if (r < 0) {
    Close();
    error = LibavErrorText("AAC decoder rejected the media type", r);
    return false;
  }
  objectType_ = objectType;
  frequencyIndex_ = frequencyIndex;
  channelConfiguration_ = channelConfiguration;
  return true;
}

bool AacDecoder::Decode(const uint8_t* data, size_t size, std::vector<int16_t>& pcm, std::string& error) {
  AdtsFrameInfo info;
  if (!ReadAdtsFrame(data, size, info, error)) return false;
  if (!IsOpen() || info.objectType != objectType_ || info.frequencyIndex != frequencyIndex_ ||
      info.channelConfiguration != channelConfiguration_) {
    if (!Open(info.objectType, info.frequencyIndex, info.channelConfiguration, error)) return false;
  }
  av_packet_unref(packet_);
  int r = av_new_packet(packet_, static_cast<int>(info.frameLength - info.headerLength));
  if (r >= 0) {
    std::memcpy(packet_->data, data + info.headerLength, info.frameLength - info.headerLength);
    r = avcodec_send_packet(context_, packet_);
    if (r == AVERROR(EAGAIN)) {
      if (!DrainOutput(pcm, error)) return false;
      r = avcodec_send_packet(context_, packet_);
    }
  }
  if (r < 0) {
    error = LibavErrorText("AAC decoder ProcessInput failed", r);
    return false;
  }
  return DrainOutput(pcm, error);
}

bool AacDecoder::DrainOutput(std::vector<int16_t>& pcm, std::string& error) {
  for (;;) {
    const int r = avcodec_receive_frame(context_, frame_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      error = LibavErrorText("AAC decoder ProcessOutput failed", r);
      return false;
    }
    const int channels = frame_->ch_layout.nb_channels;
    const int samples = frame_->nb_samples;
    outputRate_ = frame_->sample_rate;
    outputChannels_ = channels;
    const size_t at = pcm.size();
    pcm.resize(at + static_cast<size_t>(samples) * static_cast<size_t>(channels));
    int16_t* out = pcm.data() + at;
    const auto format = static_cast<AVSampleFormat>(frame_->format);
    for (int i = 0; i < samples; ++i) {
      for (int c = 0; c < channels; ++c) {
        int16_t v = 0;
        switch (format) {
          case AV_SAMPLE_FMT_FLTP: v = ToS16(reinterpret_cast<const float*>(frame_->extended_data[c])[i]); break;
          case AV_SAMPLE_FMT_FLT: v = ToS16(reinterpret_cast<const float*>(frame_->data[0])[i * channels + c]); break;
          case AV_SAMPLE_FMT_S16P: v = reinterpret_cast<const int16_t*>(frame_->extended_data[c])[i]; break;
          case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(frame_->data[0])[i * channels + c]; break;
          default: break;
        }
        out[static_cast<size_t>(i) * channels + c] = v;
      }
    }
    av_frame_unref(frame_);
  }
}

}  // namespace rtsp
