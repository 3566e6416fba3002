#include "preview/live_preview.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "foundation/time_utils.h"
#include "preview/audio_player.h"
#include "preview/playout_delay.h"
#include "preview/video_decoder.h"

namespace rtsp {

namespace {

constexpr size_t kMaxQueued = 600;
constexpr int64_t kLatencyWarmUpUs = 3000000;
constexpr int64_t kLatencyWindowUs = 5000000;
constexpr int64_t kSizeSettleUs = 150000;
constexpr int kMaxSoftwareFailures = 5;

}  // namespace

LivePreview::~LivePreview() { Stop(); }

void LivePreview::SetAudioOutputFactory(std::function<std::unique_ptr<AudioOutput>()> factory) {
  audioFactory_ = std::move(factory);
}

void LivePreview::Start(std::function<void()> onPicture, bool hardwareDecoding) {
  Stop();
  onPicture_ = std::move(onPicture);
  hardware_ = hardwareDecoding;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread(&LivePreview::ThreadMain, this);
}

void LivePreview::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

LivePreviewStats LivePreview::GetStats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

void LivePreview::SetAudioEnabled(bool enabled) {
  audioEnabled_ = enabled;
  wake_.notify_all();
}

void LivePreview::SetVideoVisible(bool visible) {
  visible_ = visible;
  wake_.notify_all();
}

void LivePreview::SetLowLoad(bool lowLoad) {
  lowLoad_ = lowLoad;
  if (!lowLoad) cannotKeepUp_ = false;
  wake_.notify_all();
}

void LivePreview::SetViewSize(int32_t width, int32_t height) {
  viewWidth_ = std::max(0, width);
  viewHeight_ = std::max(0, height);
}

void LivePreview::SetVolume(float volume) { volume_ = std::isnan(volume) ? 1.0f : std::clamp(volume, 0.0f, 1.0f); }

bool LivePreview::TakeNewPicture(PreviewPicture& picture) {
  std::lock_guard<std::mutex> lock(paintMutex_);
  if (!publishedNew_) return false;
  std::swap(picture, published_);
  publishedNew_ = false;
  return true;
}

void LivePreview::OnStreamStart(const StreamInfo& info) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_ = info;
    newStream_ = true;
    streamEnded_ = false;
    videoQueue_.clear();
    audioQueue_.clear();
    const int64_t now = NowUs();
    streamStartUs_ = now;
    windowStartUs_ = now;
    windowMaxUs_ = 0;
    previousWindowMaxUs_ = 0;
  }
  wake_.notify_all();
}

void LivePreview::TrackLatency(int64_t nowUs, int64_t captureUs) {
  if (nowUs - streamStartUs_ < kLatencyWarmUpUs) return;
  if (nowUs - windowStartUs_ >= kLatencyWindowUs) {
    previousWindowMaxUs_ = windowMaxUs_;
    windowMaxUs_ = 0;
    windowStartUs_ = nowUs;
  }
  const int64_t latency = nowUs - captureUs;
  if (latency >= 0 && latency < 1000000 && latency > windowMaxUs_) windowMaxUs_ = latency;
}

void LivePreview::OnVideo(const uint8_t* data, size_t size, bool keyFrame, bool damaged, int64_t timeUs) {
  const bool queue = keyFrame || (visible_ && !lowLoad_ && !cannotKeepUp_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++received_;
    TrackLatency(NowUs(), timeUs);
    if (!queue) return;
    if (videoQueue_.size() >= kMaxQueued) {
      // The thread fell far behind: start again at the next key frame
      // rather than decode across the gap.
      videoQueue_.clear();
      videoOverflowed_ = true;
    }
    videoQueue_.push_back(VideoEntry{std::vector<uint8_t>(data, data + size), timeUs, keyFrame, damaged});
  }
  wake_.notify_all();
}

void LivePreview::OnAudio(const uint8_t* data, size_t size, int64_t timeUs) {
  if (!audioEnabled_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    TrackLatency(NowUs(), timeUs);
    if (audioQueue_.size() >= kMaxQueued) audioQueue_.clear();
    audioQueue_.push_back(AudioEntry{std::vector<uint8_t>(data, data + size), timeUs});
  }
  wake_.notify_all();
}

void LivePreview::OnStreamEnd() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    streamEnded_ = true;
  }
  wake_.notify_all();
}

