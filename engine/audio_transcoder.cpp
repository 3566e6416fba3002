#include "engine/audio_transcoder.h"

#include <algorithm>
#include <cstdlib>

#include "engine/adts.h"
#include "engine/fmtp_values.h"
#include "engine/g711.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

// Bounds on what a camera's SDP may announce; larger values are refused
// rather than allowed to drive the arithmetic.
constexpr int32_t kMaxClockRate = 192000;
constexpr int32_t kMaxSdpChannels = 8;
// No camera samples its PCM audio slower than telephone sound; a lower
// announced rate would make every received byte many encoded frames.
constexpr int32_t kMinPcmRate = 8000;
// The largest unit an ADTS frame can carry with its own header (13-bit
// length); a reassembled access unit never grows beyond it.
constexpr uint64_t kMaxAdtsFrame = 8191;
// Silence is fed in pieces so a gap of up to 1 s needs no large buffer.
constexpr int64_t kSilencePiece = 4096;

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

AudioTranscoder::AudioTranscoder() = default;
AudioTranscoder::~AudioTranscoder() = default;

bool AudioTranscoder::Probe(const SdpMedia& media, std::string& error) {
  AudioTranscoder probe;
  return probe.Configure(media, error);
}

bool AudioTranscoder::Open(const SdpMedia& media, int kbps, std::string& error) {
  Reset();
  if (!Configure(media, error)) {
    Reset();
    return false;
  }
  if (kind_ == kAudioAacPassthrough) return true;
  encoder_ = std::make_unique<AacEncoder>();
  // The resampler leaves nothing above the input's Nyquist frequency.
  if (!encoder_->Open(outputRate_, channels_, kbps, inputRate_ / 2, error)) {
    Reset();
    return false;
  }
  kbps_ = static_cast<uint32_t>(encoder_->kbps());
  description_ += StrPrintf(" \xE2\x86\x92 AAC-LC %d Hz %d kbps", outputRate_, static_cast<int>(kbps_));
  return true;
}

void AudioTranscoder::Reset() {
  encoder_.reset();
  kind_ = kAudioNone;
  inputRate_ = 0;
  channels_ = 1;
  description_.clear();
  pathText_.clear();
  config_ = AacConfig();
  aacFrames_ = 0;
  restarts_ = 0;
  silenceSamples_ = 0;
  droppedSamples_ = 0;
  pcmStarted_ = false;
  discontinuityPending_ = false;
  continuous_ = false;
  ClearFragment();
}

void AudioTranscoder::ClearFragment() {
  fragment_.clear();
  fragmentSize_ = 0;
  fragmentTime_ = 0;
  fragmentActive_ = false;
}

bool AudioTranscoder::Configure(const SdpMedia& media, std::string& error) {
  channels_ = std::max(1, media.channels);
  const std::string& encoding = media.encoding;
  if (encoding == "PCMA") return ConfigurePcm(media, kAudioPcma, error);
  if (encoding == "PCMU") return ConfigurePcm(media, kAudioPcmu, error);
  if (encoding == "L16") return ConfigurePcm(media, kAudioL16, error);
  if (encoding == "MPEG4-GENERIC") return ConfigureAac(media, error);
  error = FormatStringUtf8(61209, encoding.empty() ? LoadStringUtf8(61210).c_str() : encoding.c_str());
  return false;
}

bool AudioTranscoder::ConfigurePcm(const SdpMedia& media, uint32_t kind, std::string& error) {
  const std::string& encoding = media.encoding;
  int32_t rate = media.clockRate;
  if (rate < 1) {
    if (kind == kAudioL16) {
      error = FormatStringUtf8(61203);
      return false;
    }
    rate = 8000;  // RFC 3551: G.711 runs at 8000 Hz
  }
  if (channels_ >= 3) {
    error = FormatStringUtf8(61204, encoding.c_str(), channels_);
    return false;
  }
  outputRate_ = rate % 11025 == 0 ? 44100 : 48000;
  // The resampler refuses rates above the output rate and ratios with more
  // than 480 phases; that bounds the clock rate to 48000 Hz.
  if (rate < kMinPcmRate || !resampler_.Init(rate, outputRate_, channels_)) {
    error = FormatStringUtf8(61205, encoding.c_str(), rate);
    return false;
  }
  kind_ = kind;
  inputRate_ = rate;
  pathText_ = encoding + "\xE2\x86\x92" "AAC";
  description_ = StrPrintf("%s %d Hz %s", encoding.c_str(), rate,
                           LoadStringUtf8(channels_ == 1 ? 20226 : 20227).c_str());
  return true;
}

