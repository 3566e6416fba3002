// SOAP 1.2 envelopes with WS-Security UsernameToken digest and WS-Addressing
// headers, and the texts made of replies that are not what was asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "onvif/http_response.h"
#include "onvif/xml_reader.h"

namespace rtsp {

namespace ns {
inline constexpr char kSoap[] = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr char kWsse[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr char kWsu[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr char kWsa[] = "http://www.w3.org/2005/08/addressing";
inline constexpr char kDevice[] = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr char kMedia[] = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr char kSchema[] = "http://www.onvif.org/ver10/schema";
inline constexpr char kPtz[] = "http://www.onvif.org/ver20/ptz/wsdl";
inline constexpr char kEvents[] = "http://www.onvif.org/ver10/events/wsdl";
inline constexpr char kWsnt[] = "http://docs.oasis-open.org/wsn/b-2";
inline constexpr char kWsntWsdl[] = "http://docs.oasis-open.org/wsn/bw-2";
inline constexpr char kPasswordDigest[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
inline constexpr char kBase64Binary[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";
}  // namespace ns

std::string BuildSoapEnvelope(const std::string& header, const std::string& body);

// Base64 of SHA-1 over nonce, created and password (UsernameToken Profile).
std::string PasswordDigest(const std::vector<uint8_t>& nonce, const std::string& created,
                           const std::string& password);
// "YYYY-MM-DDThh:mm:ssZ" of a camera-clock instant; "" before 1970 or when
// the calendar conversion fails.
std::string CreatedText(int64_t unixUs);
// The wsse:Security element for these values.
std::string SecurityHeaderText(const std::string& user, const std::string& password,
                               const std::vector<uint8_t>& nonce, const std::string& created);
// wsa:To (when to is not empty) and wsa:Action (when action is not empty).
std::string AddressingHeader(const std::string& to, const std::string& action);

// "code / subcode / reason" of a SOAP fault in root; "" when there is none.
std::string SoapFaultText(const XmlNode& root);
// "<operation>: HTTP <status>[ <fault text>]", or "<operation>: connection
// closed without a reply".
std::string HttpErrorText(const std::string& operation, const HttpResponse& response);
// Parses a reply body; a body that is not XML or holds a fault is an error.
bool ParseSoapResponse(const std::string& operation, const std::string& body, XmlNode& root, std::string& error);

}  // namespace rtsp
