#include "onvif/soap_envelope.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "onvif/http_url.h"
#include "onvif/onvif_client.h"

namespace rtsp {
namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TOLLVANE_SOURCE_DIR) + "/tests/fixtures/onvif/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The UsernameToken digest example published for ONVIF clients.
TEST(SoapEnvelope, PublishedDigestExample) {
  std::vector<uint8_t> nonce;
  ASSERT_TRUE(Base64Decode("LKqI6G/AikKCQrN0zqZFlg==", nonce));
  EXPECT_EQ(PasswordDigest(nonce, "2010-09-16T07:50:45Z", "userpassword"), "tuOSpGlFlIXsozq4HFNeeGeFLEI=");
}

TEST(SoapEnvelope, SecurityAndAddressingText) {
  const std::vector<uint8_t> nonce(16, 0);
  EXPECT_EQ(SecurityHeaderText("a<b", "", nonce, "2024-05-01T12:00:00Z"),
            std::string("<wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"") + ns::kWsse + "\" xmlns:wsu=\"" +
                ns::kWsu + "\"><wsse:UsernameToken><wsse:Username>a&lt;b</wsse:Username><wsse:Password Type=\"" +
                ns::kPasswordDigest + "\">" + PasswordDigest(nonce, "2024-05-01T12:00:00Z", "") +
                "</wsse:Password><wsse:Nonce EncodingType=\"" + ns::kBase64Binary +
                "\">AAAAAAAAAAAAAAAAAAAAAA==</wsse:Nonce><wsu:Created>2024-05-01T12:00:00Z</wsu:Created>"
                "</wsse:UsernameToken></wsse:Security>");
  EXPECT_EQ(AddressingHeader("http://h/a?x=1&y=2", "urn:act"),
            std::string("<wsa:To xmlns:wsa=\"") + ns::kWsa + "\">http://h/a?x=1&amp;y=2</wsa:To><wsa:Action xmlns:wsa=\"" +
                ns::kWsa + "\">urn:act</wsa:Action>");
  EXPECT_EQ(AddressingHeader("", ""), "");
  EXPECT_EQ(BuildSoapEnvelope("", "<b/>"),
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"") + ns::kSoap +
                "\"><s:Header></s:Header><s:Body><b/></s:Body></s:Envelope>");
  EXPECT_EQ(CreatedText(1714564800000000), "2024-05-01T12:00:00Z");
  EXPECT_EQ(CreatedText(-1), "");
}

// The Created time follows the camera's clock.
TEST(SoapEnvelope, CreatedOnTheCamerasClock) {
  OnvifClient client("cam", 80, "u", "p");
  client.clockOffsetUs = 30 * 3600 * 1000000LL;  // 30 hours ahead
  const std::string header = client.SecurityHeader();
  const size_t at = header.find("<wsu:Created>") + 13;
  const std::string expectedPrefix = CreatedText(NowUs() + client.clockOffsetUs).substr(0, 13);  // to the hour
  EXPECT_EQ(header.substr(at, 13), expectedPrefix);
}

TEST(SoapEnvelope, FaultTextsOfRecordedCameras) {
  struct Case {
    const char* file;
    const char* text;
  } cases[] = {
      {"Fault/axis-1.xml", "SOAP-ENV:Sender / ter:NotAuthorized / Sender not authorized / The action requested "
                           "requires authorization and the sender is not authorized"},
      {"Fault/axis-2.xml", "SOAP-ENV:Sender"},
      {"Fault/axis-3.xml", "SOAP-ENV:Receiver / ter:ActionNotSupported / ter:AudioNotSupported / No audio "
                           "support / The NVT does not support audio"},
      {"Fault/hikvision-1.xml", "env:Reveiver / ter:InvalidDot11 / ter:ActionNotSupported / "
                                "IEEE802.11Configuration is not support"},
      {"Fault/pelco-1.xml", "SOAP-ENV:Receiver / ter:ActionNotSupported / Optional Action Not Implemented"},
      {"CreatePullPointSubscription/axis-2.xml", "SOAP-ENV:Receiver"},
      {"PullMessages/axis-1.xml", "SOAP-ENV:Sender / ter:InvalidArgs"},
      {"GetProfiles/axis-1.xml", ""},
  };
  for (const Case& c : cases) {
    XmlNode root;
    std::string error;
    ASSERT_TRUE(ParseXml(Fixture(c.file), root, error)) << c.file << ": " << error;
    EXPECT_EQ(SoapFaultText(root), c.text) << c.file;
  }
}

