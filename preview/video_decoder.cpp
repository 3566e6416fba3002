#include "preview/video_decoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "engine/libav_error_text.h"
#include "engine/recovery_point_sei.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

// "<message>: <libav reason> (0x%08lX)" with libav's own code.
std::string LibavError(unsigned id, int code) { return LibavErrorText(LoadStringUtf8(id), code); }

// The first VA-API render node that opens as a device, or none.
AVBufferRef* OpenRenderDevice() {
  std::error_code ec;
  std::vector<std::string> nodes;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0) nodes.push_back(entry.path().string());
  }
  std::sort(nodes.begin(), nodes.end());
  for (const std::string& node : nodes) {
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) >= 0) {
      return device;
    }
  }
  return nullptr;
}

// Full-range ("JPEG") formats are the plain ones with the range flag set;
// libswscale wants the plain format and the range told separately.
AVPixelFormat PlainFormat(int format, bool& fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return static_cast<AVPixelFormat>(format);
  }
}

// The stream's own matrix; when it names none, BT.709 for HD pictures and
// BT.601 for SD ones, which is what encoders of either size assume.
int MatrixOf(const AVFrame* frame) {
  switch (frame->colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default:
      return frame->width >= 1280 || frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

}  // namespace

OutputSize ComputeOutputSize(int32_t apertureWidth, int32_t apertureHeight, int32_t aspectNum,
                             int32_t aspectDen, int32_t boxWidth, int32_t boxHeight) {
  if (apertureWidth <= 0 || apertureHeight <= 0) return {};
  if (aspectNum <= 0 || aspectDen <= 0) aspectNum = aspectDen = 1;
  int64_t width = apertureWidth, height = apertureHeight;
  if (boxWidth > 0 && boxHeight > 0) {
    const double dar = (static_cast<double>(aspectNum) * apertureWidth) /
                       (static_cast<double>(aspectDen) * apertureHeight);
    height = std::llround(boxWidth / dar);
    if (height > boxHeight) {
      height = boxHeight;
      width = std::llround(boxHeight * dar);
    } else {
      width = boxWidth;
    }
  }
  width = std::max<int64_t>(width & ~int64_t{1}, 2);
  height = std::max<int64_t>(height & ~int64_t{1}, 2);
  return {static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX - 1)),
          static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX - 1))};
}

VideoDecoder::VideoDecoder() = default;

VideoDecoder::~VideoDecoder() {
  Close();
  sws_freeContext(sws_);
}

void VideoDecoder::Close() {
  avcodec_free_context(&context_);
  av_buffer_unref(&hwDevice_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  av_frame_free(&transferFrame_);
  hardware_ = false;
  waitForKey_ = false;
  pictureWidth_ = pictureHeight_ = 0;
  codec_ = 0;
}

// Called by libavcodec when a stream's format becomes known: VA-API
// surfaces when a device was opened and the stream can use them.
struct DecoderFormatChoice {
  static AVPixelFormat Choose(AVCodecContext* context, const AVPixelFormat* list) {
    auto* self = static_cast<VideoDecoder*>(context->opaque);
    if (self->hwDevice_) {
      for (const AVPixelFormat* f = list; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == AV_PIX_FMT_VAAPI) {
          self->hardware_ = true;
          return *f;
        }
      }
    }
    // No VA-API for this stream (or its set-up failed and libavcodec asks
    // again without it): the first format decoded in memory.
    self->hardware_ = false;
    for (const AVPixelFormat* f = list; *f != AV_PIX_FMT_NONE; ++f) {
      const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
      if (d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *f;
    }
    return AV_PIX_FMT_NONE;
  }
};

bool VideoDecoder::Open(int32_t codec, bool useHardware, std::string& error) {
  Close();
  const bool hevc = codec == 2;
  const AVCodec* decoder = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (!decoder) {
    error = LibavError(hevc ? 61187 : 61188, AVERROR_DECODER_NOT_FOUND);
    return false;
  }
  context_ = avcodec_alloc_context3(decoder);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  transferFrame_ = av_frame_alloc();
  if (!context_ || !packet_ || !frame_ || !transferFrame_) {
    Close();
    error = LoadStringUtf8(61192);
    return false;
  }
  codec_ = hevc ? 2 : 1;
  context_->opaque = this;
  context_->pkt_timebase = AVRational{1, 1000000};
  // No frame threads: they hold every picture back by one frame per thread,
  // which a preview of key frames only would see as seconds of delay. H.265
  // encoders write wavefront rows, which two slice threads share; H.264
  // cameras send one slice a picture, where a second thread only costs (and
  // switches off the decoder's concealment of damaged slices).
  context_->thread_type = FF_THREAD_SLICE;
  context_->thread_count = hevc ? 2 : 1;
  lenientChecks_ = context_->err_recognition & ~AV_EF_EXPLODE;
  if (useHardware) {
    hwDevice_ = OpenRenderDevice();
    if (hwDevice_) {
      context_->hw_device_ctx = av_buffer_ref(hwDevice_);
      if (!context_->hw_device_ctx) av_buffer_unref(&hwDevice_);
    }
  }
  context_->get_format = &DecoderFormatChoice::Choose;
  const int r = avcodec_open2(context_, decoder, nullptr);
  if (r < 0) {
    Close();
    error = LibavError(61189, r);
    return false;
  }
  // A stream may begin anywhere: nothing before its first key frame can be
  // shown without the grey smear of missing references.
  waitForKey_ = true;
  return true;
}

bool VideoDecoder::HasKeyPicture(int32_t codec, const uint8_t* data, size_t size) {
  const bool h265 = codec == 2;
  size_t i = 0;
  while (i + 3 < size) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
      ++i;
      continue;
    }
    const size_t start = i + 3;
    const uint8_t header = data[start];
    // The first picture NAL decides; a recovery point SEI in front of it
    // marks where intra-refresh cameras (which send no key frames) can be
    // joined.
    if (h265) {
      const int type = (header >> 1) & 0x3F;
      if (type <= 31) return type >= 16 && type <= 23;
    } else {
      const int type = header & 0x1F;
      if (type >= 1 && type <= 5) return type == 5;
    }
    size_t end = start + 1;
    while (end + 2 < size && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] <= 1)) ++end;
    if (end + 2 >= size) end = size;
    if (HasRecoveryPointSei(data + start, end - start, h265)) return true;
    i = end;
  }
  return false;
}

