#include "notify/smtp_session.h"

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace rtsp {
namespace {

TEST(SmtpSession, DotStuffing) {
  const struct { const char* in; const char* out; } cases[] = {
      {".start", "..start"},
      {"a\r\n.b\r\n..c", "a\r\n..b\r\n...c"},
      {"a.b\n.", "a.b\n.."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DotStuff(c.in), c.out) << c.in;
}

TEST(SmtpSession, AuthMethodFromEhloLines) {
  const struct {
    std::vector<std::string> extensions;
    SmtpAuthMethod method;
    const char* offered;
  } cases[] = {
      {{"SIZE 100", "AUTH LOGIN PLAIN"}, SmtpAuthMethod::Plain, "login plain"},
      {{"AUTH=LOGIN"}, SmtpAuthMethod::Login, "login"},
      {{"auth\tlogin"}, SmtpAuthMethod::Plain, ""},  // not an AUTH line: nothing offered
      {{"AUTH CRAM-MD5\tLOGIN"}, SmtpAuthMethod::Login, "cram-md5 login"},
      {{"8BITMIME"}, SmtpAuthMethod::Plain, ""},  // no AUTH line at all
      {{"AUTH CRAM-MD5 XOAUTH2"}, SmtpAuthMethod::None, "cram-md5 xoauth2"},
      {{"AUTH PLAINX"}, SmtpAuthMethod::None, "plainx"},
  };
  for (const auto& c : cases) {
    std::string offered;
    EXPECT_EQ(ChooseAuthMethod(c.extensions, offered), c.method) << c.extensions.back();
    EXPECT_EQ(offered, c.offered);
  }
}

TEST(SmtpSession, ServerTextStaysOnOneLogLine) {
  EXPECT_EQ(OneLineServerText("a\nb\r\nc\rd\x1B[2Je"), "a | b  | c d [2Je");
}

TEST(SmtpSession, TimeAllowances) {
  EXPECT_EQ(MessageSendTimeMs(1000000), 60000u);
  EXPECT_EQ(MessageSendTimeMs(10000000), 200000u);
  // Never less than five minutes for the reply after the data.
  EXPECT_EQ(EndOfDataReplyWaitMs(5), 300000u);
  EXPECT_EQ(EndOfDataReplyWaitMs(30), 300000u);
  EXPECT_EQ(EndOfDataReplyWaitMs(600), 600000u);
}

TEST(SmtpSession, BadAddressesFailBeforeAnyConnection) {
  // A port nobody listens on: an address error must come first.
  SmtpSettings settings;
  settings.host = "127.0.0.1";
  settings.port = static_cast<uint16_t>(testutil::FreeTcpPort());
  MailMessage good;
  good.fromAddress = "cam@example.com";
  good.recipients = {"a@example.com"};
  const struct { const char* name; MailMessage mail; const char* error; } cases[] = {
      {"sender", [&] { MailMessage m = good; m.fromAddress = "cam@ex\r\nample"; return m; }(),
       "Invalid sender address: cam@example"},
      {"none", [&] { MailMessage m = good; m.recipients.clear(); return m; }(), "No recipient"},
      {"recipient", [&] { MailMessage m = good; m.recipients.push_back("b@@example.com"); return m; }(),
       "Invalid recipient address: b@@example.com"},
  };
  for (const auto& c : cases) {
    std::string error;
    bool permanent = false;
    EXPECT_FALSE(SendMail(settings, c.mail, nullptr, error, nullptr, &permanent)) << c.name;
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(permanent);
  }
  // The same mail with good addresses reaches the connect (and fails there,
  // as something that may work later).
  std::string error;
  bool permanent = true;
  EXPECT_FALSE(SendMail(settings, good, nullptr, error, nullptr, &permanent));
  EXPECT_NE(error.find("code="), std::string::npos) << error;
  EXPECT_FALSE(permanent);
}

}  // namespace
}  // namespace rtsp
