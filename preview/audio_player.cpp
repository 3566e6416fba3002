#include "preview/audio_player.h"

#include <algorithm>
#include <cmath>

namespace rtsp {

namespace {

constexpr int64_t kQueueSpanUs = 3000000;  // capture time the PCM queue may span
constexpr int64_t kSubmittedUs = 100000;   // sound handed to the output at most
constexpr int64_t kToleranceUs = 60000;    // late or early beyond this is acted on
constexpr double kMaxCorrection = 0.02;
constexpr double kRatioStep = 0.001;

}  // namespace

AudioPlayer::AudioPlayer(std::unique_ptr<AudioOutput> output)
    : output_(output ? std::move(output) : MakePulseAudioOutput()) {}

AudioPlayer::~AudioPlayer() { Close(); }

bool AudioPlayer::PushAac(const uint8_t* data, size_t size, int64_t captureUs, std::string& error) {
  scratch_.clear();
  if (!decoder_.Decode(data, size, scratch_, error)) return false;
  if (scratch_.empty() || decoder_.outputRate() <= 0 || decoder_.outputChannels() <= 0) return true;
  return QueuePcm(std::move(scratch_), decoder_.outputRate(), decoder_.outputChannels(), captureUs, error);
}

bool AudioPlayer::QueuePcm(std::vector<int16_t> samples, int32_t rate, int32_t channels, int64_t captureUs,
                           std::string& error) {
  if (samples.empty() || rate <= 0 || channels <= 0) return true;
  queue_.push_back(Entry{std::move(samples), rate, channels, captureUs});
  while (queue_.size() > 1 && queue_.back().captureUs - queue_.front().captureUs > kQueueSpanUs) queue_.pop_front();
  return true;
}

void AudioPlayer::SetVolume(float volume) { volume_ = std::isnan(volume) ? 1.0f : std::clamp(volume, 0.0f, 1.0f); }

void AudioPlayer::Reset() {
  output_->CloseStream();
  queue_.clear();
  ratio_ = 1.0;
  smoothing_ = false;
  smoothedDrift_ = 0;
}

void AudioPlayer::Close() {
  Reset();
  output_->Close();
  decoder_.Close();
}

bool AudioPlayer::OpenFor(const Entry& entry, int64_t nowUs, std::string& error) {
  output_->CloseStream();
  if (!output_->Open(entry.rate, entry.channels, error)) {
    retryAtUs_ = nowUs + kRetryUs;
    return false;
  }
  resampler_.Reset(entry.channels);
  ratio_ = 1.0;
  smoothing_ = false;
  smoothedDrift_ = 0;
  return true;
}

bool AudioPlayer::Update(int64_t nowUs, int64_t playoutDelayUs, std::string& error) {
  if (!output_->Poll(error)) {
    retryAtUs_ = nowUs + kRetryUs;
    return false;
  }
  while (!queue_.empty()) {
    Entry& entry = queue_.front();
    if (entry.samples.empty()) {
      queue_.pop_front();
      continue;
    }
    if (!output_->HasStream() || output_->rate() != entry.rate || output_->channels() != entry.channels) {
      // A failed start is tried again only every few seconds, not for every
      // frame of sound; the failure stays what the caller last saw.
      if (nowUs < retryAtUs_) return true;
      if (!OpenFor(entry, nowUs, error)) return false;
      continue;
    }
    if (!output_->Ready()) break;
    const int64_t pending = output_->PendingUs();
    // The device's own latency counts here too: sinks report it in ways
    // that differ too much (a null sink claims seconds) to take it apart.
    if (pending >= kSubmittedUs) break;
    const int64_t drift = nowUs + pending - entry.captureUs - playoutDelayUs;
    if (drift > kToleranceUs) {
      // Too late to be heard in time: cut what is overdue (and one frame).
      const size_t frames = entry.samples.size() / static_cast<size_t>(entry.channels);
      const size_t cut = std::min<size_t>(frames, static_cast<size_t>(entry.rate * drift / 1000000 + 1));
      if (cut >= frames) {
        queue_.pop_front();
      } else {
        entry.samples.erase(entry.samples.begin(), entry.samples.begin() + static_cast<std::ptrdiff_t>(cut * entry.channels));
        entry.captureUs += static_cast<int64_t>(cut) * 1000000 / entry.rate;
      }
      continue;
    }
    if (drift < -kToleranceUs) break;
    lastDriftUs_ = drift;
    smoothedDrift_ = smoothing_ ? 0.9 * smoothedDrift_ + 0.1 * static_cast<double>(drift) : static_cast<double>(drift);
    smoothing_ = true;
    // 20 ms of smoothed drift plays 1 % faster.
    const double wanted = 1.0 + std::clamp(smoothedDrift_ / 2000000.0, -kMaxCorrection, kMaxCorrection);
    if (std::abs(wanted - ratio_) >= kRatioStep) ratio_ = wanted;
    const bool ok = Submit(entry, error);
    queue_.pop_front();
    if (!ok) return false;
  }
  return true;
}

bool AudioPlayer::Submit(Entry& entry, std::string& error) {
  resampled_.clear();
  const size_t frames = entry.samples.size() / static_cast<size_t>(entry.channels);
  resampler_.Process(entry.samples.data(), frames, ratio_, resampled_);
  if (volume_ < 1.0f) {
    for (int16_t& s : resampled_) s = static_cast<int16_t>(std::lrint(s * volume_));
  }
  if (resampled_.empty()) return true;
  return output_->Write(resampled_.data(), resampled_.size() / static_cast<size_t>(entry.channels), error);
}

}  // namespace rtsp
