#include "onvif/camera_probe_urls.h"

#include <gtest/gtest.h>

#include "engine/rtsp_url.h"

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

// An address is handed on as written, UTF-8 paths and accounts included,
// with only what breaks a request line or acts unseen on the text encoded:
// controls, DEL, format characters, separators, the space and bytes that are
// no UTF-8. Escapes already in it are not encoded twice, and an account, a
// raw one included, reads back as the same user and password.
TEST(CameraProbeUrls, AddressesKeptButWhatBreaksOrHidesText) {
  struct Case {
    std::string url;
    std::string expected;
    std::string user;  // of the result, when it has an account
    std::string password;
  } cases[] = {
      {"rtsp://admin:pa%3Ass@192.168.1.20:554/Streaming/Channels/101?transportmode=unicast&profile=Profile_1",
       "rtsp://admin:pa%3Ass@192.168.1.20:554/Streaming/Channels/101?transportmode=unicast&profile=Profile_1", "admin",
       "pa:ss"},
      {"rtsp://[fe80::1]:8554/a%20b/c~d_e-f.g!$'()*+,;=", "rtsp://[fe80::1]:8554/a%20b/c~d_e-f.g!$'()*+,;=", "", ""},
      // 映像 and 管理 as written; blanks that show (NBSP, ideographic space) too.
      {"rtsp://\xE7\xAE\xA1\xE7\x90\x86:pw@192.168.1.30/\xE6\x98\xA0\xE5\x83\x8F/\xC2\xA0\xE3\x80\x80\xC3\xA9\xF0\x9F\x93\xB7",
       "rtsp://\xE7\xAE\xA1\xE7\x90\x86:pw@192.168.1.30/\xE6\x98\xA0\xE5\x83\x8F/\xC2\xA0\xE3\x80\x80\xC3\xA9\xF0\x9F\x93\xB7",
       "\xE7\xAE\xA1\xE7\x90\x86", "pw"},
      // Right-to-left override, escape, line separator beside UTF-8 that stays.
      {"rtsp://192.168.1.30/cam/realmonitor?channel=1/\xE2\x80\xAEgpj.exe\x1B[8m\xE2\x80\xA8\xE6\x98\xA0",
       "rtsp://192.168.1.30/cam/realmonitor?channel=1/%E2%80%AEgpj.exe%1B[8m%E2%80%A8\xE6\x98\xA0", "", ""},
      // Space, DEL, CR LF, tab, NUL and C1 (NEL, CSI).
      {std::string("rtsp://u:p w\x7F@cam.local/\xE6\x98\xA0 1\t\r\n\0\xC2\x85\xC2\x9B", 37),
       "rtsp://u:p%20w%7F@cam.local/\xE6\x98\xA0%201%09%0D%0A%00%C2%85%C2%9B", "u", "p w\x7F"},
      // Zero-width space, joiner, LRM, isolate, word joiner, byte-order mark,
      // soft hyphen, a tag character; a paragraph separator.
      {"rtsp://cam/a\xE2\x80\x8B" "b\xE2\x80\x8D" "c\xE2\x80\x8E" "d\xE2\x81\xA6" "e\xE2\x81\xA0" "f\xEF\xBB\xBF"
       "g\xC2\xAD" "h\xF3\xA0\x81\x81" "i\xE2\x80\xA9",
       "rtsp://cam/a%E2%80%8Bb%E2%80%8Dc%E2%80%8Ed%E2%81%A6e%E2%81%A0f%EF%BB%BFg%C2%ADh%F3%A0%81%81i%E2%80%A9", "", ""},
      // Not UTF-8: a lone continuation, a sequence cut short, an overlong "/",
      // a surrogate, a value past U+10FFFF, a byte no sequence starts with.
      {"rtsp://cam/\x80" "a\xE6\x98" "b\xC0\xAF" "c\xED\xA0\x80" "d\xF4\x90\x80\x80" "e\xFF",
       "rtsp://cam/%80a%E6%98b%C0%AFc%ED%A0%80d%F4%90%80%80e%FF", "", ""},
      {"rtsp://cam/100%/%zz/%E2%80%AE", "rtsp://cam/100%/%zz/%E2%80%AE", "", ""},
  };
  for (const Case& c : cases) {
    const std::string encoded = PercentEncodeUrl(c.url);
    EXPECT_EQ(encoded, c.expected) << c.url;
    EXPECT_EQ(PercentEncodeUrl(encoded), encoded) << "encoded twice: " << c.url;
    RtspUrl parsed;
    std::string error;
    ASSERT_TRUE(ParseRtspUrl(encoded, parsed, error)) << encoded << ": " << error;
    EXPECT_EQ(parsed.user, c.user) << c.url;
    EXPECT_EQ(parsed.password, c.password) << c.url;
  }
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
