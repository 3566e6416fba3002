#include "tests/support/gst_camera.h"

#include <signal.h>

#include <regex>
#include <utility>

namespace testutil {

GstCamera::GstCamera(std::string script, std::vector<std::string> options, std::string path)
    : script_(std::move(script)), options_(std::move(options)), path_(std::move(path)) {}

GstCamera::~GstCamera() { Kill(); }

bool GstCamera::Start(int port) {
  // A bare name is a script of tests/integration; a path is from the source root.
  const std::string script = std::string(TOLLVANE_SOURCE_DIR) +
                             (script_.find('/') == std::string::npos ? "/tests/integration/" : "/") +
                             script_;
  std::vector<std::string> argv = {SystemPython(), script, "--port", std::to_string(port)};
  argv.insert(argv.end(), options_.begin(), options_.end());
  const std::string log = dir_.File("camera" + std::to_string(++starts_) + ".log");
  if (!peer_.Start(argv, log)) return false;
  if (!peer_.WaitForLog("ready rtsp://", 30000)) return false;
  std::smatch m;
  const std::string text = peer_.Log();
  if (!std::regex_search(text, m, std::regex("ready (rtsp://[0-9.]+:([0-9]+))"))) {
    return false;
  }
  url_ = m[1].str() + path_;
  port_ = std::stoi(m[2]);
  return true;
}

void GstCamera::Kill() { peer_.Stop(SIGKILL); }

void GstCamera::Freeze() {
  if (peer_.pid() > 0) kill(-peer_.pid(), SIGSTOP);
}

void GstCamera::Thaw() {
  if (peer_.pid() > 0) kill(-peer_.pid(), SIGCONT);
}

std::string GstCamera::Url(const std::string& account) const {
  if (account.empty()) return url_;
  return "rtsp://" + account + "@" + url_.substr(7);
}

}  // namespace testutil
