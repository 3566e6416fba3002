#include "onvif/camera_probe_urls.h"

#include <gtest/gtest.h>

namespace rtsp {
namespace {

TEST(CameraProbeUrls, AccountPutIntoStreamUrl) {
  struct Case {
    const char* url;
    const char* user;
    const char* password;
    const char* expected;
  } cases[] = {
      {"RTSP://10.0.0.5/live", "ad@min", "pa:ss", "rtsp://ad%40min:pa%3Ass@10.0.0.5/live"},
      {"rtsp://10.0.0.5/live", "admin", "", "rtsp://admin@10.0.0.5/live"},
      {"rtsp://10.0.0.5:8554/a?b=1", "", "", "rtsp://10.0.0.5:8554/a?b=1"},
      {"rtsp://old:pw@10.0.0.5", "u", "p w/%#?[]", "rtsp://u:p%20w%2F%25%23%3F%5B%5D@10.0.0.5"},
      {"rtsp://[fe80::1]:554/s", "\xE3\x81\x82", "x", "rtsp://%E3%81%82:x@[fe80::1]:554/s"},
      {"http://10.0.0.5/live", "a", "b", "http://10.0.0.5/live"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeRtspUrlWithCredentials(c.url, c.user, c.password), c.expected) << c.url;
}

TEST(CameraProbeUrls, HostReplacedByProbedAddress) {
  struct Case {
    const char* uri;
    const char* address;
    const char* expected;
  } cases[] = {
      {"rtsp://10.0.0.9:554/h264", "192.168.1.40", "rtsp://192.168.1.40/h264"},
      {"rtsp://10.0.0.9:8554/h264", "192.168.1.40", "rtsp://192.168.1.40:8554/h264"},
      {"rtsp://user:pw@cam.local/a/b?c", "192.168.1.40", "rtsp://192.168.1.40/a/b?c"},
      {"rtsp://10.0.0.9", "192.168.1.40", "rtsp://192.168.1.40/"},
      {"rtsp://[2001:db8::5]:9000/x", "192.168.1.40", "rtsp://192.168.1.40:9000/x"},
      {"rtsp://[2001:db8::5]/x", "fd00::7", "rtsp://[fd00::7]/x"},
      {"http://10.0.0.9/x", "192.168.1.40", "http://10.0.0.9/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceUrlHost(c.uri, c.address), c.expected) << c.uri;
}

TEST(CameraProbeUrls, AuthorizationFailures) {
  struct Case {
    const char* text;
    bool refused;
  } cases[] = {
      {"GetDeviceInformation: HTTP 400 env:Sender / ter:NotAuthorized / Sender not Authorized", true},
      {"GetProfiles: HTTP 400 s:Sender / wsse:FailedAuthentication / The security token could not be authenticated",
       true},
      {"GetProfiles: HTTP 401", true},
      {"GetProfiles: HTTP 403", true},
      {"GetDeviceInformation: HTTP 500 env:Receiver / ter:ActionNotSupported", false},
      {"GetProfiles: connection closed without a reply", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAuthorizationFailure(c.text), c.refused) << c.text;
}

}  // namespace
}  // namespace rtsp
