#include "onvif/soap_envelope.h"

#include <ctime>

#include "engine/camera_text.h"
#include "foundation/crypto.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"

namespace rtsp {

std::string BuildSoapEnvelope(const std::string& header, const std::string& body) {
  std::string out;
  out.reserve(header.size() + body.size() + 200);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"";
  out += ns::kSoap;
  out += "\"><s:Header>";
  out += header;
  out += "</s:Header><s:Body>";
  out += body;
  out += "</s:Body></s:Envelope>";
  return out;
}

std::string PasswordDigest(const std::vector<uint8_t>& nonce, const std::string& created,
                           const std::string& password) {
  std::string input(nonce.begin(), nonce.end());
  input += created;
  input += password;
  const std::vector<uint8_t> digest = Sha1(input.data(), input.size());
  return Base64Encode(digest.data(), digest.size());
}

std::string CreatedText(int64_t unixUs) {
  if (unixUs < 0) return std::string();
  const time_t seconds = static_cast<time_t>(unixUs / 1000000);
  tm fields{};
  if (gmtime_r(&seconds, &fields) == nullptr) return std::string();
  return StrPrintf("%04d-%02d-%02dT%02d:%02d:%02dZ", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                   fields.tm_hour, fields.tm_min, fields.tm_sec);
}

std::string SecurityHeaderText(const std::string& user, const std::string& password,
                               const std::vector<uint8_t>& nonce, const std::string& created) {
  std::string out = "<wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"";
  out += ns::kWsse;
  out += "\" xmlns:wsu=\"";
  out += ns::kWsu;
  out += "\"><wsse:UsernameToken><wsse:Username>";
  out += XmlEscape(user);
  out += "</wsse:Username><wsse:Password Type=\"";
  out += ns::kPasswordDigest;
  out += "\">";
  out += PasswordDigest(nonce, created, password);
  out += "</wsse:Password><wsse:Nonce EncodingType=\"";
  out += ns::kBase64Binary;
  out += "\">";
  out += Base64Encode(nonce.data(), nonce.size());
  out += "</wsse:Nonce><wsu:Created>";
  out += created;
  out += "</wsu:Created></wsse:UsernameToken></wsse:Security>";
  return out;
}

std::string AddressingHeader(const std::string& to, const std::string& action) {
  std::string out;
  if (!to.empty()) {
    out += "<wsa:To xmlns:wsa=\"";
    out += ns::kWsa;
    out += "\">";
    out += XmlEscape(to);
    out += "</wsa:To>";
  }
  if (!action.empty()) {
    out += "<wsa:Action xmlns:wsa=\"";
    out += ns::kWsa;
    out += "\">";
    out += action;
    out += "</wsa:Action>";
  }
  return out;
}

std::string SoapFaultText(const XmlNode& root) {
  const XmlNode* fault = root.name == "Fault" ? &root : root.Find("Fault");
  if (fault == nullptr) return std::string();
  std::string result;
  std::vector<const XmlNode*> nodes;
  fault->FindAll("Value", nodes);
  for (const XmlNode* value : nodes) {
    if (!result.empty()) result += " / ";
    result += value->text;
  }
  nodes.clear();
  fault->FindAll("Text", nodes);
  for (const XmlNode* text : nodes) {
    if (text->text.empty()) continue;
    if (!result.empty()) result += " / ";
    result += text->text;
  }
  return result;
}

std::string HttpErrorText(const std::string& operation, const HttpResponse& response) {
  if (response.closedWithoutReply) return operation + ": connection closed without a reply";
  std::string text = StrPrintf("%s: HTTP %d", operation.c_str(), response.status);
  XmlNode root;
  std::string ignored;
  if (!response.body.empty() && ParseXml(response.body, root, ignored)) {
    const std::string fault = SoapFaultText(root);
    if (!fault.empty()) text += " " + CameraTextForLog(fault);
  }
  return text;
}

bool ParseSoapResponse(const std::string& operation, const std::string& body, XmlNode& root, std::string& error) {
  std::string readerError;
  if (!ParseXml(body, root, readerError)) {
    error = FormatStringUtf8(61141, operation.c_str(), readerError.c_str());
    return false;
  }
  const std::string fault = SoapFaultText(root);
  if (!fault.empty()) {
    error = operation + ": " + CameraTextForLog(fault);
    return false;
  }
  return true;
}

}  // namespace rtsp
