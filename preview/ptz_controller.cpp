#include "preview/ptz_controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/rtsp_url.h"
#include "foundation/message_texts.h"
#include "foundation/tcp.h"
#include "foundation/time_utils.h"
#include "onvif/onvif_client.h"

namespace rtsp {

namespace {

float Clamp1(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f); }

}  // namespace

PtzController::PtzController(const CameraConfig& config, LogCallback log) : config_(config), log_(std::move(log)) {}

PtzController::~PtzController() { Stop(); }

void PtzController::Start() {
  if (thread_.joinable()) return;
  stop_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = PtzState();
    state_.status = 1;
    queue_.clear();
  }
  thread_ = std::thread(&PtzController::ThreadMain, this);
}

void PtzController::Stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  state_.status = 0;
  state_.moving = false;
}

PtzState PtzController::GetState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void PtzController::Move(float pan, float tilt, float zoom) {
  Post(PtzCommand{0, Clamp1(pan), Clamp1(tilt), Clamp1(zoom)});
}

void PtzController::StopMove() { Post(PtzCommand{1, 0, 0, 0}); }

void PtzController::Post(const PtzCommand& command) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    // Only the newest velocity waits.
    if (command.kind == 0 && !queue_.empty() && queue_.back().kind == 0) queue_.pop_back();
    queue_.push_back(command);
  }
  wake_.notify_all();
}

void PtzController::SetError(const std::string& text) {
  bool logIt = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.lastError = text;
    state_.lastErrorTimeUs = NowUs();
    if (text != loggedError_) {
      loggedError_ = text;
      logIt = true;
    }
  }
  if (logIt && log_) log_(LogLevel::Warn, text);
}

void PtzController::SetStatus(int32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.status = status;
  state_.moving = false;
}

void PtzController::ThreadMain() {
  NetStartup();
  RtspUrl url;
  std::string error;
  if (!ParseRtspUrl(config_.url, url, error)) {
    SetError("PTZ: invalid camera URL: " + error);
    SetStatus(3);
    NetCleanup();
    return;
  }
  OnvifClient client(url.host, static_cast<uint16_t>(config_.onvifPort), url.user, url.password);
  client.timeoutMs = 5000;
  client.cancel = &stop_;

  bool ready = false;
  uint64_t nextConnect = 0;
  int64_t backoff = firstBackoffMs;
  bool moving = false;
  PtzCommand velocity;
  uint64_t lastSend = 0;
  PtzInfo info;

  while (!stop_) {
    if (!ready && TickMs() >= nextConnect) {
      SetStatus(1);
      std::string ignored;
      client.GetSystemDateAndTime(ignored);
      client.GetCapabilities(ignored);
      if (client.GetPtzInfo(info, error) && info.available) {
        std::vector<PtzPreset> presets;
        PtzPosition position;
        if (info.maxPresets > 0) client.GetPresets(info.profileToken, presets, ignored);
        client.GetStatus(info.profileToken, position, ignored);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          state_.info = info;
          state_.presets = presets;
          state_.position = position;
          state_.status = 2;
          state_.lastError.clear();
          loggedError_.clear();
        }
        if (log_) {
          const std::string kind = LoadStringUtf8(info.continuous ? 61128 : 61129);
          const std::string absolute = info.absolute ? LoadStringUtf8(61130) : "";
          const std::string zoom = info.zoom ? LoadStringUtf8(61131) : "";
          log_(LogLevel::Info, FormatStringUtf8(61127, kind.c_str(), absolute.c_str(), zoom.c_str(),
                                                static_cast<int>(presets.size())));
        }
        ready = true;
        backoff = firstBackoffMs;
      } else {
        if (stop_) break;
        SetError(FormatStringUtf8(info.available ? 61132 : 61133, error.c_str()));
        SetStatus(3);
        nextConnect = TickMs() + static_cast<uint64_t>(backoff);
        backoff = std::min<int64_t>(backoff * 2, 60000);
      }
    }

    PtzCommand command;
    bool have = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      int64_t waitMs;
      if (moving) {
        waitMs = resendMs;
      } else if (ready) {
        waitMs = 60000;
      } else {
        waitMs = std::max<int64_t>(200, static_cast<int64_t>(nextConnect) - static_cast<int64_t>(TickMs()));
      }
      wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return stop_ || !queue_.empty(); });
      if (!stop_ && !queue_.empty()) {
        command = queue_.front();
        queue_.pop_front();
        have = true;
      }
    }
    if (stop_) break;

    if (have && !ready) {
      if (command.kind == 0) nextConnect = 0;  // a press retries at once
      continue;
    }
    if (have) {
      const bool isStop = command.kind == 1 || (command.pan == 0 && command.tilt == 0 && command.zoom == 0);
      if (!isStop) {
        velocity = command;
        if (info.continuous) {
          if (client.ContinuousMove(info.profileToken, velocity.pan, velocity.tilt, velocity.zoom, 3, error)) {
            moving = true;
            lastSend = TickMs();
            std::lock_guard<std::mutex> lock(mutex_);
            state_.moving = true;
          } else if (!stop_) {
            SetError("PTZ: " + error);
            ready = false;
            nextConnect = TickMs() + 5000;
          }
        } else if (info.relative) {
          if (!client.RelativeMove(info.profileToken, velocity.pan * 0.05f, velocity.tilt * 0.05f,
                                   velocity.zoom * 0.05f, error) &&
              !stop_) {
            SetError("PTZ: " + error);
          }
        }
      } else {
        if (moving || info.continuous) {
          if (!client.Stop(info.profileToken, error) && !stop_) SetError("PTZ: " + error);
        }
        velocity = PtzCommand();
        moving = false;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          state_.moving = false;
        }
        PtzPosition position;
        std::string ignored;
        if (info.absolute && client.GetStatus(info.profileToken, position, ignored)) {
          std::lock_guard<std::mutex> lock(mutex_);
          state_.position = position;
        }
      }
    } else if (ready && moving && TickMs() - lastSend >= static_cast<uint64_t>(resendMs)) {
      if (client.ContinuousMove(info.profileToken, velocity.pan, velocity.tilt, velocity.zoom, 3, error)) {
        lastSend = TickMs();
      } else if (!stop_) {
        SetError("PTZ: " + error);
        moving = false;
        ready = false;
        nextConnect = TickMs() + 5000;
        std::lock_guard<std::mutex> lock(mutex_);
        state_.moving = false;
      }
    }
  }

  if (moving && ready) {
    // The last word to the camera runs without the cancel flag, bounded by
    // the client's own time-out.
    client.cancel = nullptr;
    std::string ignored;
    client.Stop(info.profileToken, ignored);
  }
  NetCleanup();
}

}  // namespace rtsp
