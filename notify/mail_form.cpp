#include "notify/mail_form.h"

#include <charconv>

#include "foundation/message_texts.h"
#include "foundation/text.h"

namespace rtsp {
namespace {

// A number typed into a digits box: digits only (blanks around allowed), in
// range. Anything else, also a value that overflows, is refused.
bool ReadNumber(const std::string& text, int64_t low, int64_t high, int32_t& value) {
  const std::string t = Trim(text);
  if (t.empty() || t.size() > 10) return false;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || t[0] == '-' || t[0] == '+') return false;
  if (v < low || v > high) return false;
  value = static_cast<int32_t>(v);
  return true;
}

std::string WithoutSpaces(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\t') out.push_back(c);
  }
  return out;
}

}  // namespace

MailForm MailFormFromSettings(const MailSettings& s) {
  MailForm f;
  f.enabled = s.enabled;
  f.host = s.smtpHost;
  f.port = std::to_string(static_cast<uint32_t>(s.smtpPort));
  f.startTls = s.startTls;
  f.user = s.user;
  f.from = s.from;
  f.to = s.to;
  f.eventsMask = s.eventsMask & 63;
  f.interval = std::to_string(s.intervalMin);
  f.imageCount = std::to_string(s.imageCount);
  f.imageInterval = std::to_string(s.imageIntervalSec);
  f.sizeIndex = MailImageSizeIndex(s);
  return f;
}

int MailImageSizeIndex(const MailSettings& s) {
  for (int i = 0; i < 3; ++i) {
    if (kMailImageSizes[i].width == s.imageWidth && kMailImageSizes[i].height == s.imageHeight) return i;
  }
  return 3;
}

unsigned PasswordNoteId(const MailSettings& s) {
  if (!s.passwordError.empty()) return 20104;
  if (!s.password.empty() || !s.storedPassword.empty()) return 20105;
  return 0;
}

bool IsWebmailHost(const std::string& host) {
  const std::string h = ToLowerAscii(host);
  for (const char* domain : {"gmail.com", "googlemail.com"}) {
    if (h.find(domain) != std::string::npos) return true;
  }
  return false;
}

bool ReadMailForm(const MailForm& form, const MailSettings& saved, bool forTest, MailSettings& out,
                  std::string& message, int& focus) {
  auto refuse = [&](int control, std::string text) {
    message = std::move(text);
    focus = control;
    return false;
  };
  MailSettings r = saved;
  r.enabled = form.enabled;
  r.smtpHost = Trim(form.host);
  if (!ReadNumber(form.port, 1, 65535, r.smtpPort)) return refuse(kMailPort, LoadStringUtf8(20106));
  r.startTls = form.startTls;

  const std::string user = Trim(form.user);
  // App passwords of the webmail service are shown as four groups of four;
  // elsewhere a space inside a password may be real.
  const std::string password = IsWebmailHost(r.smtpHost) ? WithoutSpaces(form.password) : Trim(form.password);
  const bool savedPassword = !saved.password.empty() || !saved.storedPassword.empty();
  if (user != saved.user && !user.empty() && password.empty() && savedPassword) {
    // The saved password belongs to the old account.
    return refuse(kMailPassword, LoadStringUtf8(20107));
  }
  r.user = user;
  // A typed password replaces one that could not be read; the stored text
  // stays until the new one is stored in its place (the save writes it
  // back while the new one cannot be protected).
  if (!password.empty()) {
    r.password = password;
    r.passwordError.clear();
  }
  r.from = Trim(form.from);
  r.to = Trim(form.to);
  r.eventsMask = form.eventsMask & 63;

  if (!ReadNumber(form.interval, 0, 1440, r.intervalMin)) return refuse(kMailInterval, LoadStringUtf8(20108));
  if (!ReadNumber(form.imageCount, 0, 5, r.imageCount)) return refuse(kMailImageCount, LoadStringUtf8(20109));
  if (!ReadNumber(form.imageInterval, 1, 10, r.imageIntervalSec)) {
    return refuse(kMailImageInterval, LoadStringUtf8(20110));
  }
  if (form.sizeIndex >= 0 && form.sizeIndex < 3) {
    r.imageWidth = kMailImageSizes[form.sizeIndex].width;
    r.imageHeight = kMailImageSizes[form.sizeIndex].height;
  }

  if (r.enabled || forTest) {
    std::string why;
    int field = 0;
    if (!r.Validate(why, &field)) {
      static constexpr int kFieldControl[] = {kMailHost, kMailFrom, kMailTo, kMailPassword};
      int control = field >= 0 && field < 4 ? kFieldControl[field] : kMailHost;
      if (field == 1 && r.from.empty()) control = kMailUser;
      return refuse(control, FormatStringUtf8(20111, why.c_str()));
    }
  }
  if (r.enabled && r.eventsMask == 0) return refuse(kMailFirstEvent, LoadStringUtf8(20112));
  out = std::move(r);
  return true;
}

std::string PortForSecurity(const std::string& portText, bool startTls) {
  int32_t port = 0;
  if (ReadNumber(portText, 1, 65535, port) && port != 465 && port != 587) return portText;
  return startTls ? "587" : "465";
}

}  // namespace rtsp
