#include "notify/smtp_session.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <initializer_list>

#include "foundation/mail_address.h"
#include "foundation/message_texts.h"
#include "foundation/tcp.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "notify/tls_client.h"

namespace rtsp {

namespace {

constexpr size_t kMaxReplyLine = 65536;
constexpr size_t kMaxReplyText = 1048576;  // many lines of one reply together
constexpr uint64_t kMinMessageSendMs = 60000;
constexpr uint64_t kMinEndOfDataWaitMs = 300000;

void Wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

class SmtpSession {
 public:
  SmtpSession(const SmtpSettings& settings, const std::atomic<bool>* cancel, const LogCallback& log)
      : settings_(settings), cancel_(cancel), log_(log) {
    if (log_) tls_.SetLogger([this](const std::string& text) { Log("TLS " + text); });
  }
  ~SmtpSession() {
    tls_.Close();
    CloseSocketSafe(socket_);
    Wipe(settings_.password);
  }
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  // The code of the reply that ended the session with an error, 0 for none.
  int refusalCode() const { return refusalCode_; }
  bool configurationError() const { return configurationError_; }

  bool Connect(std::string& error) {
    socket_ = TcpConnect(settings_.host, settings_.port, Deadline(), cancel_, error);
    if (socket_ == kInvalidSocket) return false;
    if (settings_.security == 0) {
      if (!tls_.Start(socket_, settings_.host, Deadline(), cancel_, error)) return false;
      tlsActive_ = true;
    }
    int code = 0;
    std::string text;
    if (!ReadReply(code, text, Deadline(), error)) return false;
    LogReply(code, text);
    if (code != 220) {
      refusalCode_ = code;
      error = FormatStringUtf8(61107, code, OneLineServerText(text).c_str());
      return false;
    }
    if (!Hello(error)) return false;
    if (settings_.security != 1) return true;

    bool offered = std::any_of(extensions_.begin(), extensions_.end(), [](const std::string& e) {
      return EqualsNoCase(Trim(e), "STARTTLS");
    });
    // Never fall back to plain text: that is what a downgrade attack wants.
    if (!offered) {
      error = FormatStringUtf8(61108);
      return false;
    }
    if (!Command("STARTTLS", {220}, error)) return false;
    // Anything the server sent before the handshake is unprotected and may
    // have been injected on the way (RFC 3207 section 6).
    if (!received_.empty()) {
      Log(StrPrintf("discarded %zu bytes received before the TLS handshake", received_.size()));
      received_.clear();
    }
    if (!tls_.Start(socket_, settings_.host, Deadline(), cancel_, error)) return false;
    tlsActive_ = true;
    // What the server offers counts only when said over TLS.
    return Hello(error);
  }

  bool Authenticate(std::string& error) {
    if (settings_.user.empty()) return true;
    if (!tlsActive_) {
      configurationError_ = true;
      error = FormatStringUtf8(61109);
      return false;
    }
    std::string offered;
    switch (ChooseAuthMethod(extensions_, offered)) {
      case SmtpAuthMethod::Plain: {
        std::string credentials;
        // One allocation, so no stray copy is left behind in freed memory.
        credentials.reserve(settings_.user.size() + settings_.password.size() + 2);
        credentials.push_back('\0');
        credentials += settings_.user;
        credentials.push_back('\0');
        credentials += settings_.password;
        std::string line = "AUTH PLAIN " + Base64Encode(credentials.data(), credentials.size());
        Wipe(credentials);
        bool ok = Command(line, {235}, error, "AUTH PLAIN (credentials)", true);
        Wipe(line);
        return ok;
      }
      case SmtpAuthMethod::Login: {
        if (!Command("AUTH LOGIN", {334}, error)) return false;
        std::string user = Base64Encode(settings_.user.data(), settings_.user.size());
        bool ok = Command(user, {334}, error, "(user name)", true);
        Wipe(user);
        if (!ok) return false;
        std::string password = Base64Encode(settings_.password.data(), settings_.password.size());
        ok = Command(password, {235}, error, "(password)", true);
        Wipe(password);
        return ok;
      }
      case SmtpAuthMethod::None:
        break;
    }
    configurationError_ = true;
    error = FormatStringUtf8(61110, offered.c_str());
    return false;
  }

