// Challenges from a camera and an account from the user, all arbitrary: the
// Authorization line that comes out never holds CR, LF or NUL, so it cannot
// add a header line. Input: user LF password LF challenge lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/rtsp_auth.h"
#include "engine/rtsp_connection.h"
#include "foundation/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = rtsp::Split(text, '\n');
  rtsp::RtspConnection connection;
  connection.user = lines[0];
  connection.password = lines.size() > 1 ? lines[1] : "";
  rtsp::RtspResponse reply;
  reply.status = 401;
  for (size_t i = 2; i < lines.size(); ++i) {
    (void)rtsp::ParseAuthParams(lines[i]);
    reply.headers.emplace_back("WWW-Authenticate", lines[i]);
  }
  if (!connection.ParseChallenge(reply)) return 0;
  for (int i = 0; i < 2; ++i) {
    const std::string line = connection.BuildAuthorization("DESCRIBE", "rtsp://127.0.0.1/live");
    for (char c : line) {
      if (c == '\r' || c == '\n' || c == '\0') __builtin_trap();
    }
  }
  return 0;
}
