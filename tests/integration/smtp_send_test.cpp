// SendMail against real servers on 127.0.0.1: aiosmtpd (implicit TLS,
// STARTTLS, AUTH PLAIN and LOGIN) and a scripted server for the replies a
// real server will not give. Delivered mails are read back with Python's
// email package.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "foundation/crypto.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "notify/event_mail_text.h"
#include "notify/smtp_session.h"
#include "tests/support/smtp_peer.h"

namespace {

using testutil::MailPki;
using testutil::ScriptPeer;

constexpr char kUser[] = "camera-user";
constexpr char kPassword[] = "s3cret-P@ss";

struct Transcript {
  std::vector<std::string> lines;
  rtsp::LogCallback callback() {
    return [this](rtsp::LogLevel level, const std::string& line) {
      EXPECT_EQ(level, rtsp::LogLevel::Debug);
      lines.push_back(line);
    };
  }
  bool Has(const std::string& text) const {
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // No secret in any form, and no line that could pass for two.
  void ExpectClean() const {
    const std::string plain = std::string(1, '\0') + kUser + '\0' + kPassword;
    for (const std::string& secret :
         {std::string(kPassword), rtsp::Base64Encode(kPassword, strlen(kPassword)),
          rtsp::Base64Encode(plain.data(), plain.size()), rtsp::Base64Encode(kUser, strlen(kUser))}) {
      EXPECT_FALSE(Has(secret)) << secret;
    }
    for (const std::string& l : lines) {
      EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos) << l;
    }
  }
};

rtsp::SmtpSettings Settings(uint16_t port, int security, const std::string& user = "") {
  rtsp::SmtpSettings s;
  s.host = "localhost";
  s.port = port;
  s.security = security;
  s.user = user;
  s.password = user.empty() ? "" : kPassword;
  s.timeoutSec = 10;
  return s;
}

std::vector<uint8_t> FakeJpeg(size_t size) {
  std::vector<uint8_t> data = rtsp::RandomBytes(size);
  data[0] = 0xFF, data[1] = 0xD8, data[2] = 0xFF;
  data[size - 2] = 0xFF, data[size - 1] = 0xD9;
  return data;
}

rtsp::MailMessage EventMail() {
  rtsp::MailMessage m;
  m.fromName = "\xE7\x8E\x84\xE9\x96\xA2\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9";  // non-ASCII name
  m.fromAddress = "camera@example.com";
  m.recipients = {"owner@example.com", "second@example.org"};
  m.subject = "[Tollvane] \xE4\xBA\xBA\xE7\x89\xA9\xE3\x82\x92\xE6\xA4\x9C\xE7\x9F\xA5 "
              "Front door 2024-05-01 12:00:00 \xF0\x9F\x93\xB7 with a long tail of words";
  m.body = "Event: person\r\n.leading dot line\n\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\rend";
  m.attachments.push_back({"front_0001.jpg", "image/jpeg", FakeJpeg(200000)});
  m.attachments.push_back({"front_0002.jpg", "image/jpeg", FakeJpeg(150001)});
  m.attachments.push_back({"\xE7\x8E\x84\xE9\x96\xA2_0003.jpg", "image/jpeg", FakeJpeg(99999)});
  return m;
}

class SmtpSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::HaveProgram("openssl")) GTEST_SKIP() << "openssl is needed";
    ASSERT_TRUE(MailPki::Get().ok) << MailPki::Get().error;
  }
};

