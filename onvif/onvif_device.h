// Readers of the device and media replies, apart from the client so that
// they are tested on recorded replies without a socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "onvif/onvif_records.h"
#include "onvif/xml_reader.h"

namespace rtsp {

// Decimal as cameras write it: leading white space, optional sign, digits up
// to the first non-digit; none gives 0. C locale, saturating.
int32_t ReadXmlInt(const std::string& text);

// The camera's UTC clock of a GetSystemDateAndTime reply, seconds since 1970.
bool ParseCameraUtcSeconds(const XmlNode& root, int64_t& seconds, std::string& error);
// The XAddr of Capabilities/<category> when it is a plain-HTTP address.
bool ReadXAddr(const XmlNode& capabilities, const char* category, std::string& url);
bool ParseDeviceInformation(const std::string& body, OnvifDeviceInfo& out, std::string& error);
bool ParseProfiles(const std::string& body, std::vector<OnvifProfile>& out, std::string& error);
bool ParseStreamUri(const std::string& body, std::string& uri, std::string& error);

}  // namespace rtsp
