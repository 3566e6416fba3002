// Turns the RTP payloads of a camera's audio track into ADTS AAC frames:
// G.711 A-law (PCMA), mu-law (PCMU) and 16-bit linear PCM (L16, RFC 3551)
// are decoded, up-sampled to 48000 or 44100 Hz and encoded to AAC-LC; AAC
// (MPEG4-GENERIC, RFC 3640) is only re-wrapped in ADTS headers. The PCM
// time line is kept continuous across small gaps and overlaps, and every
// frame gets a time in the track's RTP clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/aac_au_headers.h"
#include "engine/aac_config.h"
#include "engine/aac_encoder.h"
#include "engine/resampler.h"
#include "engine/sdp.h"

namespace rtsp {

struct AudioFrame {
  std::vector<uint8_t> bytes;  // a complete ADTS frame, header included
  int64_t time = 0;            // in the input RTP clock, on the scale given to Push
  int64_t subUs = 0;           // microseconds to add to time (0 when passed through)
  bool discontinuity = false;  // first frame of a run (after a start or restart)
};

enum AudioKind : uint32_t {
  kAudioNone = 0,
  kAudioPcma = 1,
  kAudioPcmu = 2,
  kAudioL16 = 3,
  kAudioAacPassthrough = 4,
};

class AudioTranscoder {
 public:
  AudioTranscoder();
  ~AudioTranscoder();
  AudioTranscoder(const AudioTranscoder&) = delete;
  AudioTranscoder& operator=(const AudioTranscoder&) = delete;

  // True when the SDP media can be recorded (its refusal message otherwise).
  static bool Probe(const SdpMedia& media, std::string& error);
  // Configures for the media; PCM kinds also open the encoder at kbps (the
  // camera's AAC bit rate setting).
  bool Open(const SdpMedia& media, int kbps, std::string& error);
  // One released RTP packet: rtpTime is its unwrapped timestamp, lossBefore
  // says packets were lost just before it. Frames are appended to out; false
  // only for an encoder failure.
  bool Push(const uint8_t* payload, size_t size, int64_t rtpTime, bool marker, bool lossBefore,
            std::vector<AudioFrame>& out, std::string& error);
  // Ends the current run: buffered PCM is encoded and the encoder drained.
  bool Flush(std::vector<AudioFrame>& out, std::string& error);
  void Reset();

  uint32_t kind() const { return kind_; }
  int32_t inputRate() const { return inputRate_; }
  int32_t channels() const { return channels_; }
  const std::string& description() const { return description_; }
  const std::string& pathText() const { return pathText_; }
  uint64_t aacFrames() const { return aacFrames_; }
  uint64_t restarts() const { return restarts_; }
  uint64_t silenceSamples() const { return silenceSamples_; }
  uint64_t droppedSamples() const { return droppedSamples_; }
  int32_t outputRate() const { return outputRate_; }
  uint32_t kbps() const { return kbps_; }
  const Resampler& resampler() const { return resampler_; }
  const AacConfig& config() const { return config_; }
  const AuHeaderLayout& auLayout() const { return layout_; }
  uint64_t samplesPerFrame() const { return samplesPerFrame_; }
  // Bytes of a fragmented access unit gathered so far.
  size_t fragmentBytes() const { return fragment_.size(); }

 private:
  bool Configure(const SdpMedia& media, std::string& error);
  bool ConfigurePcm(const SdpMedia& media, uint32_t kind, std::string& error);
  bool ConfigureAac(const SdpMedia& media, std::string& error);
  void PushAac(const uint8_t* payload, size_t size, int64_t rtpTime, bool marker, bool lossBefore,
               std::vector<AudioFrame>& out);
  void EmitAacFrame(const uint8_t* data, size_t length, int64_t time, std::vector<AudioFrame>& out);
  bool PushPcm(const uint8_t* payload, size_t size, int64_t rtpTime, bool lossBefore,
               std::vector<AudioFrame>& out, std::string& error);
  bool FeedSilence(int64_t frames, std::vector<AudioFrame>& out, std::string& error);
  bool EncodePending(std::vector<AudioFrame>& out, std::string& error);
  void EmitEncodedFrames(std::vector<AudioFrame>& out);
  bool FlushPcm(std::vector<AudioFrame>& out, std::string& error);
  void ClearFragment();

  uint32_t kind_ = kAudioNone;
  int32_t inputRate_ = 0;
  int32_t channels_ = 1;
  std::string description_;
  std::string pathText_;
  uint64_t aacFrames_ = 0;
  uint64_t restarts_ = 0;
  uint64_t silenceSamples_ = 0;
  uint64_t droppedSamples_ = 0;
  int32_t outputRate_ = 48000;
  uint32_t kbps_ = 96;
  std::unique_ptr<AacEncoder> encoder_;
  Resampler resampler_;
  bool pcmStarted_ = false;
  bool discontinuityPending_ = false;
  int64_t runStart_ = 0;
  int64_t runSamples_ = 0;
  uint64_t encodedFrames_ = 0;
  std::vector<int16_t> pcm_;
  std::vector<int16_t> resampled_;
  AacFrameList encoded_;
  AacConfig config_;
  AuHeaderLayout layout_;
  uint64_t samplesPerFrame_ = 1024;
  bool continuous_ = false;
  std::vector<uint8_t> fragment_;
  uint64_t fragmentSize_ = 0;
  int64_t fragmentTime_ = 0;
  bool fragmentActive_ = false;
  std::vector<uint32_t> auSizes_;
};

}  // namespace rtsp
