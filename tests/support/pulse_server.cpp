#include "tests/support/pulse_server.h"

#include <pulse/pulseaudio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "foundation/time_utils.h"

// libpulse is not built for the thread checker, and the contexts of one
// process (a player's and the monitor's here, on their own threads) share its
// lock-free pools: their reuse of a buffer looks like a race inside it.
extern "C" const char* __tsan_default_suppressions() { return "race:libpulsecommon\nrace:libpulse.so\n"; }

namespace testutil {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool Listed(const std::string& what, const std::string& name) {
  return RunCommand({"pactl", "list", "short", what}, 5).output.find(name) != std::string::npos;
}

}  // namespace

// A recording stream on its own threaded mainloop. At every piece it reads,
// the server's interpolated time of the stream (for a monitor: what of it has
// been heard) gives when the first frame was heard; the median over the
// pieces is kept, so a late wake-up of this thread does not count.
struct PulseServer::Monitor {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::vector<int16_t> samples;
  std::vector<int64_t> origins;

  ~Monitor() {
    if (loop != nullptr) pa_threaded_mainloop_stop(loop);
    if (stream != nullptr) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context != nullptr) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop != nullptr) pa_threaded_mainloop_free(loop);
  }

  static void OnRead(pa_stream* s, size_t, void* user) {
    auto* m = static_cast<Monitor*>(user);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
      const size_t values = bytes / 2;
      if (data != nullptr) {
        const auto* v = static_cast<const int16_t*>(data);
        m->samples.insert(m->samples.end(), v, v + values);
      } else {
        m->samples.insert(m->samples.end(), values, 0);  // a hole
      }
      pa_stream_drop(s);
    }
    pa_usec_t heard = 0;
    if (pa_stream_get_time(s, &heard) == 0 && heard > 0) {
      m->origins.push_back(rtsp::NowUs() - static_cast<int64_t>(heard));
    }
  }

  bool Start(const std::string& source, int latencyMs, bool paused, std::string& error) {
    loop = pa_threaded_mainloop_new();
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "test monitor");
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop) < 0) {
      error = "cannot connect";
      return false;
    }
    pa_threaded_mainloop_lock(loop);
    const int64_t until = rtsp::NowUs() + 5000000;
    while (pa_context_get_state(context) != PA_CONTEXT_READY && rtsp::NowUs() < until) {
      pa_threaded_mainloop_unlock(loop);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pa_threaded_mainloop_lock(loop);
    }
    bool ok = pa_context_get_state(context) == PA_CONTEXT_READY;
    if (ok) {
      pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(kRate), 2};
      stream = pa_stream_new(context, "test monitor", &spec, nullptr);
      pa_stream_set_read_callback(stream, &Monitor::OnRead, this);
      pa_buffer_attr attr;
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes((latencyMs > 0 ? latencyMs : 100) * 1000ULL, &spec));
      attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
      auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                  PA_STREAM_AUTO_TIMING_UPDATE);
      if (paused) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
      ok = pa_stream_connect_record(stream, source.c_str(), &attr, flags) == 0;
      while (ok && pa_stream_get_state(stream) == PA_STREAM_CREATING && rtsp::NowUs() < until) {
        pa_threaded_mainloop_unlock(loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pa_threaded_mainloop_lock(loop);
      }
      ok = ok && pa_stream_get_state(stream) == PA_STREAM_READY;
    }
    if (!ok) error = pa_strerror(pa_context_errno(context));
    pa_threaded_mainloop_unlock(loop);
    return ok;
  }

  void Resume() {
    pa_threaded_mainloop_lock(loop);
    pa_operation* op = pa_stream_cork(stream, 0, nullptr, nullptr);
    if (op != nullptr) pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop);
  }

  MonitorRecording Finish() {
    pa_threaded_mainloop_lock(loop);
    MonitorRecording r;
    r.samples = std::move(samples);
    if (!origins.empty()) {
      std::sort(origins.begin(), origins.end());
      r.firstHeardUs = origins[origins.size() / 2];
    }
    pa_threaded_mainloop_unlock(loop);
    return r;
  }
};

PulseServer::PulseServer() {
  chmod(dir_.path().c_str(), 0700);
  for (const char* name : {"XDG_RUNTIME_DIR", "PULSE_SERVER", "PULSE_SINK"}) {
    const char* value = getenv(name);
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + dir_.path() + "/pulse/native").c_str(), 1);
  unsetenv("PULSE_SINK");
}

PulseServer::~PulseServer() {
  monitor_.reset();
  Stop();
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

bool PulseServer::Start(std::string& log) {
  // HOME too, so that the server writes nothing into the real user's folder.
  // No real-time or raised priority, which a server run as root takes: one
  // without them is held up by a busy machine, and the player rides that out.
  const std::string command = "HOME='" + dir_.path() + "' exec pulseaudio --daemonize=no -n --use-pid-file=no "
                              "--realtime=no --high-priority=no "
                              "--load='module-null-sink sink_name=testsink' "
                              "--load='module-native-protocol-unix auth-anonymous=1' "
                              "--load='module-suspend-on-idle timeout=1' --exit-idle-time=-1";
  if (!server_.Start({"sh", "-c", command}, dir_.File("server.log"))) return false;
  const std::string socket = dir_.path() + "/pulse/native";
  for (int i = 0; i < 200; ++i) {
    if (Exists(socket) && Listed("sinks", "testsink")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  log = server_.Log();
  return false;
}

void PulseServer::Stop() {
  monitor_.reset();
  client_.Stop();
  server_.Stop();
}

bool PulseServer::AddFixedLatencySink(const std::string& name, int latencyMs, std::string& log) {
  const CommandResult r =
      RunCommand({"pactl", "load-module", "module-tunnel-sink", "sink_name=" + name,
                  "server=unix:" + dir_.path() + "/pulse/native", "sink=testsink",
                  "latency_msec=" + std::to_string(latencyMs)},
                 10);
  log = r.output;
  for (int i = 0; r.exitCode == 0 && i < 100; ++i) {
    if (Listed("sinks", name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool PulseServer::StartRecordingClient(int latencyMs) {
  if (!client_.Start({"parec", "-d", "testsink.monitor", "--latency-msec=" + std::to_string(latencyMs), "--raw",
                      "--file-format=wav", "/dev/null"})) {
    return false;
  }
  for (int i = 0; i < 100; ++i) {
    if (Listed("source-outputs", "parec") || Listed("source-outputs", "protocol-native")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool PulseServer::StartMonitor(const std::string& sink, int latencyMs, std::string& error, bool paused) {
  monitor_ = std::make_unique<Monitor>();
  if (monitor_->Start(sink + ".monitor", latencyMs, paused, error)) return true;
  monitor_.reset();
  return false;
}

void PulseServer::ResumeMonitor() {
  if (monitor_) monitor_->Resume();
}

bool PulseServer::WaitSuspended(const std::string& sink) {
  for (int i = 0; i < 100; ++i) {
    for (const std::string& line : [&] {
           std::vector<std::string> lines;
           std::string all = RunCommand({"pactl", "list", "short", "sinks"}, 5).output, line;
           for (char ch : all) {
             if (ch == '\n') {
               lines.push_back(line);
               line.clear();
             } else {
               line += ch;
             }
           }
           return lines;
         }()) {
      if (line.find("\t" + sink + "\t") != std::string::npos && line.find("SUSPENDED") != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

MonitorRecording PulseServer::StopMonitor() {
  if (!monitor_) return {};
  MonitorRecording r = monitor_->Finish();
  monitor_.reset();
  return r;
}

}  // namespace testutil
