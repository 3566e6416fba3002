#include "onvif/onvif_device.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "onvif/http_url.h"
#include "onvif/onvif_client.h"
#include "onvif/soap_envelope.h"

namespace rtsp {

namespace {

std::string Action(const char* ns, const char* operation) { return std::string(ns) + "/" + operation; }

std::string DeviceBody(const std::string& element, const std::string& inner = "") {
  std::string body = "<tds:" + element + " xmlns:tds=\"" + ns::kDevice + "\"";
  return inner.empty() ? body + "/>" : body + ">" + inner + "</tds:" + element + ">";
}

std::string TrimmedText(const XmlNode& node, const char* name) { return TrimXmlSpace(node.FindText(name)); }

}  // namespace

int32_t ReadXmlInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t end = i;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  int64_t value = 0;
  const auto result = std::from_chars(text.data() + i, text.data() + end, value);
  if (result.ec == std::errc::result_out_of_range) value = INT32_MAX;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(negative ? -value : value);
}

bool ParseCameraUtcSeconds(const XmlNode& root, int64_t& seconds, std::string& error) {
  const XmlNode* utc = root.Find("UTCDateTime");
  if (utc == nullptr) {
    error = LoadStringUtf8(61142);
    return false;
  }
  tm fields{};
  fields.tm_year = ReadXmlInt(utc->FindText("Year")) - 1900;
  fields.tm_mon = ReadXmlInt(utc->FindText("Month")) - 1;
  fields.tm_mday = ReadXmlInt(utc->FindText("Day"));
  fields.tm_hour = ReadXmlInt(utc->FindText("Hour"));
  fields.tm_min = ReadXmlInt(utc->FindText("Minute"));
  fields.tm_sec = ReadXmlInt(utc->FindText("Second"));
  const time_t t = fields.tm_year >= 100 ? timegm(&fields) : static_cast<time_t>(-1);
  if (t == static_cast<time_t>(-1)) {
    error = LoadStringUtf8(61143);
    return false;
  }
  seconds = static_cast<int64_t>(t);
  return true;
}

bool ReadXAddr(const XmlNode& capabilities, const char* category, std::string& url) {
  const XmlNode* service = capabilities.Child(category);
  if (service == nullptr) return false;
  const std::string address = service->FindText("XAddr");
  std::string host, path;
  uint16_t port = 0;
  if (address.empty() || !ParseHttpUrl(address, host, port, path)) return false;
  url = address;
  return true;
}

bool ParseDeviceInformation(const std::string& body, OnvifDeviceInfo& out, std::string& error) {
  out = OnvifDeviceInfo();
  XmlNode root;
  if (!ParseSoapResponse("GetDeviceInformation", body, root, error)) return false;
  const XmlNode* response = root.Find("GetDeviceInformationResponse");
  if (response == nullptr) {
    error = LoadStringUtf8(61213);
    return false;
  }
  out.manufacturer = TrimmedText(*response, "Manufacturer");
  out.model = TrimmedText(*response, "Model");
  out.firmwareVersion = TrimmedText(*response, "FirmwareVersion");
  out.serialNumber = TrimmedText(*response, "SerialNumber");
  return true;
}

bool ParseProfiles(const std::string& body, std::vector<OnvifProfile>& out, std::string& error) {
  out.clear();
  XmlNode root;
  if (!ParseSoapResponse("GetProfiles", body, root, error)) return false;
  std::vector<const XmlNode*> nodes;
  root.FindAll("Profiles", nodes);
  for (const XmlNode* node : nodes) {
    OnvifProfile profile;
    profile.token = node->Attribute("token");
    if (profile.token.empty()) continue;
    if (const XmlNode* name = node->Child("Name")) profile.name = TrimXmlSpace(name->text);
    if (const XmlNode* encoder = node->Child("VideoEncoderConfiguration")) {
      profile.encoding = TrimmedText(*encoder, "Encoding");
      if (const XmlNode* resolution = encoder->Child("Resolution")) {
        profile.width = ReadXmlInt(resolution->FindText("Width"));
        profile.height = ReadXmlInt(resolution->FindText("Height"));
      }
      profile.frameRateLimit = ReadXmlInt(encoder->FindText("FrameRateLimit"));
    }
    out.push_back(std::move(profile));
  }
  if (out.empty()) {
    error = LoadStringUtf8(61147);
    return false;
  }
  return true;
}

bool ParseStreamUri(const std::string& body, std::string& uri, std::string& error) {
  XmlNode root;
  if (!ParseSoapResponse("GetStreamUri", body, root, error)) return false;
  const XmlNode* mediaUri = root.Find("MediaUri");
  uri = mediaUri ? TrimmedText(*mediaUri, "Uri") : std::string();
  if (uri.empty()) {
    error = LoadStringUtf8(61214);
    return false;
  }
  return true;
}

