#include "tests/support/smtp_peer.h"

#include "foundation/text.h"

namespace testutil {

namespace {

std::string Script(const std::string& name) {
  return std::string(TOLLVANE_SOURCE_DIR) + "/tests/integration/" + name;
}

}  // namespace

MailPki& MailPki::Get() {
  static MailPki m = [] {
    MailPki p;
    p.ok = p.pki.Create(p.error) &&
           p.pki.Make("localhost", "DNS:localhost,IP:127.0.0.1", TestPki::Kind::Good, p.good, p.error) &&
           p.pki.Make("other", "DNS:other.example", TestPki::Kind::Good, p.wrongHost, p.error);
    if (p.ok) p.pki.TrustInThisProcess();
    return p;
  }();
  return m;
}

bool ScriptPeer::Start(const std::string& script, std::vector<std::string> args) {
  port_ = static_cast<uint16_t>(FreeTcpPort());
  std::vector<std::string> argv = {SystemPython(), Script(script), "--port", std::to_string(port_)};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!peer_.Start(argv, dir_.File("server.log"))) return false;
  return peer_.WaitForLog("ready", 20000);
}

int ScriptPeer::Count(const std::string& text) const {
  const std::string log = Log();
  int n = 0;
  for (size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++n;
  return n;
}

bool StartSmtpServer(ScriptPeer& peer, const std::string& mode, std::vector<std::string> more) {
  const MailPki& pki = MailPki::Get();
  std::vector<std::string> args = {"--mode", mode, "--out", peer.dir().path(), "--cert", pki.good.cert,
                                   "--key", pki.good.key};
  args.insert(args.end(), more.begin(), more.end());
  return peer.Start("smtp_server.py", args);
}

bool ParseMail(const std::string& emlPath, ParsedMail& out, std::string& error) {
  CommandResult r = RunCommand({SystemPython(), Script("parse_mail.py"), emlPath}, 60);
  if (r.exitCode != 0) {
    error = r.output;
    return false;
  }
  out = ParsedMail();
  for (const std::string& line : rtsp::Split(r.output, '\n')) {
    std::vector<std::string> f = rtsp::Split(line, '\t');
    if (f.size() == 3 && f[0] == "header") {
      if (f[1] == "From") out.from = f[2];
      if (f[1] == "To") out.to = f[2];
      if (f[1] == "Subject") out.subject = f[2];
      if (f[1] == "Date") out.date = f[2];
      if (f[1] == "Message-ID") out.messageId = f[2];
    } else if (f.size() == 2 && f[0] == "body") {
      std::vector<uint8_t> bytes;
      rtsp::Base64Decode(f[1], bytes);
      out.body.assign(bytes.begin(), bytes.end());
    } else if (f.size() == 4 && f[0] == "attachment") {
      ParsedMail::Attachment a{f[1], f[2], {}};
      rtsp::Base64Decode(f[3], a.data);
      out.attachments.push_back(std::move(a));
    } else if (f.size() == 2 && f[0] == "defects") {
      out.defects = std::stoi(f[1]);
    }
  }
  return true;
}

}  // namespace testutil
