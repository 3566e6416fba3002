#include "engine/aac_encoder.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "engine/libav_error_text.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"

namespace rtsp {

AacEncoder::AacEncoder() = default;

AacEncoder::~AacEncoder() { Close(); }

int AacEncoder::ChooseKbps(int kbps) {
  static const int kRates[] = {192, 160, 128, 96};
  for (int rate : kRates) {
    if (kbps >= rate) return rate;
  }
  return 96;
}

bool AacEncoder::Open(int sampleRate, int channels, int kbps, std::string& error) {
  return Open(sampleRate, channels, kbps, 0, error);
}

bool AacEncoder::Open(int sampleRate, int channels, int kbps, int bandwidthHz, std::string& error) {
  Close();
  if ((sampleRate != 44100 && sampleRate != 48000) || channels < 1 || channels > 2) {
    error = FormatStringUtf8(61176, sampleRate, channels);
    return false;
  }
  sampleRate_ = sampleRate;
  channels_ = channels;
  kbps_ = ChooseKbps(kbps);
  bandwidthHz_ = bandwidthHz > 0 && bandwidthHz < sampleRate / 2 ? bandwidthHz : 0;
  if (!OpenCodec(error)) {
    Close();
    return false;
  }
  return true;
}

bool AacEncoder::OpenCodec(std::string& error) {
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) {
    error = LibavErrorText("AAC encoder (libavcodec) is not available", AVERROR_ENCODER_NOT_FOUND);
    return false;
  }
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!context_ || !frame_ || !packet_) {
    error = LibavErrorText("AAC encoder allocation failed", AVERROR(ENOMEM));
    return false;
  }
  context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context_->sample_rate = sampleRate_;
  av_channel_layout_default(&context_->ch_layout, channels_);
  context_->bit_rate = static_cast<int64_t>(kbps_) * 1000;
  context_->profile = FF_PROFILE_AAC_LOW;
  context_->time_base = AVRational{1, sampleRate_};
  context_->thread_count = 1;  // runs on the recorder's thread only
  AVDictionary* options = nullptr;
  if (bandwidthHz_ > 0) {
    context_->cutoff = bandwidthHz_;
    // Narrow-band sound (G.711, L16 up to 16 kHz) gets many times the bits
    // its few bands need, which already keeps the quantisation noise far
    // below any pre-echo that temporal noise shaping would hide; leaving
    // TNS out saves about a third of the encoding time.
    if (bandwidthHz_ <= 8000) {
      av_dict_set(&options, "aac_tns", "0", 0);
    }
  }
  int rc = avcodec_open2(context_, codec, &options);
  av_dict_free(&options);
  if (rc < 0) {
    error = LibavErrorText("AAC encoder rejected the media type", rc);
    return false;
  }
  frame_->format = AV_SAMPLE_FMT_FLTP;
  frame_->sample_rate = sampleRate_;
  frame_->nb_samples = kFrameSamples;
  rc = av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout);
  if (rc >= 0) rc = av_frame_get_buffer(frame_, 0);
  if (rc < 0) {
    error = LibavErrorText("AAC encoder allocation failed", rc);
    return false;
  }
  primingSamples_ = context_->initial_padding;
  buffered_ = 0;
  samplesFed_ = 0;
  return true;
}

void AacEncoder::CloseCodec() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  buffered_ = 0;
  samplesFed_ = 0;
}

void AacEncoder::Close() {
  CloseCodec();
  reopen_ = false;
}

bool AacEncoder::Encode(const int16_t* pcm, size_t frames, AacFrameList& out, std::string& error) {
  if (!context_ && reopen_ && frames > 0) {
    // The stream after a Drain starts here, with the settings of Open.
    reopen_ = false;
    if (!OpenCodec(error)) {
      CloseCodec();
      return false;
    }
  }
  if (!context_) {
    error = FormatStringUtf8(61177);
    return false;
  }
  const int channels = channels_;
  size_t done = 0;
  while (done < frames) {
    if (buffered_ == 0) {
      // The encoder may still hold a reference to the last block's buffer.
      const int rc = av_frame_make_writable(frame_);
      if (rc < 0) {
        error = LibavErrorText("AAC encoder allocation failed", rc);
        return false;
      }
    }
    const size_t take = std::min(frames - done, static_cast<size_t>(kFrameSamples - buffered_));
    // Interleaved 16-bit to planar float in [-1, 1).
    for (int c = 0; c < channels; ++c) {
      float* plane = reinterpret_cast<float*>(frame_->data[c]) + buffered_;
      const int16_t* in = pcm + done * channels + c;
      for (size_t i = 0; i < take; ++i, in += channels) plane[i] = *in * (1.0f / 32768.0f);
    }
    buffered_ += static_cast<int32_t>(take);
    done += take;
    if (buffered_ == kFrameSamples && !SendBlock(error, out)) return false;
  }
  return true;
}

bool AacEncoder::SendBlock(std::string& error, AacFrameList& out) {
  frame_->nb_samples = buffered_;
  frame_->pts = samplesFed_;
  samplesFed_ += buffered_;
  buffered_ = 0;
  return Send(frame_, out, error);
}

bool AacEncoder::Send(const AVFrame* frame, AacFrameList& out, std::string& error) {
  int rc = avcodec_send_frame(context_, frame);
  if (rc == AVERROR(EAGAIN)) {
    // Output is waiting: take it, then offer the same block once more.
    if (!CollectOutput(out, error)) return false;
    rc = avcodec_send_frame(context_, frame);
  }
  if (rc < 0) {
    error = LibavErrorText(frame ? "AAC encoder rejected the input" : "AAC encoder drain failed", rc);
    return false;
  }
  return CollectOutput(out, error);
}

bool AacEncoder::CollectOutput(AacFrameList& out, std::string& error) {
  for (;;) {
    const int rc = avcodec_receive_packet(context_, packet_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      error = LibavErrorText("AAC encoder output failed", rc);
      return false;
    }
    if (packet_->size > 0) out.emplace_back(packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_);
  }
}

bool AacEncoder::Drain(AacFrameList& out, std::string& error) {
  if (!context_) return true;
  if (buffered_ > 0) {
    // The encoder takes a short last block (AV_CODEC_CAP_SMALL_LAST_FRAME);
    // otherwise the rest of the block is silence.
    if (!(context_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
      for (int c = 0; c < channels_; ++c) {
        float* plane = reinterpret_cast<float*>(frame_->data[c]);
        std::fill(plane + buffered_, plane + kFrameSamples, 0.0f);
      }
      buffered_ = kFrameSamples;
    }
    if (!SendBlock(error, out)) return false;
  }
  if (!Send(nullptr, out, error)) return false;
  // A drained libavcodec encoder accepts no more input. The next stream gets
  // a new one when its first samples arrive: a session that ends after its
  // last flush never pays for opening one.
  CloseCodec();
  reopen_ = true;
  return true;
}

}  // namespace rtsp
