// A real camera for end-to-end tests: one of the gst-rtsp-server scripts in
// tests/integration run as a background process on 127.0.0.1, with the
// faults a real camera brings (killed, frozen, restarted on its port).
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testutil {

class GstCamera {
 public:
  // script: a file name in tests/integration ("rtsp_camera.py", ...) or a
  // path from the source root ("bench/x.py");
  // options: its arguments; path: the stream's path on the server.
  GstCamera(std::string script, std::vector<std::string> options, std::string path = "/live");
  ~GstCamera();

  // Starts the script and waits for its "ready rtsp://..." line. port 0 lets
  // the server choose.
  bool Start(int port = 0);
  // Starts it again on the port it had (after Kill).
  bool Restart() { return Start(port_); }
  void Kill();    // SIGKILL: the camera vanishes mid-stream
  void Freeze();  // SIGSTOP: connections stay open, nothing is sent
  void Thaw();    // SIGCONT
  bool Running() const { return peer_.Running(); }

  int port() const { return port_; }
  // The URL it printed, with account ("user:pass") put in when not empty.
  std::string Url(const std::string& account = "") const;
  std::string Log() const { return peer_.Log(); }

 private:
  std::string script_;
  std::vector<std::string> options_;
  TempDir dir_;
  Peer peer_;
  int port_ = 0;
  std::string path_;
  std::string url_;  // rtsp://127.0.0.1:port + path
  int starts_ = 0;
};

}  // namespace testutil