TEST_F(SmtpSendTest, DeliversOverImplicitTlsAndStartTls) {
  const struct {
    const char* mode;
    int security;
    const char* auth;
    std::vector<std::string> clientLines;
    const char* serverAuth;
    int ehlos;
  } cases[] = {
      // Both offered: PLAIN wins.
      {"tls", 0, "both", {"SMTP C: AUTH PLAIN (credentials)"}, "AUTH PLAIN user=camera-user ok=True", 1},
      // STARTTLS: EHLO again over TLS; only LOGIN offered there.
      {"starttls", 1, "login", {"SMTP C: AUTH LOGIN", "SMTP C: (user name)", "SMTP C: (password)"},
       "AUTH LOGIN user=camera-user ok=True", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ScriptPeer server;
    ASSERT_TRUE(testutil::StartSmtpServer(server, c.mode,
                                          {"--auth", c.auth, "--user", kUser, "--password", kPassword}));
    const rtsp::MailMessage mail = EventMail();
    Transcript t;
    std::string error;
    bool permanent = true;
    ASSERT_TRUE(rtsp::SendMail(Settings(server.port(), c.security, kUser), mail, nullptr, error,
                               t.callback(), &permanent))
        << error << "\n" << server.Log();
    EXPECT_FALSE(permanent);
    ASSERT_TRUE(server.WaitForLog("MESSAGE ", 5000));
    EXPECT_TRUE(server.WaitForLog(c.serverAuth, 1000)) << server.Log();
    EXPECT_EQ(server.Count("EHLO "), c.ehlos);
    if (c.ehlos == 2) {
      EXPECT_EQ(server.Count("tls=True"), 1);
      EXPECT_TRUE(t.Has("TLS handshake done"));
    }
    for (const std::string& line : c.clientLines) EXPECT_TRUE(t.Has(line)) << line;
    EXPECT_TRUE(t.Has("SMTP C: QUIT"));
    t.ExpectClean();

    const std::string envelope = testutil::ReadFile(server.dir().File("1.json"));
    EXPECT_NE(envelope.find("\"from\": \"camera@example.com\""), std::string::npos) << envelope;
    EXPECT_NE(envelope.find("\"owner@example.com\", \"second@example.org\""), std::string::npos);

    testutil::ParsedMail parsed;
    ASSERT_TRUE(testutil::ParseMail(server.dir().File("1.eml"), parsed, error)) << error;
    EXPECT_EQ(parsed.defects, 0);
    EXPECT_EQ(parsed.from, mail.fromName + " <camera@example.com>");
    EXPECT_EQ(parsed.to, "owner@example.com, second@example.org");
    EXPECT_EQ(parsed.subject, mail.subject);
    EXPECT_FALSE(parsed.date.empty());
    EXPECT_NE(parsed.messageId.find("@example.com>"), std::string::npos);
    // Every line end became CRLF.
    EXPECT_EQ(parsed.body, "Event: person\r\n.leading dot line\r\n\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\nend");
    ASSERT_EQ(parsed.attachments.size(), mail.attachments.size());
    for (size_t i = 0; i < mail.attachments.size(); ++i) {
      EXPECT_EQ(parsed.attachments[i].name, mail.attachments[i].fileName);
      EXPECT_EQ(parsed.attachments[i].type, "image/jpeg");
      EXPECT_TRUE(parsed.attachments[i].data == mail.attachments[i].data) << "attachment " << i;
    }
  }
}

TEST_F(SmtpSendTest, PlainTextOnlyWithoutAnAccount) {
  ScriptPeer server;
  ASSERT_TRUE(testutil::StartSmtpServer(server, "plain"));
  rtsp::MailMessage mail = EventMail();
  mail.attachments.clear();
  {
    // No user name: sent without AUTH, also without TLS.
    Transcript t;
    std::string error;
    ASSERT_TRUE(rtsp::SendMail(Settings(server.port(), 2), mail, nullptr, error, t.callback())) << error;
    EXPECT_FALSE(t.Has("AUTH"));
  }
  {
    // A password never travels in plain text.
    Transcript t;
    std::string error;
    bool permanent = false;
    EXPECT_FALSE(rtsp::SendMail(Settings(server.port(), 2, kUser), mail, nullptr, error, t.callback(),
                                &permanent));
    EXPECT_EQ(error, "Refusing to send the password without TLS");
    EXPECT_TRUE(permanent);
    EXPECT_FALSE(t.Has("AUTH"));
    t.ExpectClean();
  }
}

// aiosmtpd refuses a line over 998 characters with a final 500: however long
// a camera's name, its mail arrives and reads back exactly.
TEST_F(SmtpSendTest, CameraNamesOfAnyLengthAreDelivered) {
  ScriptPeer server;
  ASSERT_TRUE(testutil::StartSmtpServer(server, "plain"));
  const std::string japanese = "\xE7\x8E\x84\xE9\x96\xA2\xE3\x82\xAB";  // 3 characters
  auto repeat = [](const std::string& piece, size_t characters, size_t pieceCharacters) {
    std::string out;
    for (size_t i = 0; i < characters / pieceCharacters; ++i) out += piece;
    return out;
  };
  std::string words;
  while (words.size() < 4095) words += words.empty() ? "Gate" : " Gate";
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"ASCII, 940", std::string(940, 'c')},
      {"ASCII, 4095", std::string(4095, 'c')},
      {"ASCII words, 4095", words.substr(0, 4095)},
      {"Japanese, 940", repeat(japanese, 939, 3) + "x"},
      {"Japanese, 4095", repeat(japanese, 4095, 3)},
  };
  rtsp::PendingNotification event;
  event.event.kind = rtsp::EventKind::Motion;
  event.eventTimeUs = rtsp::NowUs();
  int delivered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rtsp::MailMessage mail;
    mail.fromName = c.name;
    mail.fromAddress = "camera@example.com";
    mail.recipients = {"owner@example.com"};
    mail.subject = rtsp::EventMailSubject(c.name, event);
    mail.body = "Event on " + c.name;
    for (size_t n = 1; n <= 2; ++n) {
      mail.attachments.push_back({rtsp::EventAttachmentName(c.name, event.eventTimeUs, n), "image/jpeg",
                                  FakeJpeg(1000)});
    }
    std::string error;
    bool permanent = false;
    ASSERT_TRUE(rtsp::SendMail(Settings(server.port(), 2), mail, nullptr, error, nullptr, &permanent))
        << error;
    ++delivered;
    const std::string eml = server.dir().File(std::to_string(delivered) + ".eml");
    ASSERT_TRUE(server.WaitForLog("MESSAGE " + eml, 5000));
    testutil::ParsedMail parsed;
    ASSERT_TRUE(testutil::ParseMail(eml, parsed, error)) << error;
    EXPECT_EQ(parsed.defects, 0);
    EXPECT_EQ(parsed.subject, mail.subject);
    // Python's address parser puts a space between adjacent encoded words of
    // a display name (RFC 2047 6.2 says to drop it): compared without spaces.
    auto withoutSpaces = [](std::string text) {
      text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
      return text;
    };
    EXPECT_EQ(withoutSpaces(parsed.from), withoutSpaces(c.name + "<camera@example.com>"));
    EXPECT_EQ(parsed.body, mail.body);
    ASSERT_EQ(parsed.attachments.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(parsed.attachments[i].name, rtsp::SanitizeAttachmentName(mail.attachments[i].fileName));
      EXPECT_TRUE(parsed.attachments[i].data == mail.attachments[i].data);
    }
  }
}

