#include "tests/support/pulse_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/audio_analysis.h"

namespace testutil {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

PulseServer::PulseServer() {
  chmod(dir_.path().c_str(), 0700);
  for (const char* name : {"XDG_RUNTIME_DIR", "PULSE_SERVER"}) {
    const char* value = getenv(name);
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + dir_.path() + "/pulse/native").c_str(), 1);
}

PulseServer::~PulseServer() {
  recorder_.Stop();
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
  const std::string command = "HOME='" + dir_.path() + "' exec pulseaudio --daemonize=no -n --use-pid-file=no "
                              "--load='module-null-sink sink_name=testsink' "
                              "--load='module-native-protocol-unix auth-anonymous=1' --exit-idle-time=-1";
  if (!server_.Start({"sh", "-c", command}, dir_.File("server.log"))) return false;
  const std::string socket = dir_.path() + "/pulse/native";
  for (int i = 0; i < 200; ++i) {
    if (Exists(socket) && RunCommand({"pactl", "list", "short", "sinks"}, 5).output.find("testsink") !=
                              std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  log = server_.Log();
  return false;
}

void PulseServer::Stop() { server_.Stop(); }

bool PulseServer::StartRecording() {
  if (!recorder_.Start({"sh", "-c",
                        "exec parec -d testsink.monitor --latency-msec=20 --raw --format=s16le --rate=44100 "
                        "--channels=2 > '" + dir_.File("record.raw") + "'"})) {
    return false;
  }
  // Recording once the server lists the recorder's stream.
  for (int i = 0; i < 100; ++i) {
    if (!RunCommand({"pactl", "list", "short", "source-outputs"}, 5).output.empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<int16_t> PulseServer::StopRecording() {
  // The recorder writes what it got in large pieces: let it catch up.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  recorder_.Stop();
  return ReadS16le(dir_.File("record.raw"));
}

}  // namespace testutil