void LivePreview::ThreadMain() {
  VideoDecoder decoder;
  AudioPlayer player(audioFactory_ ? audioFactory_() : nullptr);
  std::deque<VideoEntry> video;
  std::deque<AudioEntry> audio;
  int64_t delayUs = kMinPlayoutDelayUs;
  double decodeEstimateUs = 0;
  bool started = false, videoFailed = false, hasImage = false, audioActive = false, needKey = true;
  bool previousVisible = true, previousKeyOnly = false;
  int failures = 0;
  bool preferHardware = hardware_;
  int32_t codec = 0;
  bool hasAudio = false;
  std::string videoError, audioError;
  uint64_t shown = 0, receivedAtRate = 0;
  int64_t rateStartUs = NowUs();
  double shownFps = 0, receivedFps = 0;
  int32_t seenWidth = -1, seenHeight = -1, appliedWidth = -1, appliedHeight = -1;
  int64_t seenSinceUs = 0;
  int64_t previousPassUs = NowUs();
  int64_t behindSinceUs = 0;
  int64_t lastDecodeUs = 0;
  int64_t waitUs = 20000;
  PreviewPicture local;

  for (;;) {
    bool isNewStream = false, ended = false, overflowed = false;
    int64_t windowMax = 0;
    uint64_t received = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, std::chrono::microseconds(waitUs), [this] {
        return stop_ || newStream_ || !videoQueue_.empty() || !audioQueue_.empty();
      });
      if (stop_) break;
      isNewStream = newStream_;
      newStream_ = false;
      if (isNewStream) {
        video.clear();
        audio.clear();
        codec = stream_.videoCodec;
        hasAudio = stream_.hasAudio;
      }
      ended = streamEnded_;
      overflowed = videoOverflowed_;
      videoOverflowed_ = false;
      for (VideoEntry& e : videoQueue_) video.push_back(std::move(e));
      videoQueue_.clear();
      for (AudioEntry& e : audioQueue_) audio.push_back(std::move(e));
      audioQueue_.clear();
      windowMax = std::max(windowMaxUs_, previousWindowMaxUs_);
      received = received_;
    }
    int64_t now = NowUs();

    if (isNewStream) {
      decoder.Close();
      player.Reset();
      started = true;
      videoFailed = false;
      failures = 0;
      videoError.clear();
      needKey = true;
      behindSinceUs = 0;
      delayUs = kMinPlayoutDelayUs;
    }
    if (overflowed) needKey = true;

    // Playout delay: a sound output slower than the margin delays the
    // picture with the sound, instead of all sound coming too late.
    const int64_t audioLatency = audioActive ? player.OutputLatencyUs() : 0;
    delayUs = NextPlayoutDelayUs(delayUs, PlayoutDelayTargetUs(windowMax, audioLatency), now - previousPassUs);

    const bool wantAudio = audioEnabled_ && started && hasAudio;
    if (!wantAudio && audioActive) player.Reset();
    audioActive = wantAudio;
    if (audioActive) {
      player.SetVolume(volume_);
      for (const AudioEntry& e : audio) {
        std::string error;
        if (!player.PushAac(e.bytes.data(), e.bytes.size(), e.timeUs, error)) audioError = error;
      }
      std::string error;
      if (!player.Update(now, delayUs, error)) {
        audioError = error;
      } else if (player.Playing()) {
        audioError.clear();  // the sound works again
      }
    }
    audio.clear();
    previousPassUs = now;

    const bool visible = visible_;
    const bool keyOnly = lowLoad_ || cannotKeepUp_;
    if ((visible && !previousVisible) || (!keyOnly && previousKeyOnly)) needKey = true;

    const int32_t viewWidth = viewWidth_, viewHeight = viewHeight_;
    if (viewWidth != seenWidth || viewHeight != seenHeight) {
      seenWidth = viewWidth;
      seenHeight = viewHeight;
      seenSinceUs = now;
    }
    if ((seenWidth != appliedWidth || seenHeight != appliedHeight) &&
        (appliedWidth < 0 || now - seenSinceUs >= kSizeSettleUs)) {
      appliedWidth = seenWidth;
      appliedHeight = seenHeight;
      decoder.SetMaxOutputSize(appliedWidth, appliedHeight);
    }

    bool decodedAny = false;
    int64_t lastLatenessUs = 0;
    while (!video.empty()) {
      VideoEntry& entry = video.front();
      const bool decodable = visible && !videoFailed && codec != 0 && (entry.key || !keyOnly) &&
                             (entry.key || !needKey) && !entry.damaged;
      if (!decodable) {
        if (entry.damaged) needKey = true;
        video.pop_front();
        continue;
      }
      const int64_t estimate = static_cast<int64_t>(decodeEstimateUs);
      const int64_t due = entry.timeUs - estimate + delayUs;
      if (due > now) break;
      if (!decoder.IsOpen()) {
        std::string error;
        if (!decoder.Open(codec, preferHardware, error)) {
          videoFailed = true;
          videoError = error;
          video.clear();
          break;
        }
        decoder.SetMaxOutputSize(appliedWidth, appliedHeight);
      }
      const bool last = video.size() == 1 || video[1].timeUs - estimate + delayUs > now;
      bool gotPicture = false;
      const int64_t t0 = NowUs();
      std::string error;
      const bool ok = decoder.Decode(
          entry.bytes.data(), entry.bytes.size(), entry.timeUs,
          [&](const DecodedImage& image) {
            if (!last) return;
            local.width = image.width;
            local.height = image.height;
            local.pixels.assign(image.pixels, image.pixels + static_cast<size_t>(image.width) * image.height * 4);
            gotPicture = true;
          },
          error);
      const int64_t t1 = NowUs();
      decodeEstimateUs = 0.1 * static_cast<double>(t1 - t0) + 0.9 * decodeEstimateUs;
      const bool wasKey = entry.key;
      const int64_t capture = entry.timeUs;
      video.pop_front();
      if (ok) {
        if (gotPicture) {
          {
            std::lock_guard<std::mutex> lock(paintMutex_);
            std::swap(local, published_);
            publishedNew_ = true;
          }
          ++shown;
          hasImage = true;
          if (onPicture_) onPicture_();
        }
        now = NowUs();
        failures = 0;
        if (wasKey && !decoder.WaitingForKeyFrame()) needKey = false;
        decodedAny = true;
        lastLatenessUs = now - capture - delayUs;
      } else {
        const bool wasHardware = decoder.IsHardware();
        decoder.Close();
        needKey = true;
        if (wasHardware) {
          preferHardware = false;
        } else if (++failures >= kMaxSoftwareFailures) {
          videoFailed = true;
          videoError = error;
          video.clear();
          break;
        }
      }
    }

    // Not keeping up: the pictures decoded come out more than 1.5 s after
    // their time, for more than 3 s. (The oldest unit left in the queue is
    // never overdue once every due unit was decoded, so that cannot tell.)
    if (decodedAny) lastDecodeUs = now;
    if (keyOnly || now - lastDecodeUs > 1000000) {
      behindSinceUs = 0;
    } else if (decodedAny) {
      if (lastLatenessUs <= behindUs) {
        behindSinceUs = 0;
      } else if (behindSinceUs == 0) {
        behindSinceUs = now;
      } else if (now - behindSinceUs > behindForUs) {
        cannotKeepUp_ = true;
        behindSinceUs = 0;
      }
    }

    if (now - rateStartUs >= 1000000) {
      const double elapsed = static_cast<double>(now - rateStartUs);
      shownFps = static_cast<double>(shown) * 1e6 / elapsed;
      receivedFps = static_cast<double>(received - receivedAtRate) * 1e6 / elapsed;
      shown = 0;
      receivedAtRate = received;
      rateStartUs = now;
    }

    {
      std::lock_guard<std::mutex> lock(mutex_);
      LivePreviewStats& s = stats_;
      s.state = videoFailed ? 4 : !started ? 0 : ended ? 3 : needKey ? 1 : 2;
      s.hasImage = hasImage;
      s.videoError = videoFailed ? videoError : std::string();
      s.codec = codec;
      s.width = decoder.PictureWidth() ? decoder.PictureWidth() : s.width;
      s.height = decoder.PictureHeight() ? decoder.PictureHeight() : s.height;
      s.hardware = decoder.IsOpen() && decoder.IsHardware();
      s.shownFps = shownFps;
      s.receivedFps = receivedFps;
      s.keyframesOnly = keyOnly;
      s.cannotKeepUp = cannotKeepUp_;
      s.delayUs = delayUs;
      s.streamHasAudio = hasAudio;
      s.audioPlaying = audioActive && player.HasVoice();
      s.audioDriftUs = player.lastDriftUs();
      s.audioError = audioError;
    }

    waitUs = 20000;
    if (!video.empty()) {
      const int64_t due = video.front().timeUs - static_cast<int64_t>(decodeEstimateUs) + delayUs;
      waitUs = std::clamp<int64_t>(due - NowUs(), 1000, 20000);
    }
    if (audioActive) waitUs = std::min<int64_t>(waitUs, 10000);
    previousVisible = visible;
    previousKeyOnly = keyOnly;
  }
  player.Close();
  decoder.Close();
}

}  // namespace rtsp
