#include "notify/mime_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "foundation/text.h"
#include "tests/support/utc_clock.h"

namespace rtsp {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

// Decodes a run of "=?UTF-8?B?...?=" words separated by folding white space.
std::string DecodeWords(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while ((pos = text.find("=?UTF-8?B?", pos)) != std::string::npos) {
    size_t end = text.find("?=", pos + 10);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(Base64Decode(text.substr(pos + 10, end - pos - 10), bytes));
    std::string piece(bytes.begin(), bytes.end());
    EXPECT_TRUE(IsValidUtf8(piece)) << "a word splits a character: " << text;
    out += piece;
    pos = end + 2;
  }
  return out;
}

class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    const char* old = getenv("TZ");
    if (old) saved_ = old, hadOld_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (hadOld_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool hadOld_ = false;
};

TEST(MimeMessage, SinglePartMessageIsExact) {
  ZoneScope zone("UTC0");
  MailMessage mail;
  mail.fromName = "Camera 1";
  mail.fromAddress = "cam@example.com";
  mail.recipients = {"a@example.com", "b@example.org"};
  mail.subject = "Motion";
  mail.body = "line1\rline2\nline3\r\n";
  std::string boundary, id = "abc@example.com";
  const std::string text =
      BuildMimeMessage(mail, testutil::UtcUs(2024, 2, 29, 23, 5, 9, 999999), boundary, id);
  EXPECT_EQ(text,
            "Date: Thu, 29 Feb 2024 23:05:09 +0000\r\n"
            "From: Camera 1 <cam@example.com>\r\n"
            "To: a@example.com,\r\n b@example.org\r\n"
            "Subject: Motion\r\n"
            "Message-ID: <abc@example.com>\r\n"
            "MIME-Version: 1.0\r\n"
            "X-Mailer: Tollvane\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n" +
                Base64Lines(std::string("line1\r\nline2\r\nline3\r\n")));
  EXPECT_EQ(text.find("--"), std::string::npos);  // no boundary anywhere
  // The generated boundary is still handed back.
  EXPECT_EQ(boundary.size(), 39u);
  EXPECT_EQ(boundary.rfind("----=_Tollvane_", 0), 0u);
}

TEST(MimeMessage, MultipartMessageIsExact) {
  ZoneScope zone("UTC0");
  MailMessage mail;
  mail.fromAddress = "cam@example.com";
  mail.recipients = {"a@example.com"};
  mail.subject = "s";
  mail.body = "";
  mail.attachments.push_back({"a:b?.jpg", "image/jpeg", {1, 2, 3}});
  mail.attachments.push_back({"", "", {}});
  std::string boundary = "B", id = "i@x";
  const std::string text = BuildMimeMessage(mail, testutil::UtcUs(2024, 1, 1, 0, 0, 0), boundary, id);
  EXPECT_EQ(text,
            "Date: Mon, 01 Jan 2024 00:00:00 +0000\r\n"
            "From: <cam@example.com>\r\n"
            "To: a@example.com\r\n"
            "Subject: s\r\n"
            "Message-ID: <i@x>\r\n"
            "MIME-Version: 1.0\r\n"
            "X-Mailer: Tollvane\r\n"
            "Content-Type: multipart/mixed; boundary=\"B\"\r\n"
            "\r\n"
            "This is a multi-part message in MIME format.\r\n"
            "--B\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n"
            "--B\r\n"
            "Content-Type: image/jpeg; name=\"a_b_.jpg\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"a_b_.jpg\"\r\n"
            "\r\n"
            "AQID\r\n"
            "--B\r\n"
            "Content-Type: application/octet-stream; name=\"attachment\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"attachment\"\r\n"
            "\r\n"
            "--B--\r\n");
}

TEST(MimeMessage, GeneratedMessageIdUsesTheSenderDomain) {
  const struct { const char* from; const char* domain; } cases[] = {
      {"cam@example.com", "@example.com"},
      {"no-at-sign", "@localhost"},
  };
  for (const auto& c : cases) {
    MailMessage mail;
    mail.fromAddress = c.from;
    std::string boundary, id;
    BuildMimeMessage(mail, 0, boundary, id);
    EXPECT_EQ(id.size(), 32 + std::string(c.domain).size()) << id;
    EXPECT_EQ(id.substr(32), c.domain);
  }
}

TEST(MimeMessage, DateCarriesTheLocalOffset) {
  const int64_t t = testutil::UtcUs(2024, 7, 1, 12, 0, 0);
  const struct { const char* tz; const char* date; } cases[] = {
      {"UTC0", "Mon, 01 Jul 2024 12:00:00 +0000"},
      {"XYZ3:30", "Mon, 01 Jul 2024 08:30:00 -0330"},  // 3 h 30 min west
      {"JST-9", "Mon, 01 Jul 2024 21:00:00 +0900"},
      {"ABC+0:30", "Mon, 01 Jul 2024 11:30:00 -0030"},  // under an hour west
  };
  for (const auto& c : cases) {
    ZoneScope zone(c.tz);
    EXPECT_EQ(FormatMailDate(t), c.date) << c.tz;
  }
}

TEST(MimeMessage, Base64LinesAre76Characters) {
  EXPECT_EQ(Base64Lines(std::string()), "");
  const std::string one = Base64Lines(std::string(57, 'x'));
  EXPECT_EQ(one.size(), 78u);
  EXPECT_EQ(one.substr(76), "\r\n");
  const std::string two = Base64Lines(std::string(58, 'x'));
  EXPECT_EQ(Lines(two).size(), 2u);
  EXPECT_EQ(Lines(two)[1], "eA==");
}

TEST(MimeMessage, EncodedWordsKeepLinesShortAndCharactersWhole) {
  const std::string japanese = "\xE4\xBA\xBA\xE7\x89\xA9\xE3\x82\x92\xE6\xA4\x9C\xE7\x9F\xA5";  // 5 chars
  const std::string emoji = "\xF0\x9F\x93\xB7";
  std::string longMixed;
  for (int i = 0; i < 20; ++i) longMixed += "Cam " + japanese + emoji + " ";
  const std::string cases[] = {
      "a\xC3\xA9",  // one non-ASCII character encodes the whole text
      japanese,
      longMixed,
      std::string(200, 'a') + "\xC3\xA9",
      emoji + emoji + emoji + emoji + emoji + emoji + emoji + emoji + emoji + emoji + emoji + emoji,
  };
  for (const std::string& text : cases) {
    const std::string subject = "Subject: " + EncodeHeaderWord(text, "\r\n ", 9);
    EXPECT_EQ(subject.find("Subject: =?UTF-8?B?"), 0u);
    for (const std::string& line : Lines(subject)) {
      EXPECT_LE(line.size(), 76u) << line;
    }
    EXPECT_EQ(DecodeWords(subject), text);
  }
}

TEST(MimeMessage, PrintableAsciiHeadersStayAsTheyAre) {
  const std::string longAscii(300, 'x');
  EXPECT_EQ(EncodeHeaderWord(longAscii, "\r\n "), longAscii);
  // An unfolded run keeps pieces of at most 45 bytes: words of at most 72.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
  const std::string words = EncodeHeaderWord(accents, " ");
  EXPECT_EQ(words.find('\r'), std::string::npos);
  for (const std::string& word : Split(words, ' ')) EXPECT_LE(word.size(), 72u);
  EXPECT_EQ(DecodeWords(words), accents);
}

TEST(MimeMessage, DisplayNames) {
  const struct { std::string name; std::string formatted; } cases[] = {
      {"", ""},
      {"Front Door-1_b", "Front Door-1_b"},
      {"Mr. Cam", "\"Mr. Cam\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"x\r\ny", "xy"},
      {"\xC3\xA9t\xC3\xA9", "=?UTF-8?B?w6l0w6k=?="},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDisplayName(c.name), c.formatted) << c.name;
}

TEST(MimeMessage, AttachmentNames) {
  const struct { std::string name; std::string clean; } cases[] = {
      {"cam1_0001.jpg", "cam1_0001.jpg"},
      {"a\\b/c:d*e?f\"g<h>i|j.jpg", "a_b_c_d_e_f_g_h_i_j.jpg"},
      {"", "attachment"},
      {"\r\n", "attachment"},
      {"x\ty\x7F.jpg", "x_y_.jpg"},
      {"\xE7\x8E\x84\xE9\x96\xA2.jpg", "\xE7\x8E\x84\xE9\x96\xA2.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeAttachmentName(c.name), c.clean) << c.name;
}

TEST(MimeMessage, NonAsciiAttachmentNameGetsBothForms) {
  MailMessage mail;
  mail.fromAddress = "cam@example.com";
  mail.recipients = {"a@example.com"};
  std::string name;
  for (int i = 0; i < 12; ++i) name += "\xE7\x8E\x84\xE9\x96\xA2 ";  // long enough to continue
  name += ".jpg";
  mail.attachments.push_back({name, "image/jpeg", {9}});
  std::string boundary = "B", id = "i@x";
  const std::string text = BuildMimeMessage(mail, 0, boundary, id);
  for (const std::string& line : Lines(text)) EXPECT_LE(line.size(), 76u) << line;

  size_t type = text.find("Content-Type: image/jpeg;\r\n name=\"=?UTF-8?B?");
  ASSERT_NE(type, std::string::npos) << text;
  size_t typeEnd = text.find("\"\r\n", type + 40);
  EXPECT_EQ(DecodeWords(text.substr(type, typeEnd - type)), name);

  // RFC 2231 continuations put back together give the percent-encoded name.
  size_t disposition = text.find("Content-Disposition: attachment;\r\n filename*0*=UTF-8''");
  ASSERT_NE(disposition, std::string::npos) << text;
  std::string joined;
  for (const std::string& line : Lines(text.substr(disposition, text.find("\r\n\r\n", disposition) - disposition))) {
    size_t eq = line.find("*=");
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 2);
    if (!value.empty() && value.back() == ';') value.pop_back();
    if (value.rfind("UTF-8''", 0) == 0) value = value.substr(7);
    joined += value;
  }
  EXPECT_EQ(PercentDecode(joined), name);
}

// Header lines of a message whose values are long: each line within 78
// characters, and the Subject unfolded (and decoded) gives the text back.
TEST(MimeMessage, LongValuesAreFoldedOrEncodedNeverOverlong) {
  const std::string japanese = "\xE7\x8E\x84\xE9\x96\xA2";  // 2 characters, 6 bytes
  std::string words;
  while (words.size() < 940) words += "Gate  cam ";
  std::string japaneseName;
  for (int i = 0; i < 470; ++i) japaneseName += japanese;
  const struct {
    const char* what;
    std::string name;
    bool encoded;  // the Subject goes as encoded words
  } cases[] = {
      {"ASCII without a space", std::string(940, 'n'), true},
      {"ASCII, 4095 characters", std::string(4095, 'n'), true},
      {"ASCII words", words, false},
      {"ASCII words, a run of spaces too long for a line", words + std::string(120, ' ') + "x", true},
      {"Japanese", japaneseName, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MailMessage mail;
    mail.fromName = c.name;
    mail.fromAddress = "cam@example.com";
    mail.recipients = {"a@example.com"};
    mail.subject = "[Tollvane] " + c.name + " Motion 05/01 12:00:00";
    mail.attachments.push_back({c.name + "_20240501_120000_1.jpg", "image/jpeg", {1}});
    std::string boundary = "B", id = "i@x";
    const std::string text = BuildMimeMessage(mail, 0, boundary, id);
    for (const std::string& line : Lines(text)) EXPECT_LE(line.size(), 78u) << line.substr(0, 100);

    const size_t start = text.find("Subject: ") + 9;
    std::string subject = text.substr(start, text.find("\r\nMessage-ID:") - start);
    if (c.encoded) {
      EXPECT_EQ(subject.rfind("=?UTF-8?B?", 0), 0u);
      EXPECT_EQ(DecodeWords(subject), mail.subject);
    } else {
      EXPECT_NE(subject.find("\r\n "), std::string::npos);
      std::string unfolded;
      for (const std::string& line : Lines(subject)) unfolded += line;
      EXPECT_EQ(unfolded, mail.subject);
    }
  }
  // What fits one line stays exactly as it was.
  EXPECT_EQ(FoldHeaderText(std::string(69, 'x'), 9), std::string(69, 'x'));
  EXPECT_EQ(FoldHeaderText(std::string(70, 'x'), 9).rfind("=?UTF-8?B?", 0), 0u);
  EXPECT_EQ(FormatDisplayName(std::string(70, 'n'), 6), std::string(70, 'n'));
}

TEST(MimeMessage, OutsideTextCannotAddHeaderLines) {
  MailMessage mail;
  mail.fromName = "n\r\nBcc: evil@example.com";
  mail.fromAddress = "cam@example.com\r\nBcc: evil@example.com";
  mail.recipients = {"a@example.com\nBcc: evil@example.com"};
  mail.subject = "s\r\nBcc: evil@example.com";
  mail.body = "body";
  mail.attachments.push_back({"f\r\nBcc: evil.jpg", "image/jpeg\r\nBcc: evil@example.com", {1}});
  std::string boundary = "B\r\nBcc: evil@example.com", id = "i\r\nBcc: x@y";
  const std::string text = BuildMimeMessage(mail, 0, boundary, id);
  for (const std::string& line : Lines(text)) EXPECT_NE(line.rfind("Bcc:", 0), 0u) << text;
}

}  // namespace
}  // namespace rtsp