bool AudioTranscoder::ConfigureAac(const SdpMedia& media, std::string& error) {
  const std::string& encoding = media.encoding;
  if (media.clockRate > kMaxClockRate) {
    error = FormatStringUtf8(61205, encoding.c_str(), media.clockRate);
    return false;
  }
  if (media.channels > kMaxSdpChannels) {
    error = FormatStringUtf8(61204, encoding.c_str(), media.channels);
    return false;
  }
  const std::string mode = ToLowerAscii(FmtpText(media, "mode"));
  const bool hbr = mode == "aac-hbr";
  const bool lbr = mode == "aac-lbr";
  if (!mode.empty() && !hbr && !lbr && mode != "generic") {
    error = FormatStringUtf8(61206, mode.c_str());
    return false;
  }
  std::vector<uint8_t> configBytes;
  if (!HexDecode(FmtpText(media, "config"), configBytes)) {
    error = FormatStringUtf8(61207);
    return false;
  }
  AacConfig config;
  if (!ParseAudioSpecificConfig(configBytes.data(), configBytes.size(), config, error)) return false;

  // RFC 3640 3.3.5 and 3.3.6: the AU-header layout each mode fixes.
  const int64_t sizeLength = FmtpInt(media, "sizelength", hbr ? 13 : lbr ? 6 : 0);
  const int64_t indexLength = FmtpInt(media, "indexlength", hbr ? 3 : lbr ? 2 : 0);
  const int64_t indexDeltaLength = FmtpInt(media, "indexdeltalength", hbr ? 3 : lbr ? 2 : 0);
  const int64_t ctsDeltaLength = FmtpInt(media, "ctsdeltalength", 0);
  const int64_t dtsDeltaLength = FmtpInt(media, "dtsdeltalength", 0);
  const int64_t randomAccess = FmtpInt(media, "randomaccessindication", 0);
  const int64_t streamState = FmtpInt(media, "streamstateindication", 0);
  const int64_t auxLength = FmtpInt(media, "auxiliarydatasizelength", 0);
  // Negative widths count as too wide: they come from a broken description.
  auto tooWide = [](int64_t bits) { return bits < 0 || bits > 32; };
  if (tooWide(indexLength) || tooWide(indexDeltaLength) || tooWide(ctsDeltaLength) ||
      tooWide(dtsDeltaLength) || tooWide(streamState) || tooWide(auxLength) || sizeLength < 1 ||
      sizeLength > 32) {
    error = FormatStringUtf8(61208);
    return false;
  }
  layout_.sizeLength = static_cast<uint32_t>(sizeLength);
  layout_.indexLength = static_cast<uint32_t>(indexLength);
  layout_.indexDeltaLength = static_cast<uint32_t>(indexDeltaLength);
  layout_.ctsDeltaLength = static_cast<uint32_t>(ctsDeltaLength);
  layout_.dtsDeltaLength = static_cast<uint32_t>(dtsDeltaLength);
  layout_.randomAccessIndication = randomAccess != 0;
  layout_.streamStateIndication = static_cast<uint32_t>(streamState);
  layout_.auxiliaryDataSizeLength = static_cast<uint32_t>(auxLength);

  config_ = config;
  kind_ = kAudioAacPassthrough;
  inputRate_ = media.clockRate >= 1 ? media.clockRate : config.sampleRate;
  const int64_t constantDuration = FmtpInt(media, "constantduration", 0);
  if (constantDuration >= 1) {
    samplesPerFrame_ = static_cast<uint64_t>(constantDuration);
  } else {
    samplesPerFrame_ = static_cast<uint64_t>(config.frameLength960 ? 960 : 1024) *
                       static_cast<uint64_t>(inputRate_) / static_cast<uint64_t>(config.sampleRate);
  }
  pathText_ = "AAC";
  description_ = FormatStringUtf8(20225, config.sbr ? " (HE)" : "",
                                  config.sbr ? config.sampleRate * 2 : config.sampleRate,
                                  static_cast<int>(config.channelConfiguration));
  return true;
}

bool AudioTranscoder::Push(const uint8_t* payload, size_t size, int64_t rtpTime, bool marker, bool lossBefore,
                           std::vector<AudioFrame>& out, std::string& error) {
  switch (kind_) {
    case kAudioNone:
      return true;
    case kAudioAacPassthrough:
      PushAac(payload, size, rtpTime, marker, lossBefore, out);
      return true;
    default:
      return PushPcm(payload, size, rtpTime, lossBefore, out, error);
  }
}

