#include "onvif/onvif_events.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>

#include "foundation/text.h"

namespace rtsp {

namespace {

// The whole of text[begin, begin + width) as a non-negative decimal.
bool FixedDigits(const std::string& text, size_t begin, size_t width, int& value) {
  if (begin + width > text.size()) return false;
  const char* first = text.data() + begin;
  const char* last = first + width;
  for (const char* p = first; p < last; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return std::from_chars(first, last, value).ec == std::errc();
}

int StatePriority(const std::string& name) {
  if (StartsWithNoCase(name, "Is")) return 3;
  if (EqualsNoCase(name, "State")) return 2;
  return 1;
}

}  // namespace

bool ParseXsdDateTime(const std::string& input, int64_t& outUs) {
  const std::string text = Trim(input);
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':') {
    return false;
  }
  int year, month, day, hour, minute;
  if (!FixedDigits(text, 0, 4, year) || !FixedDigits(text, 5, 2, month) || !FixedDigits(text, 8, 2, day) ||
      !FixedDigits(text, 11, 2, hour) || !FixedDigits(text, 14, 2, minute)) {
    return false;
  }
  size_t i = 17;
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  if (i == 17) return false;
  double seconds = 0;
  // from_chars reads in the C locale whatever the process locale is.
  const auto parsed = std::from_chars(text.data() + 17, text.data() + i, seconds);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + i) return false;
  int64_t zoneSeconds = 0;
  if (i < text.size() && text[i] != 'Z' && text[i] != 'z') {
    const char sign = text[i];
    if (sign != '+' && sign != '-') return false;
    size_t j = i + 1;
    int zoneHours = 0, zoneMinutes = 0;
    const size_t hoursStart = j;
    while (j < text.size() && j < hoursStart + 2 && text[j] >= '0' && text[j] <= '9') zoneHours = zoneHours * 10 + (text[j++] - '0');
    if (j == hoursStart) return false;
    if (j < text.size() && text[j] == ':') {
      const size_t minutesStart = ++j;
      while (j < text.size() && j < minutesStart + 2 && text[j] >= '0' && text[j] <= '9') zoneMinutes = zoneMinutes * 10 + (text[j++] - '0');
    }
    if (zoneHours > 14 || zoneMinutes > 59) return false;
    zoneSeconds = (zoneHours * 60 + zoneMinutes) * 60;
    if (sign == '-') zoneSeconds = -zoneSeconds;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour >= 24 || minute >= 60 || !(seconds >= 0 && seconds < 61)) {
    return false;
  }
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  errno = 0;
  const time_t converted = timegm(&fields);
  if (converted == static_cast<time_t>(-1) && errno != 0) return false;
  outUs = static_cast<int64_t>(std::nearbyint(seconds * 1000000.0)) +
          (static_cast<int64_t>(converted) - zoneSeconds) * 1000000;
  return true;
}

std::string ShortTopic(const std::string& topic) {
  std::string text = Trim(topic);
  const size_t colon = text.find(':');
  const size_t slash = text.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) text.erase(0, colon + 1);
  if (StartsWithNoCase(text, "RuleEngine/")) text.erase(0, 11);
  return text;
}

EventKind ClassifyEvent(const std::string& topic, const std::string& stateItem) {
  const std::string text = ToLowerAscii(topic) + "|" + ToLowerAscii(stateItem);
  const auto has = [&text](const char* word) { return text.find(word) != std::string::npos; };
  if (has("people") || has("person") || has("human")) return EventKind::Person;
  if (has("linecross") || has("linedetector")) return EventKind::LineCrossing;
  if (has("intrusion") || has("fielddetector")) return EventKind::Intrusion;
  if (has("tamper") || has("globalscenechange")) return EventKind::Tampering;
  if (has("motion")) return EventKind::Motion;
  return EventKind::Other;
}

void ParseNotifications(const XmlNode& root, int64_t defaultTimeUs, std::vector<OnvifEvent>& out) {
  std::vector<const XmlNode*> messages;
  root.FindAll("NotificationMessage", messages);
  for (const XmlNode* notification : messages) {
    OnvifEvent event;
    event.utcTimeUs = defaultTimeUs;
    if (const XmlNode* topic = notification->Child("Topic")) event.topic = topic->text;
    event.shortTopic = ShortTopic(event.topic);
    const XmlNode* message = notification->Child("Message");
    if (message != nullptr) {
      if (const XmlNode* inner = message->Child("Message")) {
        message = inner;
      } else if (message->Attribute("UtcTime").empty()) {
        message = nullptr;
      }
    }
    if (message != nullptr) {
      ParseXsdDateTime(message->Attribute("UtcTime"), event.utcTimeUs);
      event.propertyOperation = message->Attribute("PropertyOperation");
      if (const XmlNode* source = message->Child("Source")) {
        for (const XmlNode& item : source->children) {
          if (item.name == "SimpleItem" && item.Attribute("Name") == "Rule") event.rule = item.Attribute("Value");
        }
      }
      if (const XmlNode* data = message->Child("Data")) {
        for (const XmlNode& item : data->children) {
          if (item.name == "SimpleItem") event.items.emplace_back(item.Attribute("Name"), item.Attribute("Value"));
        }
      }
    }
    int best = 0;
    for (const auto& [name, value] : event.items) {
      const std::string v = ToLowerAscii(Trim(value));
      if (v != "true" && v != "false" && v != "1" && v != "0") continue;
      const int priority = StatePriority(name);
      if (priority <= best) continue;
      best = priority;
      event.state = v == "true" || v == "1";
      event.stateItem = name;
    }
    event.kind = ClassifyEvent(event.topic, event.stateItem);
    out.push_back(std::move(event));
  }
}

}  // namespace rtsp
