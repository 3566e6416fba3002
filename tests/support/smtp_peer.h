// Mail test peers on 127.0.0.1: the aiosmtpd server (smtp_server.py), the
// scripted raw server (smtp_raw_server.py), the certificates they use, and
// stored mails read back through Python's email package (parse_mail.py).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_pki.h"

namespace testutil {

// One test CA and the server certificates of the mail tests, made once per
// test program; the CA is trusted through SSL_CERT_FILE in this process.
struct MailPki {
  static MailPki& Get();
  bool ok = false;
  std::string error;
  TestPki pki;
  TestPki::ServerCert good;       // localhost and 127.0.0.1
  TestPki::ServerCert wrongHost;  // other.example only
};

// A Python test server; its arguments follow the script name.
class ScriptPeer {
 public:
  bool Start(const std::string& script, std::vector<std::string> args);
  uint16_t port() const { return port_; }
  std::string Log() const { return peer_.Log(); }
  bool WaitForLog(const std::string& text, int timeoutMs) const { return peer_.WaitForLog(text, timeoutMs); }
  // How often text occurs in the log.
  int Count(const std::string& text) const;
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  Peer peer_;
  uint16_t port_ = 0;
};

// aiosmtpd: --mode tls|starttls|plain, --auth none|plain|login|both, ...
// Stored mails are <dir>/<n>.eml.
bool StartSmtpServer(ScriptPeer& peer, const std::string& mode, std::vector<std::string> more = {});

struct ParsedMail {
  struct Attachment {
    std::string name;
    std::string type;
    std::vector<uint8_t> data;
  };
  std::string from, to, subject, date, messageId;
  std::string body;
  std::vector<Attachment> attachments;
  int defects = -1;
};
bool ParseMail(const std::string& emlPath, ParsedMail& out, std::string& error);

}  // namespace testutil
