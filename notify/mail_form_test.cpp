#include "notify/mail_form.h"

#include <gtest/gtest.h>

#include "foundation/message_texts.h"
#include "notify/mail_error_hint.h"

namespace rtsp {
namespace {

MailSettings Saved() {
  MailSettings s;
  s.enabled = true;
  s.smtpHost = "smtp.example.org";
  s.smtpPort = 465;
  s.user = "cam@example.org";
  s.password = "old-secret";
  s.to = "owner@example.org";
  return s;
}

struct Outcome {
  bool ok;
  MailSettings settings;
  std::string message;
  int focus = 0;
};

Outcome Read(const MailForm& form, const MailSettings& saved, bool forTest = false) {
  Outcome o;
  o.settings = saved;
  o.ok = ReadMailForm(form, saved, forTest, o.settings, o.message, o.focus);
  return o;
}

TEST(MailForm, ShowsTheRecordButNeverThePassword) {
  MailSettings s = Saved();
  s.imageWidth = 640;
  s.imageHeight = 360;
  const MailForm form = MailFormFromSettings(s);
  EXPECT_TRUE(form.password.empty());
  EXPECT_EQ(form.port, "465");
  EXPECT_EQ(form.sizeIndex, 3);
  // Reading it back unchanged keeps everything, the custom size included.
  const Outcome o = Read(form, s);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.settings, s);

  EXPECT_EQ(PasswordNoteId(s), 20105u);
  s.password.clear();
  EXPECT_EQ(PasswordNoteId(s), 0u);
  s.storedPassword = "AQID";
  s.passwordError = "cannot decrypt";
  EXPECT_EQ(PasswordNoteId(s), 20104u);
}

TEST(MailForm, Password) {
  const struct {
    const char* what;
    const char* host;
    const char* typed;
    const char* stored;
  } cases[] = {
      {"empty keeps the saved one", "smtp.example.org", "", "old-secret"},
      {"only blanks keep it as well", "smtp.example.org", "   ", "old-secret"},
      {"outer blanks go elsewhere", "smtp.example.org", "  a b  ", "a b"},
      {"app password groups lose their spaces", "SMTP.Gmail.com", "abcd efgh ijkl mnop", "abcdefghijklmnop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MailSettings saved = Saved();
    saved.smtpHost = c.host;
    MailForm form = MailFormFromSettings(saved);
    form.password = c.typed;
    const Outcome o = Read(form, saved);
    ASSERT_TRUE(o.ok) << o.message;
    EXPECT_EQ(o.settings.password, c.stored);
  }
  // A typed password replaces one that could not be read, and its error.
  MailSettings broken = Saved();
  broken.password.clear();
  broken.storedPassword = "AQID";
  broken.passwordError = "cannot decrypt";
  MailForm form = MailFormFromSettings(broken);
  EXPECT_FALSE(Read(form, broken).ok);  // still unreadable: the check refuses
  form.password = "new";
  const Outcome o = Read(form, broken);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.settings.password, "new");
  EXPECT_TRUE(o.settings.passwordError.empty());
  // Still there for a save that cannot protect the new one.
  EXPECT_EQ(o.settings.storedPassword, "AQID");
}

TEST(MailForm, RefusalsNameTheirMessageAndControl) {
  const std::string invalid = FormatStringUtf8(20111, LoadStringUtf8(20061).c_str());
  const struct {
    const char* what;
    std::function<void(MailForm&, MailSettings&)> change;
    unsigned id;  // 0: the check's own text below
    int focus;
  } cases[] = {
      {"port 0", [](MailForm& f, MailSettings&) { f.port = "0"; }, 20106, kMailPort},
      {"port 65536", [](MailForm& f, MailSettings&) { f.port = "65536"; }, 20106, kMailPort},
      {"port not a number", [](MailForm& f, MailSettings&) { f.port = "46a"; }, 20106, kMailPort},
      {"new user without password", [](MailForm& f, MailSettings&) { f.user = "other@example.org"; }, 20107,
       kMailPassword},
      {"interval 1441", [](MailForm& f, MailSettings&) { f.interval = "1441"; }, 20108, kMailInterval},
      {"6 images", [](MailForm& f, MailSettings&) { f.imageCount = "6"; }, 20109, kMailImageCount},
      {"image interval 0", [](MailForm& f, MailSettings&) { f.imageInterval = "0"; }, 20110, kMailImageInterval},
      {"no event kind", [](MailForm& f, MailSettings&) { f.eventsMask = 0; }, 20112, kMailFirstEvent},
      {"no recipient", [](MailForm& f, MailSettings&) { f.to = " "; }, 0, kMailTo},
      {"bad sender from the user name", [](MailForm& f, MailSettings&) { f.user = "nobody"; f.password = "x"; }, 1,
       kMailUser},
      {"bad sender typed", [](MailForm& f, MailSettings&) { f.from = "nobody"; }, 1, kMailFrom},
      {"empty server", [](MailForm& f, MailSettings&) { f.host = " "; }, 2, kMailHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MailSettings saved = Saved();
    MailForm form = MailFormFromSettings(saved);
    c.change(form, saved);
    const Outcome o = Read(form, saved);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.focus, c.focus);
    EXPECT_EQ(o.settings, saved) << "the record is unchanged on a refusal";
    if (c.id > 2) {
      EXPECT_EQ(o.message, LoadStringUtf8(c.id));
    } else if (c.id == 0) {
      EXPECT_EQ(o.message, invalid);
    } else {
      EXPECT_EQ(o.message.back(), '.') << "the check's text goes through 20111";
    }
  }
}

TEST(MailForm, UserChangeAndSwitchedOffMail) {
  // No password was ever saved: a new user name passes the first check and
  // the settings check asks for the password.
  MailSettings never = Saved();
  never.password.clear();
  MailForm form = MailFormFromSettings(never);
  form.user = "other@example.org";
  Outcome o = Read(form, never);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.focus, kMailPassword);
  EXPECT_EQ(o.message, FormatStringUtf8(20111, LoadStringUtf8(20063).c_str()));