TEST_F(SmtpSendTest, WrongPasswordIsAPermanentRefusal) {
  ScriptPeer server;
  ASSERT_TRUE(testutil::StartSmtpServer(server, "tls",
                                        {"--auth", "plain", "--user", kUser, "--password", "other"}));
  Transcript t;
  std::string error;
  bool permanent = false;
  EXPECT_FALSE(rtsp::SendMail(Settings(server.port(), 0, kUser), EventMail(), nullptr, error,
                              t.callback(), &permanent));
  EXPECT_EQ(error.rfind("AUTH PLAIN (credentials) -> 535 ", 0), 0u) << error;
  EXPECT_TRUE(permanent);
  t.ExpectClean();
}

TEST_F(SmtpSendTest, CertificateForAnotherHostIsRefusedInBothModes) {
  for (const auto& [mode, security] : {std::pair{"tls", 0}, std::pair{"starttls", 1}}) {
    SCOPED_TRACE(mode);
    ScriptPeer server;
    const auto& bad = MailPki::Get().wrongHost;
    ASSERT_TRUE(testutil::StartSmtpServer(server, mode, {"--cert", bad.cert, "--key", bad.key,
                                                         "--auth", "plain", "--user", kUser,
                                                         "--password", kPassword}));
    Transcript t;
    std::string error;
    bool permanent = true;
    EXPECT_FALSE(rtsp::SendMail(Settings(server.port(), security, kUser), EventMail(), nullptr, error,
                                t.callback(), &permanent));
    EXPECT_EQ(error.rfind("TLS handshake failed: certificate verify failed: hostname mismatch", 0), 0u)
        << error;
    EXPECT_FALSE(permanent);  // the server's certificate may be fixed: tried again later
    EXPECT_EQ(server.Count("AUTH "), 0);
  }
}

