#include "onvif/onvif_device.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "foundation/message_texts.h"
#include "onvif/soap_envelope.h"

namespace rtsp {
namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TOLLVANE_SOURCE_DIR) + "/tests/fixtures/onvif/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

XmlNode Tree(const std::string& name) {
  XmlNode root;
  std::string error;
  EXPECT_TRUE(ParseXml(Fixture(name), root, error)) << name << ": " << error;
  return root;
}

TEST(OnvifDevice, ProfilesOfRecordedCameras) {
  struct Case {
    const char* maker;
    std::vector<OnvifProfile> profiles;
  } cases[] = {
      {"axis", {{"profile_1_h264", "profile_1 h264", "H264", 1280, 720, 30, ""},
                {"profile_1_jpeg", "profile_1 jpeg", "JPEG", 1280, 720, 30, ""}}},
      {"hikvision", {{"Profile_1", "mainStream", "H264", 1280, 720, 10, ""},
                     {"Profile_2", "subStream", "H264", 704, 480, 30, ""},
                     {"Profile_3", "thirdStream", "H264", 704, 480, 30, ""}}},
      {"hikvision-fixed", {{"Profile_1", "mainStream", "H264", 1280, 720, 10, ""},
                           {"Profile_2", "subStream", "H264", 352, 240, 30, ""}}},
      {"pelco", {{"0", "Primary", "H264", 1920, 1080, 30, ""}, {"1", "Secondary", "JPEG", 1920, 1080, 5, ""}}},
      {"trendnet", {{"Profile_1", "mainStream", "H264", 1280, 720, 30, ""},
                    {"Profile_2", "subStream", "JPEG", 352, 240, 30, ""}}},
  };
  for (const Case& c : cases) {
    std::vector<OnvifProfile> profiles;
    std::string error;
    ASSERT_TRUE(ParseProfiles(Fixture(std::string("GetProfiles/") + c.maker + "-1.xml"), profiles, error)) << error;
    ASSERT_EQ(profiles.size(), c.profiles.size()) << c.maker;
    for (size_t i = 0; i < profiles.size(); ++i) {
      SCOPED_TRACE(std::string(c.maker) + " profile " + std::to_string(i));
      EXPECT_EQ(profiles[i].token, c.profiles[i].token);
      EXPECT_EQ(profiles[i].name, c.profiles[i].name);
      EXPECT_EQ(profiles[i].encoding, c.profiles[i].encoding);
      EXPECT_EQ(profiles[i].width, c.profiles[i].width);
      EXPECT_EQ(profiles[i].height, c.profiles[i].height);
      EXPECT_EQ(profiles[i].frameRateLimit, c.profiles[i].frameRateLimit);
    }
  }
}

TEST(OnvifDevice, ProfilesWithoutTokenSkipped) {
  const std::string body =
      "<E><Body><R><Profiles token=\"a\"><Name> main </Name></Profiles><Profiles><Name>x</Name></Profiles>"
      "<Profiles token=\"b\"><VideoEncoderConfiguration><Encoding>H265</Encoding><Resolution><Width> 640x"
      "</Width></Resolution></VideoEncoderConfiguration></Profiles></R></Body></E>";
  std::vector<OnvifProfile> profiles;
  std::string error;
  ASSERT_TRUE(ParseProfiles(body, profiles, error));
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].name, "main");
  EXPECT_EQ(profiles[1].encoding, "H265");
  EXPECT_EQ(profiles[1].width, 640);
  EXPECT_FALSE(ParseProfiles("<E><Profiles/></E>", profiles, error));
  EXPECT_EQ(error, LoadStringUtf8(61147));
}

TEST(OnvifDevice, StreamUrisAndDeviceInformation) {
  const std::pair<const char*, const char*> uris[] = {
      {"axis", "rtsp://192.168.0.19/onvif-media/media.amp?profile=profile_1_jpeg&sessiontimeout=60&streamtype=unicast"},
      {"hikvision", "rtsp://10.10.1.60:554/Streaming/Channels/3?transportmode=unicast&profile=Profile_3"},
      {"pelco", "rtsp://10.10.1.66/stream2_v"},
      {"trendnet", "rtsp://10.10.1.67:554/Streaming/Channels/102?transportmode=unicast&profile=Profile_2"},
  };
  for (const auto& [maker, expected] : uris) {
    std::string uri, error;
    ASSERT_TRUE(ParseStreamUri(Fixture(std::string("GetStreamUri/") + maker + "-1.xml"), uri, error)) << error;
    EXPECT_EQ(uri, expected);
  }
  const std::vector<std::pair<const char*, OnvifDeviceInfo>> devices = {
      {"axis", {"AXIS", "AXIS Q6045-E", "5.55.1.2", "00408CFAB754"}},
      {"hikvision", {"HIKVISION", "DS-2DF7276-AEL", "V5.1.6 build 140401", "DS-2DF7276-AEL20140613CCWR468714298B"}},
      {"pelco", {"Pelco", "D6230L", "2.9.0.4.9340-A0.0", "J250117"}},
      {"trendnet", {"TRENDnet", "TV-IP320PI", "V5.3.4 build 160830", "TV-IP320PI20161206AAWR863642784"}},
  };
  for (const auto& [maker, expected] : devices) {
    OnvifDeviceInfo info;
    std::string error;
    ASSERT_TRUE(ParseDeviceInformation(Fixture(std::string("GetDeviceInformation/") + maker + "-1.xml"), info, error));
    EXPECT_EQ(info.manufacturer, expected.manufacturer);
    EXPECT_EQ(info.model, expected.model);
    EXPECT_EQ(info.firmwareVersion, expected.firmwareVersion);
    EXPECT_EQ(info.serialNumber, expected.serialNumber);
  }
  OnvifDeviceInfo info;
  std::string error;
  EXPECT_FALSE(ParseDeviceInformation(Fixture("GetDeviceInformation/trendnet-2.xml"), info, error));
  EXPECT_EQ(error, "GetDeviceInformation: env:Sender / ter:NotAuthorized / The action requested requires "
                   "authorization and the sender is not authorized");
  EXPECT_FALSE(ParseDeviceInformation(Fixture("GetProfiles/pelco-1.xml"), info, error));
  EXPECT_EQ(error, LoadStringUtf8(61213));
}

