// What the SMTP session needs from the mail settings.
#pragma once

#include <cstdint>
#include <string>

namespace rtsp {

struct SmtpSettings {
  std::string host;
  uint16_t port = 465;
  int32_t security = 0;  // 0 TLS from the first byte, 1 STARTTLS
  std::string user;
  std::string password;
  int32_t timeoutSec = 30;

  bool operator==(const SmtpSettings&) const = default;
};

}  // namespace rtsp
