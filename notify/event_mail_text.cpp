#include "notify/event_mail_text.h"

#include "engine/camera_text.h"
#include "foundation/event_kind.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"

namespace rtsp {

std::string FormatTime(int64_t unixUs, const std::wstring& pattern) {
  return WideToUtf8(ExpandTimePattern(pattern, unixUs));
}

std::string EventMailSubject(const std::string& cameraName, const PendingNotification& notification) {
  return "[Tollvane] " + cameraName + " " + EventKindName(notification.event.kind) + " " +
         FormatTime(notification.eventTimeUs, L"%m/%d %H:%M:%S");
}

namespace {

// Short topic (else topic), then the rule after " / ". Camera text: control
// characters would break the body's lines, so they go.
std::string EventDetails(const OnvifEvent& event) {
  std::string details = !event.shortTopic.empty() ? event.shortTopic : event.topic;
  if (!event.rule.empty()) {
    if (!details.empty()) details += " / ";
    details += event.rule;
  }
  return StripControlChars(details);
}

std::string PictureTime(int64_t frameTimeUs) {
  const int64_t tenths = ((frameTimeUs % 1000000 + 1000000) % 1000000) / 100000;
  return FormatTime(frameTimeUs, L"%H:%M:%S") + "." + std::to_string(tenths);
}

}  // namespace

std::string EventMailBody(const std::string& cameraName, const std::string& host,
                          const PendingNotification& notification,
                          const std::vector<int64_t>& pictureTimesUs, int32_t imageCount,
                          const std::string& reason) {
  const std::string kindName = EventKindName(notification.event.kind);
  std::string body = FormatStringUtf8(61024, cameraName.c_str(), kindName.c_str());
  std::string camera = cameraName;
  if (!host.empty()) camera += " (" + host + ")";
  body += FormatStringUtf8(61025, camera.c_str());
  body += FormatStringUtf8(61026, kindName.c_str());
  const std::string details = EventDetails(notification.event);
  if (!details.empty()) body += FormatStringUtf8(61027, details.c_str());
  const std::string when = FormatTime(notification.eventTimeUs, L"%Y/%m/%d %H:%M:%S");
  body += FormatStringUtf8(61028, when.c_str());

  if (pictureTimesUs.empty()) {
    if (imageCount >= 1) {
      const std::string why = reason.empty() ? LoadStringUtf8(61031) : reason;
      body += FormatStringUtf8(61030, why.c_str());
    }
  } else {
    body += FormatStringUtf8(61029, pictureTimesUs.size());
    for (size_t i = 0; i < pictureTimesUs.size(); ++i) {
      if (i > 0) body += ", ";
      body += PictureTime(pictureTimesUs[i]);
    }
    body += ")\n";
    if (!reason.empty()) body += "  " + reason + "\n";
  }

  if (notification.suppressedCount != 0) {
    body += FormatStringUtf8(61032, static_cast<unsigned long long>(notification.suppressedCount));
    if (notification.suppressedKinds != 0) {
      const std::string separator = LoadStringUtf8(61034);
      std::string names;
      for (int kind = 0; kind < kEventKindCount; ++kind) {
        if ((notification.suppressedKinds & (1 << kind)) == 0) continue;
        if (!names.empty()) names += separator;
        names += EventKindName(kind);
      }
      body += " (" + names + ")";
    }
    body += LoadStringUtf8(61033);
  }
  body += "\n-- \nTollvane\n";
  return body;
}

std::string EventAttachmentName(const std::string& cameraName, int64_t frameTimeUs, size_t number) {
  return cameraName + "_" + FormatTime(frameTimeUs, L"%Y%m%d_%H%M%S") + "_" + std::to_string(number) +
         ".jpg";
}

}  // namespace rtsp