TEST(OnvifDevice, CameraClocks) {
  const std::pair<const char*, int64_t> clocks[] = {
      {"axis", 1519772999},       // 2018-02-27 23:09:59 UTC
      {"hikvision", 1519756081},  // 18:28:01
      {"pelco", 1519755011},      // 18:10:11
      {"trendnet", 1519756611},   // 18:36:51
  };
  for (const auto& [maker, expected] : clocks) {
    int64_t seconds = 0;
    std::string error;
    ASSERT_TRUE(ParseCameraUtcSeconds(Tree(std::string("GetSystemDateAndTime/") + maker + "-1.xml"), seconds, error));
    EXPECT_EQ(seconds, expected) << maker;
  }
  XmlNode root;
  std::string error;
  int64_t seconds = 7;
  ASSERT_TRUE(ParseXml("<a><UTCDateTime><Date><Year>1999</Year><Month>1</Month><Day>1</Day></Date></UTCDateTime></a>",
                       root, error));
  EXPECT_FALSE(ParseCameraUtcSeconds(root, seconds, error));
  EXPECT_EQ(error, LoadStringUtf8(61143));
  ASSERT_TRUE(ParseXml("<a><LocalDateTime/></a>", root, error));
  EXPECT_FALSE(ParseCameraUtcSeconds(root, seconds, error));
  EXPECT_EQ(error, LoadStringUtf8(61142));
  EXPECT_EQ(seconds, 7);
  // Out-of-range fields are normalised: 31 April is 1 May.
  ASSERT_TRUE(ParseXml("<a><UTCDateTime><Year>2024</Year><Month>4</Month><Day>31</Day></UTCDateTime></a>", root, error));
  ASSERT_TRUE(ParseCameraUtcSeconds(root, seconds, error));
  EXPECT_EQ(seconds, 1714521600);
}

TEST(OnvifDevice, CapabilityAddresses) {
  struct Case {
    const char* maker;
    const char* events;
    const char* media;
    const char* ptz;  // "" when the camera has none
  } cases[] = {
      {"axis", "http://192.168.0.19/onvif/services", "http://192.168.0.19/onvif/services",
       "http://192.168.0.19/onvif/services"},
      {"hikvision-fixed", "http://10.10.1.65/onvif/Events", "http://10.10.1.65/onvif/Media", ""},
      {"pelco", "http://10.10.1.66/onvif/eventing_service", "http://10.10.1.66/onvif/media_service",
       "http://10.10.1.66/onvif/ptz_service"},
  };
  for (const Case& c : cases) {
    const XmlNode root = Tree(std::string("GetCapabilities/") + c.maker + "-1.xml");
    const XmlNode* capabilities = root.Find("Capabilities");
    ASSERT_NE(capabilities, nullptr);
    std::string events, media, ptz = "unchanged";
    EXPECT_TRUE(ReadXAddr(*capabilities, "Events", events));
    EXPECT_TRUE(ReadXAddr(*capabilities, "Media", media));
    EXPECT_EQ(ReadXAddr(*capabilities, "PTZ", ptz), *c.ptz != 0);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(media, c.media);
    EXPECT_EQ(ptz, *c.ptz ? c.ptz : "unchanged");
  }
  XmlNode root;
  std::string error;
  ASSERT_TRUE(ParseXml("<C><Media><XAddr>https://cam/onvif/media</XAddr></Media></C>", root, error));
  std::string media = "default";
  EXPECT_FALSE(ReadXAddr(root, "Media", media));
  EXPECT_EQ(media, "default");
}

TEST(OnvifDevice, NumbersInTheCLocale) {
  EXPECT_EQ(ReadXmlInt(" \n-42abc"), -42);
  EXPECT_EQ(ReadXmlInt("+7"), 7);
  EXPECT_EQ(ReadXmlInt("x1"), 0);
  EXPECT_EQ(ReadXmlInt("99999999999999999999"), INT32_MAX);
}

}  // namespace
}  // namespace rtsp
