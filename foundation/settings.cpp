#include "foundation/settings.h"

#include "foundation/event_kind.h"
#include "foundation/mail_address.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "foundation/url_password.h"
#include "foundation/user_folders.h"

using rtsp::StrPrintf;

bool HoldsPlaceholderAccount(const std::string& url) {
  std::string without, password;
  return rtsp::SplitUrlPassword(url, without, password) && password == "PASSWORD" &&
         url.find(std::string("://") + kPlaceholderAccount + "@") != std::string::npos;
}

std::wstring RecordingsRoot() { return rtsp::UserVideosFolder() + L"/Tollvane"; }

std::wstring DefaultOutputPattern(int n) {
  return RecordingsRoot() + rtsp::Utf8ToWide(StrPrintf("/CAMERA%d/Camera%d_%%Y%%m%%d_%%H%%M_%%S.ts", n, n));
}

rtsp::CameraConfig MakeDefaultCamera(int n) {
  rtsp::CameraConfig camera;
  camera.name = rtsp::Utf8ToWide(StrPrintf("CAMERA%d", n));
  camera.output = DefaultOutputPattern(n);
  // Camera 1 shows the shape of a real URL; the placeholder account keeps it
  // from being recorded until the user edits it.
  camera.url = n == 1 ? StrPrintf("rtsp://%s@192.168.1.100/stream1", kPlaceholderAccount)
                      : std::string("rtsp://");
  return camera;
}

std::wstring FormatEventNames(uint32_t mask) {
  std::string list;
  for (int kind = 0; kind < rtsp::kEventKindCount; ++kind) {
    if (!(mask & (1u << kind))) continue;
    if (!list.empty()) list += ',';
    list += rtsp::EventKindKey(kind);
  }
  return rtsp::Utf8ToWide(list);
}

uint32_t ParseEventNames(const std::wstring& list) {
  uint32_t mask = 0;
  if (list.empty()) return mask;
  for (const std::string& piece : rtsp::Split(rtsp::WideToUtf8(list), ',')) {
    const std::string key = rtsp::ToLowerAscii(rtsp::Trim(piece));
    for (int kind = 0; kind < rtsp::kEventKindCount; ++kind) {
      if (key == rtsp::EventKindKey(kind)) mask |= 1u << kind;
    }
  }
  return mask;
}

bool MailSettings::Validate(std::string& message, int* field) const {
  auto fail = [&](int which, std::string text) {
    message = std::move(text);
    if (field) *field = which;
    return false;
  };
  if (smtpHost.empty() || smtpPort < 1 || smtpPort > 65535) {
    return fail(0, rtsp::LoadStringUtf8(20059));
  }
  const std::string& sender = from.empty() ? user : from;
  if (!rtsp::IsValidMailAddress(sender)) return fail(1, rtsp::LoadStringUtf8(20060));
  const std::vector<std::string> recipients = rtsp::SplitAddressList(to);
  if (recipients.empty()) return fail(2, rtsp::LoadStringUtf8(20061));
  for (const std::string& recipient : recipients) {
    if (!rtsp::IsValidMailAddress(recipient)) {
      return fail(2, rtsp::FormatStringUtf8(20062, recipient.c_str()));
    }
  }
  if (!user.empty() && password.empty()) {
    return fail(3, rtsp::LoadStringUtf8(passwordError.empty() ? 20063 : 20064));
  }
  return true;
}

rtsp::SmtpSettings MailSettings::ToSmtpSettings() const {
  rtsp::SmtpSettings smtp;
  smtp.host = smtpHost;
  smtp.port = static_cast<uint16_t>(static_cast<uint32_t>(smtpPort) & 0xFFFF);
  smtp.security = startTls ? 1 : 0;
  smtp.user = user;
  smtp.password = password;
  smtp.timeoutSec = 30;
  return smtp;
}

rtsp::NotifySettings MailSettings::ToNotifySettings() const {
  rtsp::NotifySettings notify;
  notify.kindsMask = eventsMask;
  // Multiplied in 64 bits: no signed overflow whatever the values hold.
  notify.intervalSec = static_cast<int32_t>(static_cast<int64_t>(intervalMin) * 60);
  notify.imageCount = imageCount;
  notify.imageSpacingMs = static_cast<int32_t>(static_cast<int64_t>(imageIntervalSec) * 1000);
  notify.width = imageWidth;
  notify.height = imageHeight;
  notify.jpegQuality = 85;
  notify.maxWaitMs = 3000;
  notify.useEvents = true;
  notify.fromName = "Tollvane";
  notify.fromAddress = from.empty() ? user : from;
  notify.recipients = rtsp::SplitAddressList(to);
  return notify;
}
