// Session descriptions as cameras send them, with what ParseSdp must read from
// each. Shared by engine/sdp_test.cpp and the fuzz seed corpus.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testcases {

struct ExpectedSdpMedia {
  std::string media;
  int payloadType;
  std::string encoding;
  int clockRate;
  int channels;
  std::string control;
  std::vector<std::pair<std::string, std::string>> fmtp;  // entries that must be present
  size_t fmtpCount;                                       // how many entries in all
};

struct SdpCase {
  std::string name;
  std::string text;
  bool ok;
  std::string sessionControl;
  std::vector<ExpectedSdpMedia> media;
};

inline const std::vector<SdpCase>& SdpCases() {
  static const std::vector<SdpCase> cases = {
      {"absolute_controls_h264_pcma",
       "v=0\r\n"
       "o=- 1421069297525233 1 IN IP4 192.168.1.64\r\n"
       "s=Media Presentation\r\n"
       "e=NONE\r\n"
       "b=AS:5100\r\n"
       "t=0 0\r\n"
       "a=control:rtsp://192.168.1.64:554/Streaming/Channels/101/?transportmode=unicast\r\n"
       "m=video 0 RTP/AVP 96\r\n"
       "c=IN IP4 0.0.0.0\r\n"
       "b=AS:5000\r\n"
       "a=recvonly\r\n"
       "a=x-dimensions:1920,1080\r\n"
       "a=control:rtsp://192.168.1.64:554/Streaming/Channels/101/trackID=1?transportmode=unicast\r\n"
       "a=rtpmap:96 H264/90000\r\n"
       "a=fmtp:96 profile-level-id=420029; packetization-mode=1; "
       "sprop-parameter-sets=Z01AKI2NQDwBE/LCAAAOEAACvyAI,aO44gA==\r\n"
       "m=audio 0 RTP/AVP 8\r\n"
       "c=IN IP4 0.0.0.0\r\n"
       "b=AS:50\r\n"
       "a=recvonly\r\n"
       "a=control:rtsp://192.168.1.64:554/Streaming/Channels/101/trackID=2?transportmode=unicast\r\n"
       "a=rtpmap:8 PCMA/8000\r\n"
       "a=Media_header:MEDIAINFO=494D4B48010100000400010010710110401F000000FA0000;\r\n"
       "a=appversion:1.0\r\n",
       true,
       "rtsp://192.168.1.64:554/Streaming/Channels/101/?transportmode=unicast",
       {{"video", 96, "H264", 90000, 1,
         "rtsp://192.168.1.64:554/Streaming/Channels/101/trackID=1?transportmode=unicast",
         {{"packetization-mode", "1"},
          {"sprop-parameter-sets", "Z01AKI2NQDwBE/LCAAAOEAACvyAI,aO44gA=="},
          {"profile-level-id", "420029"}},
         3},
        {"audio", 8, "PCMA", 8000, 1,
         "rtsp://192.168.1.64:554/Streaming/Channels/101/trackID=2?transportmode=unicast", {}, 0}}},

      {"relative_tracks_h265_aac",
       "v=0\r\n"
       "o=- 2251938202 2251938202 IN IP4 0.0.0.0\r\n"
       "s=Media Server\r\n"
       "c=IN IP4 0.0.0.0\r\n"
       "t=0 0\r\n"
       "a=control:*\r\n"
       "a=packetization-supported:DH\r\n"
       "a=range:npt=now-\r\n"
       "m=video 0 RTP/AVP 96\r\n"
       "a=control:trackID=0\r\n"
       "a=framerate:25.000000\r\n"
       "a=rtpmap:96 H265/90000\r\n"
       "a=fmtp:96 profile-id=1;sprop-sps=QgEBAWAAAAMAsAAAAwAAAwBdoAKAgC0WNrkky/AIAAADAAgAAAMAyEA=;"
       "sprop-pps=RAHA8vA8kAA=;sprop-vps=QAEMAf//AWAAAAMAsAAAAwAAAwBdLAUg\r\n"
       "a=recvonly\r\n"
       "m=audio 0 RTP/AVP 97\r\n"
       "a=control:trackID=1\r\n"
       "a=rtpmap:97 mpeg4-generic/16000\r\n"
       "a=fmtp:97 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
       "indexdeltalength=3;config=1408\r\n"
       "a=recvonly\r\n",
       true,
       "*",
       {{"video", 96, "H265", 90000, 1, "trackID=0",
         {{"sprop-sps", "QgEBAWAAAAMAsAAAAwAAAwBdoAKAgC0WNrkky/AIAAADAAgAAAMAyEA="},
          {"sprop-pps", "RAHA8vA8kAA="},
          {"sprop-vps", "QAEMAf//AWAAAAMAsAAAAwAAAwBdLAUg"}},
         4},
        {"audio", 97, "MPEG4-GENERIC", 16000, 1, "trackID=1",
         {{"mode", "AAC-hbr"}, {"config", "1408"}, {"sizelength", "13"}}, 7}}},

      {"query_controls_no_session_control",
       "v=0\n"
       "o=- 5283637284066232832 1 IN IP4 192.168.0.90\n"
       "s=Session streamed with GStreamer\n"
       "i=rtsp-server\n"
       "t=0 0\n"
       "a=tool:GStreamer\n"
       "a=type:broadcast\n"
       "m=video 0 RTP/AVP 96\n"
       "c=IN IP4 0.0.0.0\n"
       "b=AS:50000\n"
       "a=rtpmap:96 H264/90000\n"
       "a=fmtp:96 packetization-mode=1;profile-level-id=4d0029;"
       "sprop-parameter-sets=Z00AKeKQDwBE/LgLcBAQGkHiRFQ=,aO48gA==\n"
       "a=control:rtsp://192.168.0.90/media/media.amp/stream=0?videocodec=h264\n"
       "a=framerate:30.000000\n",
       true,
       "",
       {{"video", 96, "H264", 90000, 1, "rtsp://192.168.0.90/media/media.amp/stream=0?videocodec=h264",
         {{"sprop-parameter-sets", "Z00AKeKQDwBE/LgLcBAQGkHiRFQ=,aO48gA=="}}, 3}}},

      // Tabs, trailing blanks, mixed line ends, a capitalised attribute name,
      // blanks around fmtp pieces and no line feed after the last line.
      {"odd_whitespace",
       "v=0\n"
       "s=x  \r\n"
       "m=video  0   RTP/AVP   96  \t\r\n"
       "a=Control:trackID=1 \t\n"
       "a=rtpmap:96   h264/90000  \r\n"
       "a=fmtp:96  packetization-mode = 1 ; sprop-parameter-sets = Z0IAH5WoFAFuQA==,aM48gA== ;;novalue\r\n"
       "\r\n"
       "m=audio 0 RTP/AVP 0\t",
       true,
       "",
       {{"video", 96, "H264", 90000, 1, "trackID=1",
         {{"packetization-mode", "1"}, {"sprop-parameter-sets", "Z0IAH5WoFAFuQA==,aM48gA=="}}, 2},
        {"audio", 0, "PCMU", 8000, 1, "", {}, 0}}},

      {"several_formats_first_wins",
       "m=audio 0 RTP/AVP 97 98 0\n"
       "a=rtpmap:98 PCMU/8000\n"
       "a=rtpmap:97 L16/16000/2\n"
       "a=fmtp:98 foo=bar\n",
       true,
       "",
       {{"audio", 97, "L16", 16000, 2, "", {}, 0}}},

      {"channels_zero_gives_one",
       "m=audio 0 RTP/AVP 97\na=rtpmap:97 L16/8000/0\n",
       true,
       "",
       {{"audio", 97, "L16", 8000, 1, "", {}, 0}}},

      {"static_type_rtpmap_overrides",
       "m=audio 0 RTP/AVP 8\na=rtpmap:8 pcma/16000\n",
       true,
       "",
       {{"audio", 8, "PCMA", 16000, 1, "", {}, 0}}},

      {"rtpmap_without_clock",
       "m=video 0 RTP/AVP 96\na=rtpmap:96 H264\n",
       true,
       "",
       {{"video", 96, "H264", 0, 1, "", {}, 0}}},

      // A camera (or an attacker) naming absurd numbers: they saturate.
      {"huge_numbers_saturate",
       "m=audio 0 RTP/AVP 99999999999999999999\n"
       "a=rtpmap:99999999999999999999 L16/99999999999999999999/99999999999999999999\n",
       true,
       "",
       {{"audio", 2147483647, "L16", 2147483647, 2147483647, "", {}, 0}}},

      {"short_m_line",
       "m=video 0 RTP/AVP\na=rtpmap:96 H264/90000\na=control:x\n",
       true,
       "",
       {{"video", -1, "", 0, 1, "x", {}, 0}}},

      // A camera's metadata section whose format is a name, not a number.
      {"format_not_a_number",
       "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\n"
       "m=application/XYZ 0 RTP/AVP smart/1/90000\na=rtpmap:0 PCMU/8000\n",
       true,
       "",
       {{"video", 96, "H264", 90000, 1, "", {}, 0}, {"application/xyz", -1, "", 0, 1, "", {}, 0}}},

      {"attributes_before_media_ignored",
       "a=rtpmap:96 H264/90000\na=fmtp:96 a=b\na=control:rtsp://cam/s\nm=video 0 RTP/AVP 96\n",
       true,
       "rtsp://cam/s",
       {{"video", 96, "", 0, 1, "", {}, 0}}},

      {"session_lines_only", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=x\r\na=control:*\r\n", false, "*", {}},
      {"empty", "", false, "", {}},
  };
  return cases;
}

}  // namespace testcases
