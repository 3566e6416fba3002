#include "onvif/ptz_xml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "foundation/message_texts.h"
#include "onvif/onvif_device.h"
#include "onvif/soap_envelope.h"

namespace rtsp {

std::string FormatPtzValue(float value) {
  double v = value;
  if (v > 1.0) v = 1.0;
  if (v < -1.0) v = -1.0;
  if (std::isnan(v)) v = 0.0;
  char buffer[32];
  // to_chars is locale-independent, unlike "%.4f" under a Qt-set locale.
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed, 4);
  std::string text(buffer, result.ptr);
  std::replace(text.begin(), text.end(), ',', '.');
  if (text == "-0.0000") text = "0.0000";
  return text;
}

std::string PtzVectorXml(const std::string& elementName, float pan, float tilt, float zoom, bool includeZoom) {
  std::string xml = "<tptz:" + elementName + "><tt:PanTilt x=\"" + FormatPtzValue(pan) + "\" y=\"" +
                    FormatPtzValue(tilt) + "\"/>";
  if (includeZoom) xml += "<tt:Zoom x=\"" + FormatPtzValue(zoom) + "\"/>";
  return xml + "</tptz:" + elementName + ">";
}

std::string PtzOperationBody(const std::string& operation, const std::string& profileToken,
                             const std::string& extra) {
  return "<tptz:" + operation + " xmlns:tptz=\"" + ns::kPtz + "\" xmlns:tt=\"" + ns::kSchema +
         "\"><tptz:ProfileToken>" + XmlEscape(profileToken) + "</tptz:ProfileToken>" + extra + "</tptz:" +
         operation + ">";
}

std::string ContinuousMoveExtra(float pan, float tilt, float zoom, int timeoutSec) {
  // A NaN zoom is "not 0" and goes out as the clamped value.
  const bool withZoom = !(zoom == 0.0f);
  return PtzVectorXml("Velocity", pan, tilt, zoom, withZoom) + "<tptz:Timeout>PT" +
         std::to_string(std::max(1, timeoutSec)) + "S</tptz:Timeout>";
}

std::string RelativeMoveExtra(float pan, float tilt, float zoom) {
  return PtzVectorXml("Translation", pan, tilt, zoom, !(zoom == 0.0f));
}

float ReadXmlFloat(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0;
  const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (result.ec != std::errc() || !std::isfinite(value)) return 0.0f;
  return static_cast<float>(value);
}

bool ChoosePtzProfile(const XmlNode& root, PtzInfo& info, std::string& error) {
  std::vector<const XmlNode*> profiles;
  root.FindAll("Profiles", profiles);
  bool found = false;
  for (const XmlNode* profile : profiles) {
    const std::string token = profile->Attribute("token");
    if (token.empty()) continue;
    if (!found) info.profileToken = token;
    found = true;
    if (profile->Child("PTZConfiguration") != nullptr) {
      info.profileToken = token;
      info.available = true;
      break;
    }
  }
  if (!found) {
    error = LoadStringUtf8(61147);
    return false;
  }
  return true;
}

void ReadPtzNode(const XmlNode& root, PtzInfo& info) {
  const XmlNode* node = root.Find("PTZNode");
  if (node == nullptr) {
    info.available = false;
    return;
  }
  info.nodeToken = node->Attribute("token");
  info.nodeName = node->FindText("Name");
  if (const XmlNode* presets = node->Find("MaximumNumberOfPresets")) info.maxPresets = ReadXmlInt(presets->text);
  if (const XmlNode* home = node->Find("HomeSupported")) {
    std::string text = TrimXmlSpace(home->text);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    info.homeSupported = text == "true";
  }
  if (const XmlNode* spaces = node->Find("SupportedPTZSpaces")) {
    for (const XmlNode& space : spaces->children) {
      if (space.name == "ContinuousPanTiltVelocitySpace") {
        info.continuous = true;
      } else if (space.name == "RelativePanTiltTranslationSpace") {
        info.relative = true;
      } else if (space.name == "AbsolutePanTiltPositionSpace") {
        info.absolute = true;
      } else if (space.name.find("Zoom") != std::string::npos) {
        info.zoom = true;
      }
    }
  }
  info.available = info.available && (info.continuous || info.relative || info.absolute);
}

bool ReadPtzStatus(const XmlNode& root, PtzPosition& out, std::string& error) {
  out = PtzPosition();
  const XmlNode* status = root.Find("PTZStatus");
  const XmlNode* position = status ? status->Child("Position") : nullptr;
  const XmlNode* panTilt = position ? position->Child("PanTilt") : nullptr;
  if (panTilt == nullptr) {
    error = FormatStringUtf8(61212, "GetStatus");
    return false;
  }
  out.pan = ReadXmlFloat(panTilt->Attribute("x"));
  out.tilt = ReadXmlFloat(panTilt->Attribute("y"));
  if (const XmlNode* zoom = position->Child("Zoom")) out.zoom = ReadXmlFloat(zoom->Attribute("x"));
  out.valid = true;
  return true;
}

void ReadPtzPresets(const XmlNode& root, std::vector<PtzPreset>& out) {
  out.clear();
  std::vector<const XmlNode*> presets;
  root.FindAll("Preset", presets);
  for (const XmlNode* preset : presets) {
    PtzPreset p;
    p.token = preset->Attribute("token");
    if (p.token.empty()) continue;
    p.name = preset->FindText("Name");
    out.push_back(std::move(p));
  }
}

}  // namespace rtsp