bool AudioTranscoder::Flush(std::vector<AudioFrame>& out, std::string& error) {
  ClearFragment();
  continuous_ = false;
  if (kind_ == kAudioPcma || kind_ == kAudioPcmu || kind_ == kAudioL16) return FlushPcm(out, error);
  return true;
}

// ---- MPEG4-GENERIC (RFC 3640) pass-through ----

void AudioTranscoder::PushAac(const uint8_t* payload, size_t size, int64_t rtpTime, bool marker, bool lossBefore,
                              std::vector<AudioFrame>& out) {
  if (lossBefore) ClearFragment();  // its middle is gone
  size_t pos = 0;
  if (!ParseAuHeaders(payload, size, layout_, auSizes_, pos)) return;
  const size_t available = size - pos;
  if (auSizes_.size() == 1 && auSizes_[0] > available) {
    // RFC 3640 3.2.3: a fragment of one access unit; every fragment carries
    // the whole unit's size and the same time stamp.
    const uint64_t auSize = auSizes_[0];
    if (auSize > kMaxAdtsFrame) {
      ClearFragment();
      return;
    }
    if (!(fragmentActive_ && fragmentTime_ == rtpTime && fragmentSize_ == auSize)) {
      ClearFragment();
      fragmentActive_ = true;
      fragmentTime_ = rtpTime;
      fragmentSize_ = auSize;
    }
    fragment_.insert(fragment_.end(), payload + pos, payload + size);
    if (fragment_.size() >= fragmentSize_ || marker) {
      if (fragment_.size() == fragmentSize_) EmitAacFrame(fragment_.data(), fragment_.size(), rtpTime, out);
      ClearFragment();
    }
    return;
  }
  ClearFragment();
  for (size_t i = 0; i < auSizes_.size(); ++i) {
    const size_t auSize = auSizes_[i];
    if (auSize > size - pos) break;
    // Unsigned arithmetic: a wrap is defined, the times are taken modulo 2^64.
    const int64_t time = static_cast<int64_t>(static_cast<uint64_t>(rtpTime) + i * samplesPerFrame_);
    EmitAacFrame(payload + pos, auSize, time, out);
    pos += auSize;
  }
}

void AudioTranscoder::EmitAacFrame(const uint8_t* data, size_t length, int64_t time, std::vector<AudioFrame>& out) {
  if (length == 0) return;
  size_t headerLength = 0;
  // Some cameras send whole ADTS frames as access units: keep the payload.
  if (IsCompleteAdtsFrame(data, length, headerLength) && headerLength < length) {
    data += headerLength;
    length -= headerLength;
  }
  if (length == 0 || length > kMaxAdtsPayload) return;
  AudioFrame frame;
  frame.bytes.resize(kAdtsHeaderSize + length);
  BuildAdtsHeader(frame.bytes.data(), config_.objectType, config_.frequencyIndex, config_.channelConfiguration,
                  length);
  std::copy(data, data + length, frame.bytes.begin() + kAdtsHeaderSize);
  frame.time = time;
  frame.subUs = 0;
  frame.discontinuity = !continuous_;
  if (frame.discontinuity && aacFrames_ > 0) ++restarts_;
  continuous_ = true;
  ++aacFrames_;
  out.push_back(std::move(frame));
}

// ---- PCM to AAC ----