  bool Command(const std::string& line, std::initializer_list<int> accepted, std::string& error,
               const char* label = nullptr, bool secret = false) {
    const std::string shown = label ? label : line;
    Log("C: " + shown);
    std::string wire = line + "\r\n";
    bool sent = SendRaw(wire.data(), wire.size(), Deadline(), error);
    if (secret) Wipe(wire);
    if (!sent) return false;
    return ExpectReply(accepted, shown, Deadline(), error);
  }

  bool SendData(const std::string& message, std::string& error) {
    if (!Command("DATA", {354}, error)) return false;
    std::string text = DotStuff(message);
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
    text += ".\r\n";
    Log(StrPrintf("C: (message, %zu bytes)", text.size()));
    if (!SendRaw(text.data(), text.size(), TickMs() + MessageSendTimeMs(text.size()), error)) {
      return false;
    }
    return ExpectReply({250}, "DATA", TickMs() + EndOfDataReplyWaitMs(settings_.timeoutSec), error);
  }

  void Quit() {
    std::string ignored;
    Command("QUIT", {221}, ignored);
  }

 private:
  uint64_t StepMs() const {
    return static_cast<uint64_t>(std::max<int32_t>(5, settings_.timeoutSec)) * 1000;
  }
  uint64_t Deadline() const { return TickMs() + StepMs(); }

  void Log(const std::string& text) const {
    if (log_) log_(LogLevel::Debug, "SMTP " + text);
  }
  void LogReply(int code, const std::string& text) const {
    Log(StrPrintf("S: %d %s", code, OneLineServerText(text).c_str()));
  }

  bool SendRaw(const char* data, size_t length, uint64_t deadline, std::string& error) {
    if (tlsActive_) return tls_.Send(data, length, deadline, cancel_, error);
    return TcpSendAll(socket_, data, length, deadline, cancel_, error);
  }

  bool Hello(std::string& error) {
    Log("C: EHLO");
    const std::string wire = "EHLO [127.0.0.1]\r\n";
    if (!SendRaw(wire.data(), wire.size(), Deadline(), error)) return false;
    int code = 0;
    std::string text;
    if (!ReadReply(code, text, Deadline(), error)) return false;
    LogReply(code, text);
    if (code != 250) {
      refusalCode_ = code;
      error = FormatStringUtf8(61215, "EHLO", code, OneLineServerText(text).c_str());
      return false;
    }
    extensions_ = Split(text, '\n');
    if (!extensions_.empty()) extensions_.erase(extensions_.begin());
    return true;
  }

  bool ExpectReply(std::initializer_list<int> accepted, const std::string& label, uint64_t deadline,
                   std::string& error) {
    int code = 0;
    std::string text;
    if (!ReadReply(code, text, deadline, error)) return false;
    LogReply(code, text);
    if (std::find(accepted.begin(), accepted.end(), code) != accepted.end()) return true;
    refusalCode_ = code;
    error = FormatStringUtf8(61215, label.c_str(), code, OneLineServerText(text).c_str());
    return false;
  }

  // One reply, possibly of several lines. Lines end in CRLF; a bare LF is
  // taken as a line end too, since some servers send one.
  bool ReadReply(int& code, std::string& text, uint64_t deadline, std::string& error) {
    code = 0;
    text.clear();
    for (;;) {
      size_t lf = received_.find('\n');
      if (lf != std::string::npos) {
        std::string line = received_.substr(0, lf);
        received_.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool digits = line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) {
                        return c >= '0' && c <= '9';
                      });
        if (!digits) {
          error = FormatStringUtf8(61112, OneLineServerText(line.substr(0, 120)).c_str());
          return false;
        }
        code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        if (!text.empty()) text += '\n';
        if (line.size() > 4) text += line.substr(4);
        if (text.size() > kMaxReplyText) {
          error = FormatStringUtf8(61216);
          return false;
        }
        if (line.size() == 3 || line[3] != '-') return true;
        continue;
      }
      if (received_.size() > kMaxReplyLine) {
        error = FormatStringUtf8(61216);
        return false;
      }
      char buffer[4096];
      int n = tlsActive_ ? tls_.Receive(buffer, sizeof(buffer), deadline, cancel_, error)
                         : TcpRecv(socket_, buffer, sizeof(buffer), deadline, cancel_, error);
      if (n < 0) return false;
      if (n == 0) {
        error = FormatStringUtf8(61111);
        return false;
      }
      received_.append(buffer, static_cast<size_t>(n));
    }
  }

