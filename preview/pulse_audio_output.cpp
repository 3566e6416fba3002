// Live audio through PulseAudio: the mainloop is not threaded; the preview
// thread runs it without waiting from Poll, so the sound server never holds
// the preview up.
#include <pulse/pulseaudio.h>

#include <algorithm>

#include "foundation/message_texts.h"
#include "foundation/time_utils.h"
#include "preview/audio_output.h"

namespace rtsp {

namespace {

// How long a connection or a stream may take to come up.
constexpr uint64_t kConnectMs = 3000;
// How often the stream's timing is asked for.
constexpr uint64_t kTimingEveryMs = 100;
// The latency asked of the device and the stream together: a sink that
// adapts (most do) then runs with a few tens of ms, enough to ride out a
// preview thread held up on a busy machine; one that cannot is reported as
// it is and the preview's delay makes room for it.
constexpr pa_usec_t kTargetLatencyUs = 100000;

unsigned long Code(int paError) { return static_cast<unsigned long>(static_cast<uint32_t>(paError)); }

class PulseAudioOutput final : public AudioOutput {
 public:
  ~PulseAudioOutput() override { Close(); }

  bool Open(int32_t rate, int32_t channels, std::string& error) override {
    CloseStream();
    if (rate <= 0 || channels <= 0 || channels > static_cast<int32_t>(PA_CHANNELS_MAX)) {
      error = FormatStringUtf8(61184, Code(PA_ERR_INVALID));
      return false;
    }
    if (context_ == nullptr && !Connect(error)) return false;
    rate_ = rate;
    channels_ = channels;
    wantStream_ = true;
    streamDeadline_ = TickMs() + kConnectMs;
    return Poll(error);
  }

  void CloseStream() override {
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (timingUpdate_ != nullptr) {
      pa_operation_cancel(timingUpdate_);
      pa_operation_unref(timingUpdate_);
      timingUpdate_ = nullptr;
    }
    wantStream_ = false;
    writtenFrames_ = 0;
    writtenUs_ = 0;
    timingAskedMs_ = 0;
  }

  void Close() override {
    CloseStream();
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (mainloop_ != nullptr) {
      pa_mainloop_free(mainloop_);
      mainloop_ = nullptr;
    }
  }

  bool Poll(std::string& error) override {
    if (mainloop_ == nullptr) return true;
    for (int i = 0; i < 32 && pa_mainloop_iterate(mainloop_, 0, nullptr) > 0; ++i) {
    }
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      error = FormatStringUtf8(61182, Code(pa_context_errno(context_)));
      Close();
      return false;
    }
    if (state != PA_CONTEXT_READY) {
      if (TickMs() > connectDeadline_) {
        error = FormatStringUtf8(61182, Code(PA_ERR_TIMEOUT));
        Close();
        return false;
      }
      return true;
    }
    if (wantStream_ && stream_ == nullptr && !ConnectStream(error)) return false;
    if (stream_ != nullptr) {
      const pa_stream_state_t s = pa_stream_get_state(stream_);
      if (s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED ||
          (s != PA_STREAM_READY && TickMs() > streamDeadline_)) {
        const int code = s == PA_STREAM_READY || s == PA_STREAM_CREATING ? PA_ERR_TIMEOUT : pa_context_errno(context_);
        error = FormatStringUtf8(61184, Code(code));
        CloseStream();
        return false;
      }
      if (s == PA_STREAM_READY) RefreshTiming();
    }
    return true;
  }

  bool HasStream() const override { return wantStream_; }
  int32_t rate() const override { return rate_; }
  int32_t channels() const override { return channels_; }
  bool Ready() const override { return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY; }

  int64_t PlayedUs() const override {
    if (!Ready()) return 0;
    // The device's read position from the last timing reply, moved on by
    // the time since while the stream plays. (The stream's clock is the
    // heard position, held back by the device's latency: taking the latency
    // off again goes wrong whenever the sink reports a new one.)
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing == nullptr || timing->read_index <= 0) return 0;
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
    int64_t read = static_cast<int64_t>(pa_bytes_to_usec(static_cast<uint64_t>(timing->read_index), spec));
    if (timing->playing && !corked_) read += static_cast<int64_t>(pa_timeval_age(&timing->timestamp));
    return std::clamp<int64_t>(read, 0, writtenUs_);
  }

