// Request bodies and reply readers of the ONVIF PTZ service, apart from the
// client so that they are tested on recorded replies without a socket.
#pragma once

#include <string>
#include <vector>

#include "onvif/ptz_records.h"
#include "onvif/xml_reader.h"

namespace rtsp {

// One coordinate: clamped to [-1, 1], four decimals, always a '.'.
std::string FormatPtzValue(float value);
// <tptz:NAME><tt:PanTilt x= y=/>[<tt:Zoom x=/>]</tptz:NAME>
std::string PtzVectorXml(const std::string& elementName, float pan, float tilt, float zoom, bool includeZoom);
// <tptz:OPERATION ...><tptz:ProfileToken>..</tptz:ProfileToken>EXTRA</tptz:OPERATION>
std::string PtzOperationBody(const std::string& operation, const std::string& profileToken,
                             const std::string& extra = "");
std::string ContinuousMoveExtra(float pan, float tilt, float zoom, int timeoutSec);
std::string RelativeMoveExtra(float pan, float tilt, float zoom);

// A decimal floating-point number as cameras write it; 0 when the text does
// not start with one. C locale whatever the process locale is.
float ReadXmlFloat(const std::string& text);

// The profile to drive from a GetProfiles reply: the first profile with a PTZ
// configuration (available set), else the first profile with a token.
bool ChoosePtzProfile(const XmlNode& root, PtzInfo& info, std::string& error);
// Reads the first PTZNode of a GetNodes reply into info and settles
// available. A reply without a node leaves PTZ unavailable.
void ReadPtzNode(const XmlNode& root, PtzInfo& info);
bool ReadPtzStatus(const XmlNode& root, PtzPosition& out, std::string& error);
void ReadPtzPresets(const XmlNode& root, std::vector<PtzPreset>& out);

}  // namespace rtsp