bool OnvifClient::GetSystemDateAndTime(std::string& error) {
  const std::string envelope = BuildSoapEnvelope("", DeviceBody("GetSystemDateAndTime"));
  HttpResponse response;
  const int64_t t0 = NowUs();
  if (!Post(deviceUrl, Action(ns::kDevice, "GetSystemDateAndTime"), envelope, timeoutMs, response, error)) {
    return false;
  }
  const int64_t t1 = NowUs();
  if (response.status != 200) {
    error = HttpErrorText("GetSystemDateAndTime", response);
    return false;
  }
  XmlNode root;
  std::string readerError;
  if (!ParseXml(response.body, root, readerError)) {
    error = FormatStringUtf8(61141, "GetSystemDateAndTime", readerError.c_str());
    return false;
  }
  int64_t cameraSeconds = 0;
  if (!ParseCameraUtcSeconds(root, cameraSeconds, error)) return false;
  // The camera's whole second stands for the middle of that second.
  clockOffsetUs = cameraSeconds * 1000000 - (t0 + t1) / 2 + 500000;
  return true;
}

bool OnvifClient::GetCapabilities(std::string& error) {
  const std::string envelope =
      BuildSoapEnvelope(SecurityHeader(), DeviceBody("GetCapabilities", "<tds:Category>All</tds:Category>"));
  HttpResponse response;
  if (!Post(deviceUrl, Action(ns::kDevice, "GetCapabilities"), envelope, timeoutMs, response, error)) return false;
  if (response.status != 200) {
    error = HttpErrorText("GetCapabilities", response);
    return false;
  }
  XmlNode root;
  std::string readerError;
  if (!ParseXml(response.body, root, readerError)) {
    error = FormatStringUtf8(61141, "GetCapabilities", readerError.c_str());
    return false;
  }
  const XmlNode* capabilities = root.Find("Capabilities");
  if (capabilities == nullptr) {
    error = LoadStringUtf8(61144);
    return false;
  }
  ReadXAddr(*capabilities, "Events", eventsUrl);
  ReadXAddr(*capabilities, "Media", mediaUrl);
  ReadXAddr(*capabilities, "PTZ", ptzUrl);
  return true;
}

bool OnvifClient::GetDeviceInformation(OnvifDeviceInfo& out, std::string& error) {
  const std::string envelope = BuildSoapEnvelope(SecurityHeader(), DeviceBody("GetDeviceInformation"));
  HttpResponse response;
  if (!Post(deviceUrl, Action(ns::kDevice, "GetDeviceInformation"), envelope, timeoutMs, response, error)) {
    return false;
  }
  if (response.status != 200) {
    error = HttpErrorText("GetDeviceInformation", response);
    return false;
  }
  return ParseDeviceInformation(response.body, out, error);
}

bool OnvifClient::GetProfiles(std::vector<OnvifProfile>& out, std::string& error, size_t maxStreamUris) {
  out.clear();
  const std::string envelope = BuildSoapEnvelope(
      SecurityHeader(), std::string("<trt:GetProfiles xmlns:trt=\"") + ns::kMedia + "\"/>");
  HttpResponse response;
  if (!Post(mediaUrl, Action(ns::kMedia, "GetProfiles"), envelope, timeoutMs, response, error)) return false;
  if (response.status != 200) {
    error = HttpErrorText("GetProfiles", response);
    return false;
  }
  if (!ParseProfiles(response.body, out, error)) return false;
  // A camera may list thousands of profiles: one request each would hold
  // the caller for as many round trips.
  const size_t asked = std::min(out.size(), maxStreamUris);
  for (size_t i = 0; i < asked; ++i) {
    OnvifProfile& profile = out[i];
    const std::string body =
        std::string("<trt:GetStreamUri xmlns:trt=\"") + ns::kMedia + "\" xmlns:tt=\"" + ns::kSchema +
        "\"><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol>"
        "</tt:Transport></trt:StreamSetup><trt:ProfileToken>" +
        XmlEscape(profile.token) + "</trt:ProfileToken></trt:GetStreamUri>";
    HttpResponse uriResponse;
    if (!Post(mediaUrl, Action(ns::kMedia, "GetStreamUri"), BuildSoapEnvelope(SecurityHeader(), body), timeoutMs,
              uriResponse, error)) {
      return false;
    }
    if (uriResponse.status != 200) continue;
    std::string ignored;
    ParseStreamUri(uriResponse.body, profile.streamUri, ignored);
  }
  return true;
}

}  // namespace rtsp
