// Event mail figures.
//
// 1. Time from a camera's event (the pull that delivers it) to the mail
//    accepted by aiosmtpd, with 1 and with 5 pictures 1 s apart, beside the
//    least it can be: the last picture time plus the 200 ms of video the
//    history waits for past it. Peers: a gst-rtsp-server camera
//    (tests/integration/clock_camera.py, 640x360 H.264) recorded by
//    rtsp::Recorder, the loopback ONVIF camera, the mail queue over STARTTLS
//    to aiosmtpd, all on 127.0.0.1.
// 2. The notifier's memory per camera with its default settings (13 s of
//    history) at 4 and 16 Mbit/s, 25 fps, a key frame every second: heap in
//    use after 30 s of video, beside the video bytes the window holds.
//
//   event_mail_bench [--events N]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/media_sink_hub.h"
#include "engine/recorder.h"
#include "foundation/time_utils.h"
#include "notify/event_notifier.h"
#include "tests/support/gst_camera.h"
#include "tests/support/onvif_test_server.h"
#include "tests/support/smtp_peer.h"

namespace {

using std::chrono::milliseconds;

// Log lines with the moment they came.
class TimedLog {
 public:
  rtsp::LogCallback Callback() {
    return [this](rtsp::LogLevel, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({rtsp::NowUs(), text});
    };
  }
  // The time of the n-th (from 1) line holding text; 0 when not (yet) there.
  int64_t TimeOf(const std::string& text, int n) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [us, line] : lines_) {
      if (line.find(text) != std::string::npos && --n == 0) return us;
    }
    return 0;
  }
  bool WaitFor(const std::string& text, int n, int timeoutMs) const {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      if (TimeOf(text, n) != 0) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int64_t, std::string>> lines_;
};

std::string CameraUtc() {
  const int64_t us = rtsp::NowUs();
  const time_t seconds = static_cast<time_t>(us / 1000000);
  tm fields{};
  gmtime_r(&seconds, &fields);
  char text[48];
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &fields);
  char fraction[16];
  snprintf(fraction, sizeof(fraction), ".%06dZ", static_cast<int>(us % 1000000));
  return std::string(text) + fraction;
}

void Motion(testutil::OnvifTestServer& onvif, bool on) {
  onvif.QueueNotification("tns1:RuleEngine/CellMotionDetector/Motion", {{"IsMotion", on ? "true" : "false"}},
                          CameraUtc());
}

