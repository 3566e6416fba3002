// The PTZ operations of the ONVIF client.
#include <cstdio>

#include "foundation/message_texts.h"
#include "onvif/onvif_client.h"
#include "onvif/ptz_xml.h"
#include "onvif/soap_envelope.h"

namespace rtsp {

namespace {

std::string PtzAction(const char* operation) { return std::string(ns::kPtz) + "/" + operation; }

}  // namespace

bool OnvifClient::PtzCall(const std::string& operation, const std::string& action, const std::string& body,
                          XmlNode* reply, std::string& error) {
  const std::string envelope = BuildSoapEnvelope(SecurityHeader() + AddressingHeader("", action), body);
  HttpResponse response;
  if (!Post(ptzUrl, action, envelope, timeoutMs, response, error)) return false;
  if (response.status != 200) {
    error = HttpErrorText(operation, response);
    return false;
  }
  if (reply != nullptr) {
    std::string readerError;
    if (!ParseXml(response.body, *reply, readerError)) {
      error = operation + ": " + readerError;
      return false;
    }
  }
  return true;
}

bool OnvifClient::GetPtzInfo(PtzInfo& out, std::string& error) {
  out = PtzInfo();
  const std::string action = std::string(ns::kMedia) + "/GetProfiles";
  const std::string envelope =
      BuildSoapEnvelope(SecurityHeader() + AddressingHeader("", action),
                        std::string("<trt:GetProfiles xmlns:trt=\"") + ns::kMedia + "\"/>");
  HttpResponse response;
  if (!Post(mediaUrl, action, envelope, timeoutMs, response, error)) return false;
  if (response.status != 200) {
    error = HttpErrorText("GetProfiles", response);
    return false;
  }
  XmlNode profiles;
  std::string readerError;
  if (!ParseXml(response.body, profiles, readerError)) {
    error = FormatStringUtf8(61141, "GetProfiles", readerError.c_str());
    return false;
  }
  if (!ChoosePtzProfile(profiles, out, error)) return false;
  XmlNode nodes;
  const std::string body = std::string("<tptz:GetNodes xmlns:tptz=\"") + ns::kPtz + "\"/>";
  if (!PtzCall("GetNodes", PtzAction("GetNodes"), body, &nodes, error)) {
    out.available = false;
    return false;
  }
  ReadPtzNode(nodes, out);
  return true;
}

bool OnvifClient::GetStatus(const std::string& profileToken, PtzPosition& out, std::string& error) {
  out = PtzPosition();
  XmlNode root;
  if (!PtzCall("GetStatus", PtzAction("GetStatus"), PtzOperationBody("GetStatus", profileToken), &root, error)) {
    return false;
  }
  return ReadPtzStatus(root, out, error);
}

bool OnvifClient::GetPresets(const std::string& profileToken, std::vector<PtzPreset>& out, std::string& error) {
  out.clear();
  XmlNode root;
  if (!PtzCall("GetPresets", PtzAction("GetPresets"), PtzOperationBody("GetPresets", profileToken), &root,
               error)) {
    return false;
  }
  ReadPtzPresets(root, out);
  return true;
}

bool OnvifClient::ContinuousMove(const std::string& profileToken, float pan, float tilt, float zoom, int timeoutSec,
                                 std::string& error) {
  return PtzCall("ContinuousMove", PtzAction("ContinuousMove"),
                 PtzOperationBody("ContinuousMove", profileToken, ContinuousMoveExtra(pan, tilt, zoom, timeoutSec)),
                 nullptr, error);
}

bool OnvifClient::RelativeMove(const std::string& profileToken, float pan, float tilt, float zoom,
                               std::string& error) {
  return PtzCall("RelativeMove", PtzAction("RelativeMove"),
                 PtzOperationBody("RelativeMove", profileToken, RelativeMoveExtra(pan, tilt, zoom)), nullptr, error);
}

bool OnvifClient::Stop(const std::string& profileToken, std::string& error) {
  return PtzCall("Stop", PtzAction("Stop"),
                 PtzOperationBody("Stop", profileToken, "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom>"),
                 nullptr, error);
}

bool OnvifClient::GotoPreset(const std::string& profileToken, const std::string& presetToken, std::string& error) {
  return PtzCall("GotoPreset", PtzAction("GotoPreset"),
                 PtzOperationBody("GotoPreset", profileToken,
                                  "<tptz:PresetToken>" + XmlEscape(presetToken) + "</tptz:PresetToken>"),
                 nullptr, error);
}

}  // namespace rtsp
