// rtsp:// URLs as users type them, with how ParseRtspUrl takes them apart.
// Shared by engine/rtsp_url_test.cpp and the fuzz seed corpus.
#pragma once

#include <string>
#include <vector>

namespace testcases {

struct RtspUrlCase {
  std::string name{};
  std::string text{};
  unsigned errorId{};  // 0: parses
  std::string host{};
  int port{};
  std::string user{};
  std::string password{};
  std::string path{};
  std::string url{};
};

inline const std::vector<RtspUrlCase>& RtspUrlCases() {
  static const std::vector<RtspUrlCase> cases = {
      {"capital_prefix_encoded_at", "RTSP://admin:p%40ss@192.168.1.10/Streaming/Channels/101", 0,
       "192.168.1.10", 554, "admin", "p@ss", "/Streaming/Channels/101",
       "rtsp://192.168.1.10/Streaming/Channels/101"},
      {"password_with_colon", "rtsp://user:pa:ss@cam:8554/live?x=1", 0, "cam", 8554, "user", "pa:ss",
       "/live?x=1", "rtsp://cam:8554/live?x=1"},
      {"user_with_at", "rtsp://me@home:pw@cam/s", 0, "cam", 554, "me@home", "pw", "/s", "rtsp://cam/s"},
      {"no_path", "rtsp://cam:554", 0, "cam", 554, "", "", "/", "rtsp://cam:554/"},
      {"user_without_password", "rtsp://viewer@cam/", 0, "cam", 554, "viewer", "", "/", "rtsp://cam/"},
      {"encoded_crlf_stays_in_path", "rtsp://a:b%0D%0A@cam/x%0D%0AInjected:%201", 0, "cam", 554, "a", "b\r\n",
       "/x%0D%0AInjected:%201", "rtsp://cam/x%0D%0AInjected:%201"},
      {"ipv6_with_port", "rtsp://[fe80::1]:8554/live", 0, "fe80::1", 8554, "", "", "/live",
       "rtsp://[fe80::1]:8554/live"},
      {"ipv6_without_port", "rtsp://u:p@[::1]/", 0, "::1", 554, "u", "p", "/", "rtsp://[::1]/"},
      {"ipv6_unclosed", "rtsp://[fe80::1/live", 61087},
      {"port_zero", "rtsp://cam:0/x", 61089},
      {"port_too_large", "rtsp://cam:70000/x", 61089},
      {"port_wraps_if_not_saturated", "rtsp://cam:4294967850/x", 61089},
      {"port_not_a_number", "rtsp://cam:abc/x", 61089},
      {"empty_port_text", "rtsp://cam:/x", 0, "cam", 554, "", "", "/x", "rtsp://cam:/x"},
      {"empty_host", "rtsp:///x", 61088},
      {"empty_host_with_account", "rtsp://u:p@:554/x", 61088},
      {"http_scheme", "http://cam/x", 61086},
      {"no_scheme", "cam/x", 61086},
  };
  return cases;
}

}  // namespace testcases