  // Switched off: neither the settings check nor the event kinds are looked
  // at on OK, but a test send checks the server settings anyway.
  MailSettings off = Saved();
  form = MailFormFromSettings(off);
  form.enabled = false;
  form.to = "";
  form.eventsMask = 0;
  o = Read(form, off);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_FALSE(o.settings.enabled);
  o = Read(form, off, true);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.focus, kMailTo);
}

TEST(MailForm, PortFollowsTheSecurityChoice) {
  const struct {
    const char* port;
    bool startTls;
    const char* expected;
  } cases[] = {
      {"465", true, "587"}, {"587", false, "465"}, {"", true, "587"},      {"x1", false, "465"},
      {"0", true, "587"},   {"2525", true, "2525"}, {"2525", false, "2525"}, {"465", false, "465"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PortForSecurity(c.port, c.startTls), c.expected) << c.port << " " << c.startTls;
  }
}

class MailErrorHintTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { ApplyUiLanguage(GetParam()); }
  void TearDown() override { ApplyUiLanguage(kLangEnglish); }
};

TEST_P(MailErrorHintTest, RecognisesTheEngineTextsOfTheUiLanguage) {
  // Errors as the engine words them in this language.
  const struct {
    std::string error;
    unsigned hint;
  } cases[] = {
      {"AUTH PLAIN (credentials) -> 535 5.7.8 Authentication credentials invalid", 20101},
      {"AUTH LOGIN -> 534 5.7.9 Application-specific password required", 20101},
      {FormatStringUtf8(61067, "Connection refused (code=111)"), 20102},
      {FormatStringUtf8(61068, "smtp.example.org", 587u), 20102},
      {FormatStringUtf8(61066, "smtp.invalid", "Name or service not known (code=-2)"), 20102},
      {"TLS handshake failed: wrong version number", 20103},
      {FormatStringUtf8(61111), 20103},
      {FormatStringUtf8(61077, "camera.example"), 0},  // a camera's message, not a mail one
      {FormatStringUtf8(61215, "RCPT TO", 550, "no such user"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string shown = MailErrorHint(c.error);
    if (c.hint == 0) {
      EXPECT_EQ(shown, c.error);
    } else {
      EXPECT_EQ(shown, LoadStringUtf8(c.hint) + "\n\n" + c.error);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, MailErrorHintTest, ::testing::Values(kLangEnglish, kLangJapanese),
                         [](const auto& info) { return std::string(info.param == kLangJapanese ? "ja" : "en"); });

}  // namespace
}  // namespace rtsp