TEST(SoapEnvelope, ErrorTexts) {
  HttpResponse closed;
  closed.closedWithoutReply = true;
  EXPECT_EQ(HttpErrorText("Renew", closed), "Renew: connection closed without a reply");
  HttpResponse fault;
  fault.status = 500;
  fault.body = Fixture("Fault/pelco-1.xml");
  EXPECT_EQ(HttpErrorText("GetDeviceInformation", fault),
            "GetDeviceInformation: HTTP 500 SOAP-ENV:Receiver / ter:ActionNotSupported / Optional Action Not "
            "Implemented");
  // Camera text cannot forge a second log line.
  HttpResponse forged;
  forged.status = 400;
  forged.body = "<Fault><Text>bad&#10;[2024/01/01 00:00:00] ERROR forged</Text></Fault>";
  EXPECT_EQ(HttpErrorText("Renew", forged), "Renew: HTTP 400 bad[2024/01/01 00:00:00] ERROR forged");
  HttpResponse notXml;
  notXml.status = 404;
  notXml.body = "<html>";
  EXPECT_EQ(HttpErrorText("GetProfiles", notXml), "GetProfiles: HTTP 404");
  XmlNode root;
  std::string error;
  const std::string cut = Fixture("GetProfiles/axis-1.xml");
  EXPECT_FALSE(ParseSoapResponse("GetProfiles", cut.substr(0, cut.size() - 20), root, error));
  EXPECT_EQ(error, "GetProfiles: Unexpected end of XML (<SOAP-ENV:Envelope> is not closed)");
  EXPECT_FALSE(ParseSoapResponse("GetServices", Fixture("Fault/pelco-1.xml"), root, error));
  EXPECT_EQ(error, "GetServices: SOAP-ENV:Receiver / ter:ActionNotSupported / Optional Action Not Implemented");
}

TEST(HttpUrl, ServiceAddresses) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    uint16_t port;
    const char* path;
  } cases[] = {
      {"http://192.168.0.19/onvif/services", true, "192.168.0.19", 80, "/onvif/services"},
      {"HTTP://user:pw@cam:8080", true, "cam", 8080, "/"},
      {"http://[fe80::1]:2020/onvif/device_service?x=1", true, "fe80::1", 2020, "/onvif/device_service?x=1"},
      {"http://[fe80::1]/a", true, "fe80::1", 80, "/a"},
      {"http://10.10.1.60/onvif/Events/PullSubManager_2018-02-27T18:28:52Z_5", true, "10.10.1.60", 80,
       "/onvif/Events/PullSubManager_2018-02-27T18:28:52Z_5"},
      {"https://cam/onvif", false, "", 0, ""},
      {"http:///path", false, "", 0, ""},
      {"http://cam:0/", false, "", 0, ""},
      {"http://cam:65536/", false, "", 0, ""},
      {"http://cam:/", false, "", 0, ""},
      {"http://[fe80::1/", false, "", 0, ""},
      {"http://[fe80::1]x/", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    std::string host, path;
    uint16_t port = 0;
    EXPECT_EQ(ParseHttpUrl(c.url, host, port, path), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_EQ(path, c.path) << c.url;
  }
  EXPECT_EQ(SafeRequestTarget("/a b\r\n\x7F\xC3\xA9?x=1"), "/a%20b%0D%0A%7F%C3%A9?x=1");
  OnvifClient client("fe80::1", 2020, "", "");
  EXPECT_EQ(client.deviceUrl, "http://[fe80::1]:2020/onvif/device_service");
  EXPECT_EQ(client.eventsUrl, "http://[fe80::1]:2020/onvif/service");
}

}  // namespace
}  // namespace rtsp