// Whether an H.265 unit holds only slices (and delimiters or filler).
bool VideoDecoder::OnlyPictureData(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const int type = (data[i + 3] >> 1) & 0x3F;
    if (type > 31 && type != 35 && type != 38) return false;  // 35 delimiter, 38 filler
    i += 2;
  }
  return true;
}

bool VideoDecoder::Decode(const uint8_t* data, size_t size, int64_t timeUs,
                          const ImageCallback& onImage, std::string& error) {
  if (!context_) {
    error = LoadStringUtf8(61191);
    return false;
  }
  // An empty packet would tell libavcodec the stream ended.
  if (!data || size == 0) return true;
  if (size > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    error = LoadStringUtf8(61192);
    return false;
  }
  const bool key = HasKeyPicture(codec_, data, size);
  if (waitForKey_ && !key) return true;
  waitForKey_ = false;
  // Not reference-counted: libavcodec copies it (with its padding) itself.
  av_packet_unref(packet_);
  packet_->data = const_cast<uint8_t*>(data);
  packet_->size = static_cast<int>(size);
  packet_->pts = timeUs;
  if (key) packet_->flags |= AV_PKT_FLAG_KEY;
  // The H.264 decoder flags a picture it had to patch up; the H.265 decoder
  // hands it on as if whole unless told to refuse the unit. Only units of
  // nothing but picture data are checked that strictly: real encoders and
  // cameras put parameter sets and SEI in front of key frames that decode
  // well but fail the strict check (an x265 user-data SEI, a VPS read past
  // its end).
  if (codec_ == 2) {
    context_->err_recognition =
        OnlyPictureData(data, size) ? lenientChecks_ | AV_EF_EXPLODE : lenientChecks_;
  }
  const bool ok = SendAndReceive(packet_, onImage, error);
  packet_->data = nullptr;
  packet_->size = 0;
  return ok;
}

bool VideoDecoder::SendAndReceive(const AVPacket* packet, const ImageCallback& onImage,
                                  std::string& error) {
  int r = avcodec_send_packet(context_, packet);
  if (r == AVERROR(EAGAIN)) {
    if (!ReceiveFrames(onImage, false, error)) return false;
    r = avcodec_send_packet(context_, packet);
  }
  if (r == AVERROR_INVALIDDATA) {
    // Broken or undecodable here: skip to the next key frame.
    waitForKey_ = true;
    return ReceiveFrames(onImage, false, error);
  }
  if (r < 0) {
    error = LibavError(61193, r);
    return false;
  }
  return ReceiveFrames(onImage, false, error);
}

