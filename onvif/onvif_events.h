// Reading notification messages of PullMessages replies into events with a
// kind, a time and an on/off state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "onvif/onvif_records.h"
#include "onvif/xml_reader.h"

namespace rtsp {

// Appends one event per NotificationMessage below root; defaultTimeUs is the
// time of a message without a readable UtcTime.
void ParseNotifications(const XmlNode& root, int64_t defaultTimeUs, std::vector<OnvifEvent>& out);
EventKind ClassifyEvent(const std::string& topic, const std::string& stateItem);
// Without the namespace prefix and a leading "RuleEngine/".
std::string ShortTopic(const std::string& topic);
// xsd:dateTime to microseconds since 1970 UTC; outUs untouched on failure.
bool ParseXsdDateTime(const std::string& text, int64_t& outUs);

}  // namespace rtsp