class RawServerTest : public SmtpSendTest {
 protected:
  bool Start(const std::string& scenario, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--scenario", scenario, "--cert", MailPki::Get().good.cert,
                                     "--key", MailPki::Get().good.key};
    args.insert(args.end(), more.begin(), more.end());
    return server_.Start("smtp_raw_server.py", args);
  }
  bool Send(int security, std::string& error, bool* permanent = nullptr, int timeoutSec = 10,
            const std::atomic<bool>* cancel = nullptr) {
    rtsp::SmtpSettings s = Settings(server_.port(), security, kUser);
    s.timeoutSec = timeoutSec;
    rtsp::MailMessage mail = EventMail();
    mail.recipients = {"a@example.com", "b@example.com"};
    mail.attachments.resize(1);
    return rtsp::SendMail(s, mail, cancel, error, transcript_.callback(), permanent);
  }
  ScriptPeer server_;
  Transcript transcript_;
};

TEST_F(RawServerTest, StartTlsNotOfferedIsAnErrorNeverPlainText) {
  ASSERT_TRUE(Start("no-starttls"));
  std::string error;
  EXPECT_FALSE(Send(1, error));
  EXPECT_EQ(error, "The SMTP server does not offer STARTTLS");
  const std::string log = server_.Log();
  EXPECT_EQ(log.find("C: AUTH"), std::string::npos) << log;
  EXPECT_EQ(log.find("C: MAIL"), std::string::npos) << log;
}

TEST_F(RawServerTest, BytesBeforeTheHandshakeAreDiscarded) {
  ASSERT_TRUE(Start("inject"));
  std::string error;
  ASSERT_TRUE(Send(1, error)) << error << "\n" << server_.Log();
  EXPECT_TRUE(transcript_.Has("discarded"));
  EXPECT_EQ(server_.Count("C: EHLO"), 2);
  EXPECT_FALSE(transcript_.Has("NONE-OF-THESE"));
}

TEST_F(RawServerTest, MultiLineAndLfOnlyRepliesWithControlCharacters) {
  ASSERT_TRUE(Start("lf-multiline"));
  std::string error;
  ASSERT_TRUE(Send(1, error)) << error << "\n" << server_.Log();
  // Three greeting lines joined; the bare CR cannot start a log line.
  EXPECT_TRUE(transcript_.Has("SMTP S: 220 first greeting line | second line with a bare CR | ready"));
  EXPECT_TRUE(transcript_.Has("SMTP S: 250 queued | as | 12345"));
  transcript_.ExpectClean();
}

TEST_F(RawServerTest, RefusedSecondRecipientEndsTheDelivery) {
  ASSERT_TRUE(Start("rcpt-550"));
  std::string error;
  bool permanent = false;
  EXPECT_FALSE(Send(1, error, &permanent));
  EXPECT_EQ(error, "RCPT TO:<b@example.com> -> 550 5.1.1 mailbox unavailable");
  EXPECT_TRUE(permanent);
  // Nothing after the refusal: no DATA, no QUIT.
  ASSERT_TRUE(server_.WaitForLog("connection ended", 5000));
  EXPECT_EQ(server_.Count("C: DATA"), 0);
  EXPECT_EQ(server_.Count("C: QUIT"), 0);
}

TEST_F(RawServerTest, SlowReplyAfterTheDataIsAwaited) {
  // The step time-out is 5 s; the server takes 6 s to accept the message.
  ASSERT_TRUE(Start("slow-data", {"--delay", "6"}));
  std::string error;
  ASSERT_TRUE(Send(1, error, nullptr, 5)) << error;
  EXPECT_EQ(server_.Count("MESSAGE "), 1);
}

TEST_F(RawServerTest, CancelEndsAWaitingDelivery) {
  ASSERT_TRUE(Start("slow-data", {"--delay", "30"}));
  std::atomic<bool> cancel{false};
  std::thread stopper([&] {
    server_.WaitForLog("MESSAGE ", 10000);
    cancel = true;
  });
  std::string error;
  bool permanent = true;
  const uint64_t start = rtsp::TickMs();
  EXPECT_FALSE(Send(1, error, &permanent, 5, &cancel));
  stopper.join();
  EXPECT_EQ(error, "Cancelled");
  EXPECT_FALSE(permanent);
  EXPECT_LT(rtsp::TickMs() - start, 15000u);
}

}  // namespace