  int64_t LatencyUs() const override {
    // Before its first sound the stream is paused, and what the device
    // reports is not yet what the stream's sound will meet.
    if (!Ready() || corked_) return 0;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    return timing != nullptr ? static_cast<int64_t>(timing->sink_usec) : 0;
  }

  bool Write(const int16_t* samples, size_t frames, std::string& error) override {
    if (!Ready()) {
      error = FormatStringUtf8(61185, Code(PA_ERR_BADSTATE));
      return false;
    }
    const size_t bytes = frames * static_cast<size_t>(channels_) * sizeof(int16_t);
    if (pa_stream_write(stream_, samples, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      error = FormatStringUtf8(61185, Code(pa_context_errno(context_)));
      return false;
    }
    if (corked_) {
      // The device starts with sound to play, not with an empty stream it
      // would fill with its own silence first.
      pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr);
      if (op != nullptr) pa_operation_unref(op);
      corked_ = false;
    }
    writtenFrames_ += frames;
    writtenUs_ = static_cast<int64_t>(writtenFrames_ * 1000000 / static_cast<uint64_t>(rate_));
    return true;
  }

 private:
  bool Connect(std::string& error) {
    mainloop_ = pa_mainloop_new();
    if (mainloop_ != nullptr) {
      pa_proplist* props = pa_proplist_new();
      pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tollvane");
      pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "video");
      context_ = pa_context_new_with_proplist(pa_mainloop_get_api(mainloop_), "Tollvane", props);
      pa_proplist_free(props);
    }
    if (context_ == nullptr) {
      error = FormatStringUtf8(61182, Code(PA_ERR_INTERNAL));
      Close();
      return false;
    }
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error = FormatStringUtf8(61182, Code(pa_context_errno(context_)));
      Close();
      return false;
    }
    connectDeadline_ = TickMs() + kConnectMs;
    return true;
  }

  // The automatic timing updates thin out to one every 1.5 s; the device's
  // latency and the interpolated clock are kept fresher than that.
  void RefreshTiming() {
    if (timingUpdate_ != nullptr) {
      if (pa_operation_get_state(timingUpdate_) == PA_OPERATION_RUNNING) return;
      pa_operation_unref(timingUpdate_);
      timingUpdate_ = nullptr;
    }
    const uint64_t now = TickMs();
    if (timingAskedMs_ != 0 && now - timingAskedMs_ < kTimingEveryMs) return;
    timingAskedMs_ = now;
    timingUpdate_ = pa_stream_update_timing_info(stream_, nullptr, nullptr);
  }

  bool ConnectStream(std::string& error) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = static_cast<uint32_t>(rate_);
    spec.channels = static_cast<uint8_t>(channels_);
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(context_, "Live preview", &spec, &map);
    if (stream_ == nullptr) {
      error = FormatStringUtf8(61184, Code(pa_context_errno(context_)));
      wantStream_ = false;
      return false;
    }
    // The player keeps at most 300 ms of its own in the stream (about
    // 100 ms at the usual delay) and holds the schedule itself; playback
    // starts again after a gap as soon as 20 ms are there.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &spec));
    attr.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec));
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    corked_ = true;
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      error = FormatStringUtf8(61184, Code(pa_context_errno(context_)));
      CloseStream();
      return false;
    }
    return true;
  }

  pa_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool wantStream_ = false;
  int32_t rate_ = 0;
  int32_t channels_ = 0;
  uint64_t connectDeadline_ = 0;
  uint64_t streamDeadline_ = 0;
  bool corked_ = false;  // until the first sound is written
  uint64_t writtenFrames_ = 0;
  int64_t writtenUs_ = 0;
  pa_operation* timingUpdate_ = nullptr;
  uint64_t timingAskedMs_ = 0;
};

}  // namespace

std::unique_ptr<AudioOutput> MakePulseAudioOutput() { return std::make_unique<PulseAudioOutput>(); }

}  // namespace rtsp
