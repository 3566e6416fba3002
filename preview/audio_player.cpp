#include "preview/audio_player.h"

#include <algorithm>
#include <cmath>

#include "foundation/message_texts.h"

namespace rtsp {

namespace {

constexpr int64_t kQueueSpanUs = 3000000;  // capture time the PCM queue may span
// Sound handed to the output at most. The schedule bounds it too (sound is
// handed over no earlier than 60 ms before its time), so at the usual delay
// about 100 ms wait there; a larger delay lets more wait, which rides out a
// preview thread or sound server held up that long on a busy machine.
constexpr int64_t kSubmittedUs = 300000;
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
  playing_ = false;
  lateSinceUs_ = 0;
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
  submittedUs_ = 0;
  submittedFrames_ = 0;
  playedUs_ = 0;
  playedSinceUs_ = nowUs;
  playing_ = false;
  lateSinceUs_ = 0;
  return true;
}

bool AudioPlayer::CheckPlayed(int64_t nowUs, std::string& error) {
  const int64_t played = std::min(submittedUs_, output_->PlayedUs());
  if (played > playedUs_ || submittedUs_ <= playedUs_) {
    // The device takes sound, or none of ours is waiting for it.
    if (played > playedUs_) playing_ = true;
    playedUs_ = std::max(playedUs_, played);
    playedSinceUs_ = nowUs;
    return true;
  }
  if (nowUs - playedSinceUs_ < kStallUs) return true;
  // The stream is up but plays nothing (a suspended or stuck device): said
  // once for every such stretch; the stream stays, for the device may go on.
  error = FormatStringUtf8(61240, static_cast<int>(kStallUs / 1000000));
  playing_ = false;
  playedSinceUs_ = nowUs;
  return false;
}

bool AudioPlayer::Update(int64_t nowUs, int64_t playoutDelayUs, std::string& error) {
  if (!output_->Poll(error)) {
    retryAtUs_ = nowUs + kRetryUs;
    return false;
  }
  // A falling playout delay moves every due moment earlier: the sound has to
  // play that much faster just to keep its place, and only what is left of
  // the 2 % corrects its drift (a drift-only correction trails a falling
  // delay by the drift it needs to play faster).
  double follow = 0;
  if (delaySeenAtUs_ != 0 && nowUs > delaySeenAtUs_ && playoutDelayUs < lastDelayUs_) {
    follow = std::min(kMaxCorrection, static_cast<double>(lastDelayUs_ - playoutDelayUs) /
                                          static_cast<double>(nowUs - delaySeenAtUs_));
  }
  lastDelayUs_ = playoutDelayUs;
  delaySeenAtUs_ = nowUs;
  if (output_->HasStream() && output_->Ready() && !CheckPlayed(nowUs, error)) return false;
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
    const int64_t latencyUs = output_->LatencyUs();
    // Only our own sound that the device has not taken yet counts here; the
    // device's latency is part of when it is heard, not of how much waits.
    const int64_t queued = submittedUs_ - playedUs_;
    if (queued >= kSubmittedUs) break;
    const int64_t drift = nowUs + latencyUs + queued - entry.captureUs - playoutDelayUs;
    if (drift > kToleranceUs) {
      // Too late to be heard in time: cut what is overdue (and one frame).
      const size_t frames = entry.samples.size() / static_cast<size_t>(entry.channels);
      const size_t cut = std::min<size_t>(frames, static_cast<size_t>(entry.rate * drift / 1000000 + 1));
      if (lateSinceUs_ == 0) lateSinceUs_ = nowUs;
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
    const double wanted = 1.0 + std::clamp(follow + smoothedDrift_ / 2000000.0, -kMaxCorrection, kMaxCorrection);
    if (std::abs(wanted - ratio_) >= kRatioStep) ratio_ = wanted;
    const bool ok = Submit(entry, error);
    queue_.pop_front();
    if (!ok) return false;
    lateSinceUs_ = 0;
  }
  if (lateSinceUs_ != 0 && nowUs - lateSinceUs_ >= kStallUs) {
    // Every piece came later than the output can play it (its latency is
    // beyond the playout delay): nothing is heard, and that is a failure.
    lateSinceUs_ = nowUs;
    error = FormatStringUtf8(61241, static_cast<int>(OutputLatencyUs() / 1000));
    return false;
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
  const size_t out = resampled_.size() / static_cast<size_t>(entry.channels);
  if (!output_->Write(resampled_.data(), out, error)) return false;
  submittedFrames_ += out;
  submittedUs_ = static_cast<int64_t>(submittedFrames_ * 1000000 / static_cast<uint64_t>(entry.rate));
  return true;
}

}  // namespace rtsp