bool VideoDecoder::ReceiveFrames(const ImageCallback& onImage, bool draining, std::string& error) {
  for (;;) {
    const int r = avcodec_receive_frame(context_, frame_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r == AVERROR_INVALIDDATA) {
      waitForKey_ = true;
      if (!draining) return true;
      continue;
    }
    if (r < 0) {
      error = LibavError(draining ? 61202 : 61194, r);
      return false;
    }
    const bool ok = Deliver(frame_, onImage, error);
    av_frame_unref(frame_);
    if (!ok) return false;
  }
}

bool VideoDecoder::Deliver(AVFrame* frame, const ImageCallback& onImage, std::string& error) {
  // A picture patched up over damage is not shown, nor is anything until a
  // key frame makes the pictures whole again.
  if (frame->decode_error_flags != 0) {
    waitForKey_ = true;
    return true;
  }
  // Pictures after a recovery point that are not yet whole (intra refresh
  // still under way) are not shown either; the ones that follow will be.
  if (frame->flags & AV_FRAME_FLAG_CORRUPT) return true;
  if (frame->format == AV_PIX_FMT_VAAPI) {
    av_frame_unref(transferFrame_);
    int r = av_hwframe_transfer_data(transferFrame_, frame, 0);
    if (r >= 0) r = av_frame_copy_props(transferFrame_, frame);
    if (r < 0) {
      error = LibavError(61199, r);
      return false;
    }
    const bool ok = Convert(transferFrame_, onImage, error);
    av_frame_unref(transferFrame_);
    return ok;
  }
  return Convert(frame, onImage, error);
}

bool VideoDecoder::Convert(const AVFrame* frame, const ImageCallback& onImage,
                           std::string& error) {
  if (frame->width <= 0 || frame->height <= 0) return true;
  pictureWidth_ = frame->width;
  pictureHeight_ = frame->height;
  const OutputSize out =
      ComputeOutputSize(frame->width, frame->height, frame->sample_aspect_ratio.num,
                        frame->sample_aspect_ratio.den, maxWidth_, maxHeight_);
  bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat format = PlainFormat(frame->format, fullRange);
  ConverterKey key;
  key.srcWidth = frame->width;
  key.srcHeight = frame->height;
  key.srcFormat = format;
  key.dstWidth = out.width;
  key.dstHeight = out.height;
  key.matrix = MatrixOf(frame);
  key.fullRange = fullRange;
  if (!sws_ || !(key == swsKey_)) {
    sws_freeContext(sws_);
    sws_ = sws_getContext(key.srcWidth, key.srcHeight, format, key.dstWidth, key.dstHeight,
                          AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws_) {
      swsKey_ = ConverterKey{};
      error = LibavError(61198, AVERROR(EINVAL));
      return false;
    }
    // Source matrix and range as the stream says; full-range RGB out.
    const int* coefficients = sws_getCoefficients(key.matrix);
    sws_setColorspaceDetails(sws_, coefficients, fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    swsKey_ = key;
  }
  const size_t stride = static_cast<size_t>(out.width) * 4;
  const size_t bytes = stride * static_cast<size_t>(out.height);
  if (pixels_.size() != bytes) {
    try {
      pixels_.resize(bytes);
    } catch (const std::bad_alloc&) {
      error = LoadStringUtf8(61192);
      return false;
    }
  }
  uint8_t* planes[4] = {pixels_.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  const int rows = sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, planes, strides);
  if (rows <= 0) {
    error = LibavError(61197, rows < 0 ? rows : AVERROR(EINVAL));
    return false;
  }
  const int64_t time = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
  onImage(DecodedImage{out.width, out.height, pixels_.data(), time});
  return true;
}

bool VideoDecoder::Drain(const ImageCallback& onImage, std::string& error) {
  if (!context_) return true;
  const int r = avcodec_send_packet(context_, nullptr);
  bool ok = true;
  if (r < 0 && r != AVERROR_EOF) {
    error = LibavError(61202, r);
    ok = false;
  } else {
    ok = ReceiveFrames(onImage, true, error);
  }
  // libavcodec takes no more input after the end of a stream until flushed;
  // what follows is a new stream that starts at its key frame.
  avcodec_flush_buffers(context_);
  waitForKey_ = true;
  return ok;
}

void VideoDecoder::SetMaxOutputSize(int32_t width, int32_t height) {
  maxWidth_ = std::max(width, 0);
  maxHeight_ = std::max(height, 0);
}

}  // namespace rtsp