bool EventToMail(int pictures, int events) {
  testutil::GstCamera camera("clock_camera.py", {});
  if (!camera.Start()) {
    std::printf("camera did not start: %s\n", camera.Log().c_str());
    return false;
  }
  testutil::ScriptPeer smtp;
  if (!testutil::MailPki::Get().ok || !testutil::StartSmtpServer(smtp, "starttls", {})) {
    std::printf("aiosmtpd did not start\n");
    return false;
  }
  testutil::OnvifTestServer onvif({});
  rtsp::CameraConfig config;
  config.name = L"Bench";
  config.url = camera.Url("admin:pass%20word%26%3C1%3E");
  config.useTcp = true;
  config.onvifPort = onvif.port();
  config.output.clear();  // receive only: the pictures come from the hub
  rtsp::Recorder recorder(config, nullptr);
  rtsp::SmtpSettings smtpSettings;
  smtpSettings.host = "localhost";
  smtpSettings.port = smtp.port();
  smtpSettings.security = 1;
  smtpSettings.timeoutSec = 10;
  TimedLog log;
  auto sender = std::make_shared<rtsp::MailSender>(log.Callback());
  sender->SetSettings(smtpSettings);
  rtsp::NotifySettings settings;
  settings.intervalSec = 0;
  settings.imageCount = pictures;
  settings.imageSpacingMs = 1000;
  settings.maxWaitMs = 3000;
  settings.width = 640;
  settings.height = 360;
  settings.fromAddress = "bench@example.com";
  settings.recipients = {"guard@example.com"};
  rtsp::EventNotifier notifier(config, settings, sender, log.Callback());
  recorder.Hub()->AddSink(notifier.GetFrameHistory());
  recorder.Start(false);
  notifier.Start();
  bool ok = log.WaitFor("ONVIF events subscribed", 1, 10000);
  std::this_thread::sleep_for(milliseconds(4000));  // video flowing, past the initial events
  double sum = 0, best = 1e9, worst = 0, boundSum = 0;
  int done = 0;
  for (int i = 1; ok && i <= events; ++i) {
    Motion(onvif, false);
    Motion(onvif, true);
    ok = log.WaitFor("-> preparing a mail", i, 5000) && log.WaitFor("Mail sent", i, 20000);
    if (!ok) break;
    const int64_t arrivalUs = log.TimeOf("-> preparing a mail", i);
    const double ms = static_cast<double>(log.TimeOf("Mail sent", i) - arrivalUs) / 1000.0;
    // The least: video 200 ms past the last picture time, counted from the
    // pull; the event time lies up to 5 s before the pull.
    const int64_t eventUs = notifier.GetStatus().lastEventTimeUs;
    boundSum += static_cast<double>(eventUs + (pictures - 1) * 1000000LL + 200000 - arrivalUs) / 1000.0;
    sum += ms;
    best = std::min(best, ms);
    worst = std::max(worst, ms);
    ++done;
    std::this_thread::sleep_for(milliseconds(500));
  }
  notifier.Stop();
  recorder.Hub()->RemoveSink(notifier.GetFrameHistory());
  recorder.Stop();
  sender->Stop();
  if (!ok || done == 0) {
    std::printf("%d picture(s): no mail came through\n", pictures);
    return false;
  }
  std::printf("%d picture(s): event to mail accepted %.0f ms mean (%.0f-%.0f, %d events); lower bound %.0f ms mean; "
              "above it %.0f ms\n",
              pictures, sum / done, best, worst, done, boundSum / done, (sum - boundSum) / done);
  return true;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

void MemoryPerCamera(int mbitPerSecond) {
  constexpr int kFps = 25;
  constexpr int kGop = 25;
  const size_t bytesPerSecond = static_cast<size_t>(mbitPerSecond) * 1000000 / 8;
  // A key frame as large as 5 other pictures, as cameras send them.
  const size_t other = bytesPerSecond / (kGop + 4);
  const size_t key = other * 5;
  std::vector<uint8_t> keyUnit(key, 0x11), otherUnit(other, 0x22);
  keyUnit[0] = otherUnit[0] = 0;
  const size_t before = HeapInUse();
  {
    rtsp::NotifySettings settings;  // 3 pictures 1 s apart, 3 s wait: 13 s window
    rtsp::EventNotifier notifier(rtsp::CameraConfig{}, settings, nullptr, nullptr);
    auto history = notifier.GetFrameHistory();
    rtsp::StreamInfo info;
    history->OnStreamStart(info);
    int64_t t = rtsp::NowUs();
    for (int frame = 0; frame < 30 * kFps; ++frame, t += 1000000 / kFps) {
      const bool isKey = frame % kGop == 0;
      const auto& unit = isKey ? keyUnit : otherUnit;
      history->OnVideo(unit.data(), unit.size(), isKey, false, t);
    }
    const size_t used = HeapInUse() - before;
    const double windowBytes = static_cast<double>(bytesPerSecond) * rtsp::HistoryWindowSeconds(settings);
    std::printf("%2d Mbit/s: notifier %.1f MiB per camera; the %d s window itself holds %.1f MiB of video "
                "(plus up to one group of pictures)\n",
                mbitPerSecond, used / 1048576.0, rtsp::HistoryWindowSeconds(settings), windowBytes / 1048576.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int events = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--events") == 0) events = std::atoi(argv[i + 1]);
  }
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) std::printf("load average %.1f %.1f %.1f\n", load[0], load[1], load[2]);
  MemoryPerCamera(4);
  MemoryPerCamera(16);
  const bool one = EventToMail(1, events);
  const bool five = EventToMail(5, events);
  return one && five ? 0 : 1;
}
