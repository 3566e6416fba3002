// Byte streams as cameras send them on an RTSP connection, with what the
// framing must take out of each, in order. Shared by
// engine/rtsp_message_test.cpp and the fuzz seed corpus.
//
// Each expected item is one of:
//   "reply <status> <reason>|cseq=<CSeq header>|body=<body length>"
//   "frame <channel> <length>"
//   "other <bytes consumed>"          (a camera's request, or skipped garbage)
// and the list ends with "incomplete" or "malformed".
#pragma once

#include <string>
#include <vector>

namespace testcases {

using namespace std::string_literals;

struct RtspMessageCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> expected;
};

inline std::string SdpBody() {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\n"
         "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=0\r\n";
}

inline const std::vector<RtspMessageCase>& RtspMessageCases() {
  static const std::vector<RtspMessageCase> cases = {
      {"options_reply",
       "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n\r\n",
       {"reply 200 OK|cseq=1|body=0", "incomplete"}},
      {"describe_reply_with_body",
       "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: rtsp://127.0.0.1:8554/live/\r\n"
       "Content-Type: application/sdp\r\nContent-Length: " +
           std::to_string(SdpBody().size()) + "\r\n\r\n" + SdpBody(),
       {"reply 200 OK|cseq=2|body=" + std::to_string(SdpBody().size()), "incomplete"}},
      {"bare_line_feeds",
       "RTSP/1.0 401 Unauthorized\nCSeq: 3\nWWW-Authenticate: Basic realm=\"cam\"\n\n",
       {"reply 401 Unauthorized|cseq=3|body=0", "incomplete"}},
      {"lf_crlf_terminator",
       "RTSP/1.0 200 OK\nCSeq: 4\n\r\nRTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n",
       {"reply 200 OK|cseq=4|body=0", "reply 200 OK|cseq=5|body=0", "incomplete"}},
      {"reason_with_spaces_and_none",
       "RTSP/1.0 454 Session Not Found\r\ncseq:6\r\n\r\nRTSP/1.0 200\r\nCSeq: 7\r\n\r\n",
       {"reply 454 Session Not Found|cseq=6|body=0", "reply 200 |cseq=7|body=0", "incomplete"}},
      {"frames_between_replies",
       "$\x00\x00\x04\x80\x60\x00\x01"s
       "RTSP/1.0 200 OK\r\nCSeq: 8\r\n\r\n"
       "$\x01\x00\x00"s
       "$\x03\x00\x02\xAB\xCD"s,
       {"frame 0 4", "reply 200 OK|cseq=8|body=0", "frame 1 0", "frame 3 2", "incomplete"}},
      {"garbage_before_reply",
       "\x00\x17xyz\r\n"s "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n",
       {"other 7", "reply 200 OK|cseq=9|body=0", "incomplete"}},
      {"garbage_up_to_dollar",
       "\xff\xfe$\x00\x00\x01\x00"s,
       {"other 2", "frame 0 1", "incomplete"}},
      {"capital_junk_between_frames",
       "$\x00\x00\x01\x80"s "GARBAGE\x00\x01\x02 xx"s "$\x00\x00\x01\x81"s
       "RTSP/1.0 200 OK\r\nCSeq: 16\r\n\r\n",
       {"frame 0 1", "other 2", "other 11", "frame 0 1", "reply 200 OK|cseq=16|body=0", "incomplete"}},
      {"junk_starting_like_rtsp",
       "Rubbish RTSP/x\r\n\r\n$\x02\x00\x00"s,
       {"other 8", "other 10", "frame 2 0", "incomplete"}},
      {"junk_text_lines_skipped",
       "HELLO world\r\n\r\n$\x01\x00\x00"s,
       {"other 15", "frame 1 0", "incomplete"}},
      {"request_line_incomplete", "SET_PARAMETER rtsp://cam/x RTS", {"incomplete"}},
      {"reply_start_incomplete", "RTSP/1", {"incomplete"}},
      {"camera_request_dropped",
       "ANNOUNCE rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 100\r\nContent-Length: 5\r\n\r\nhello"
       "RTSP/1.0 200 OK\r\nCSeq: 10\r\n\r\n",
       {"other 78", "reply 200 OK|cseq=10|body=0", "incomplete"}},
      {"header_without_colon_skipped",
       "RTSP/1.0 200 OK\r\nCSeq: 11\r\nnot a header\r\n  Session :  ABC;timeout=60  \r\n\r\n",
       {"reply 200 OK|cseq=11|body=0", "incomplete"}},
      {"head_incomplete", "RTSP/1.0 200 OK\r\nCSeq: 12\r\n", {"incomplete"}},
      {"body_incomplete", "RTSP/1.0 200 OK\r\nCSeq: 13\r\nContent-Length: 10\r\n\r\n12345", {"incomplete"}},
      {"frame_header_incomplete", "$\x00\x00"s, {"incomplete"}},
      {"frame_payload_incomplete", "$\x00\x01\x00\x80\x60"s, {"incomplete"}},
      {"content_length_over_limit",
       "RTSP/1.0 200 OK\r\nCSeq: 14\r\nContent-Length: 1048577\r\n\r\n", {"malformed"}},
      {"content_length_wraps_if_not_saturated",
       "RTSP/1.0 200 OK\r\nCSeq: 15\r\nContent-Length: 18446744073709551617\r\n\r\nx", {"malformed"}},
      {"status_saturates",
       "RTSP/1.0 99999999999999999999 Odd\r\nCSeq: 99999999999999999999\r\n\r\n",
       {"reply 2147483647 Odd|cseq=99999999999999999999|body=0", "incomplete"}},
      {"head_over_64k",
       "RTSP/1.0 200 OK\r\nX-Pad: " + std::string(65536, 'a'), {"malformed"}},
  };
  return cases;
}

}  // namespace testcases