  SmtpSettings settings_;
  const std::atomic<bool>* cancel_;
  LogCallback log_;
  Socket socket_ = kInvalidSocket;
  TlsClient tls_;
  bool tlsActive_ = false;
  std::string received_;
  std::vector<std::string> extensions_;
  int refusalCode_ = 0;
  bool configurationError_ = false;
};

}  // namespace

std::string DotStuff(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' && (i == 0 || text[i - 1] == '\n')) out.push_back('.');
    out.push_back(text[i]);
  }
  return out;
}

SmtpAuthMethod ChooseAuthMethod(const std::vector<std::string>& extensions, std::string& offered) {
  std::string list = " ";
  for (const std::string& e : extensions) {
    if (StartsWithNoCase(e, "AUTH ") || StartsWithNoCase(e, "AUTH=")) {
      list += ToLowerAscii(Trim(e.substr(5))) + " ";
    }
  }
  // Tabs between method names count as spaces.
  std::replace(list.begin(), list.end(), '\t', ' ');
  offered = Trim(list);
  const bool plain = list.find(" plain ") != std::string::npos;
  const bool login = list.find(" login ") != std::string::npos;
  if (plain || (!login && offered.empty())) return SmtpAuthMethod::Plain;
  if (login) return SmtpAuthMethod::Login;
  return SmtpAuthMethod::None;
}

std::string OneLineServerText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += " | ";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

uint64_t EndOfDataReplyWaitMs(int32_t timeoutSec) {
  uint64_t step = static_cast<uint64_t>(std::max<int32_t>(5, timeoutSec)) * 1000;
  return std::max(kMinEndOfDataWaitMs, step);
}

uint64_t MessageSendTimeMs(size_t length) {
  return std::max<uint64_t>(kMinMessageSendMs, length / 50);
}

bool SendMail(const SmtpSettings& settings, const MailMessage& message,
              const std::atomic<bool>* cancel, std::string& error, const LogCallback& log,
              bool* permanent) {
  if (permanent) *permanent = false;
  auto refuse = [&](std::string text) {
    error = std::move(text);
    if (permanent) *permanent = true;
    return false;
  };
  if (!IsValidMailAddress(message.fromAddress)) {
    return refuse(FormatStringUtf8(61113, StripCrLf(message.fromAddress).c_str()));
  }
  if (message.recipients.empty()) return refuse(FormatStringUtf8(61114));
  for (const std::string& r : message.recipients) {
    if (!IsValidMailAddress(r)) return refuse(FormatStringUtf8(61115, StripCrLf(r).c_str()));
  }

  SmtpSession session(settings, cancel, log);
  auto fail = [&] {
    // 5xx is the server's final word; settings it can never accept stay
    // wrong until the user changes them.
    if (permanent) {
      *permanent = (session.refusalCode() >= 500 && session.refusalCode() <= 599) ||
                   session.configurationError();
    }
    return false;
  };
  if (!session.Connect(error) || !session.Authenticate(error)) return fail();
  if (!session.Command("MAIL FROM:<" + message.fromAddress + ">", {250}, error)) return fail();
  for (const std::string& r : message.recipients) {
    if (!session.Command("RCPT TO:<" + r + ">", {250, 251}, error)) return fail();
  }
  std::string boundary, messageId = message.messageId;
  const int64_t dateUs = message.dateUs != 0 ? message.dateUs : NowUs();
  if (!session.SendData(BuildMimeMessage(message, dateUs, boundary, messageId), error)) {
    return fail();
  }
  session.Quit();
  error.clear();
  return true;
}

}  // namespace rtsp