bool AudioTranscoder::PushPcm(const uint8_t* payload, size_t size, int64_t rtpTime, bool lossBefore,
                              std::vector<AudioFrame>& out, std::string& error) {
  const size_t bytesPerFrame = static_cast<size_t>(channels_) * (kind_ == kAudioL16 ? 2 : 1);
  int64_t frames = static_cast<int64_t>(size / bytesPerFrame);
  if (frames == 0) return true;
  // Cameras send 20 to 100 ms a packet. At most 1 s of one packet is kept,
  // so a packet (with at most 1 s of silence before it) never costs more
  // than about two seconds of encoding on the receive thread.
  if (frames > inputRate_) {
    droppedSamples_ += static_cast<uint64_t>(frames - inputRate_);
    frames = inputRate_;
  }
  const size_t count = static_cast<size_t>(frames) * channels_;
  pcm_.resize(count);
  if (kind_ == kAudioL16) {
    for (size_t i = 0; i < count; ++i) {
      pcm_[i] = static_cast<int16_t>(static_cast<uint16_t>(payload[2 * i] << 8 | payload[2 * i + 1]));
    }
  } else if (kind_ == kAudioPcma) {
    for (size_t i = 0; i < count; ++i) pcm_[i] = DecodeALaw(payload[i]);
  } else {
    for (size_t i = 0; i < count; ++i) pcm_[i] = DecodeMuLaw(payload[i]);
  }

  size_t skip = 0;  // frames of overlap dropped from the front
  if (pcmStarted_) {
    const int64_t offset = rtpTime - runSamples_ - runStart_;
    // Cameras jitter their packet times a little; after a loss every gap is real.
    const int64_t tolerance = lossBefore ? 0 : inputRate_ / 50;
    if (std::llabs(offset) > inputRate_) {
      if (!FlushPcm(out, error)) return false;  // a new run starts below
    } else if (offset > tolerance) {
      if (!FeedSilence(offset, out, error)) return false;
      silenceSamples_ += static_cast<uint64_t>(offset);
    } else if (offset < -tolerance) {
      const int64_t drop = std::min(frames, -offset);
      droppedSamples_ += static_cast<uint64_t>(drop);
      if (drop == frames) return true;
      skip = static_cast<size_t>(drop);
      frames -= drop;
    }
  }
  if (!pcmStarted_) {
    if (!encoder_ || !encoder_->isOpen()) {
      error = FormatStringUtf8(61177);
      return false;
    }
    resampler_.Reset();
    pcmStarted_ = true;
    discontinuityPending_ = true;
    runStart_ = rtpTime;
    runSamples_ = 0;
    encodedFrames_ = 0;
  }
  runSamples_ += frames;
  resampler_.Push(pcm_.data() + skip * channels_, frames, resampled_);
  return EncodePending(out, error);
}

bool AudioTranscoder::FeedSilence(int64_t frames, std::vector<AudioFrame>& out, std::string& error) {
  const std::vector<int16_t> silence(static_cast<size_t>(std::min(frames, kSilencePiece)) * channels_, 0);
  while (frames > 0) {
    const int64_t piece = std::min(frames, kSilencePiece);
    resampler_.Push(silence.data(), piece, resampled_);
    runSamples_ += piece;
    frames -= piece;
    if (!EncodePending(out, error)) return false;
  }
  return true;
}

bool AudioTranscoder::EncodePending(std::vector<AudioFrame>& out, std::string& error) {
  if (resampled_.empty()) return true;
  encoded_.clear();
  const bool ok = encoder_->Encode(resampled_.data(), resampled_.size() / channels_, encoded_, error);
  resampled_.clear();
  EmitEncodedFrames(out);
  return ok;
}

void AudioTranscoder::EmitEncodedFrames(std::vector<AudioFrame>& out) {
  const int64_t inRate = inputRate_;
  const int64_t outRate = outputRate_;
  // The encoder's first frame decodes to its priming before the first input
  // sample; frame k covers output samples from k * 1024 - priming on, so the
  // audio lines up with the video at its true capture time.
  const int64_t priming = encoder_ ? encoder_->primingSamples() : 0;
  for (std::vector<uint8_t>& raw : encoded_) {
    const int64_t k = static_cast<int64_t>(encodedFrames_++);
    if (raw.empty() || raw.size() > kMaxAdtsPayload) continue;
    const int64_t n = (k * AacEncoder::kFrameSamples - priming) * inRate;  // output samples x inRate
    const int64_t whole = FloorDiv(n, outRate);
    AudioFrame frame;
    frame.bytes.resize(kAdtsHeaderSize + raw.size());
    BuildAdtsHeader(frame.bytes.data(), 2, static_cast<uint32_t>(AacSampleRateIndex(outputRate_)),
                    static_cast<uint32_t>(channels_), raw.size());
    std::copy(raw.begin(), raw.end(), frame.bytes.begin() + kAdtsHeaderSize);
    frame.time = runStart_ + whole;
    frame.subUs = (n - whole * outRate) * 1000000 / (outRate * inRate);
    frame.discontinuity = discontinuityPending_;
    if (discontinuityPending_ && aacFrames_ > 0) ++restarts_;
    discontinuityPending_ = false;
    ++aacFrames_;
    out.push_back(std::move(frame));
  }
  encoded_.clear();
}

bool AudioTranscoder::FlushPcm(std::vector<AudioFrame>& out, std::string& error) {
  if (!pcmStarted_) return true;
  pcmStarted_ = false;
  resampler_.Flush(resampled_);
  if (!EncodePending(out, error)) return false;
  encoded_.clear();
  const bool ok = encoder_->Drain(encoded_, error);
  EmitEncodedFrames(out);
  return ok;
}

}  // namespace rtsp
