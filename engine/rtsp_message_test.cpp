#include "engine/rtsp_message.h"

#include <gtest/gtest.h>

#include "tests/support/rtsp_message_cases.h"

namespace {

// Runs the framing over bytes until it stops and describes every item in the
// form the case table uses.
std::vector<std::string> Frame(const std::string& bytes) {
  std::vector<std::string> items;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t offset = 0;
  for (;;) {
    rtsp::RtspResponse reply;
    rtsp::RtspParsed parsed;
    const rtsp::RtspParseResult result = rtsp::ParseRtspMessage(data + offset, bytes.size() - offset, reply, parsed);
    if (result == rtsp::RtspParseResult::kIncomplete) {
      items.push_back("incomplete");
      return items;
    }
    if (result == rtsp::RtspParseResult::kMalformed) {
      items.push_back("malformed");
      return items;
    }
    if (result == rtsp::RtspParseResult::kResponse) {
      items.push_back("reply " + std::to_string(reply.status) + " " + reply.reason + "|cseq=" +
                      reply.Header("cseq") + "|body=" + std::to_string(reply.body.size()));
    } else if (parsed.isFrame) {
      items.push_back("frame " + std::to_string(parsed.channel) + " " + std::to_string(parsed.frameSize));
    } else {
      items.push_back("other " + std::to_string(parsed.consumed));
    }
    if (parsed.consumed == 0) {
      ADD_FAILURE() << "no progress";
      return items;
    }
    offset += parsed.consumed;
  }
}

TEST(RtspMessage, Table) {
  for (const testcases::RtspMessageCase& c : testcases::RtspMessageCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Frame(c.bytes), c.expected);
  }
}

// Every prefix of a stream is either incomplete or yields the items of the
// whole stream in order: a reply split over reads is assembled the same way.
TEST(RtspMessage, SplitAnywhereGivesTheSameItems) {
  for (const char* name : {"describe_reply_with_body", "frames_between_replies", "camera_request_dropped",
                           "capital_junk_between_frames", "junk_starting_like_rtsp"}) {
    SCOPED_TRACE(name);
    std::string bytes;
    for (const auto& c : testcases::RtspMessageCases()) {
      if (c.name == name) bytes = c.bytes;
    }
    // Junk may be skipped in other pieces when it arrives in parts; the
    // frames and replies must come out the same.
    auto messages = [](const std::vector<std::string>& items) {
      std::vector<std::string> out;
      for (const std::string& item : items) {
        if (item.rfind("other", 0) != 0) out.push_back(item);
      }
      return out;
    };
    const std::vector<std::string> whole = messages(Frame(bytes));
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      const std::vector<std::string> prefix = messages(Frame(bytes.substr(0, cut)));
      ASSERT_EQ(prefix.back(), "incomplete") << cut;
      for (size_t i = 0; i + 1 < prefix.size(); ++i) {
        EXPECT_EQ(prefix[i], whole[i]) << cut;
      }
    }
  }
}

TEST(RtspMessage, HeadersTrimmedInOrderAndBodyKept) {
  const std::string bytes = testcases::RtspMessageCases()[1].bytes;
  rtsp::RtspResponse reply;
  rtsp::RtspParsed parsed;
  ASSERT_EQ(rtsp::ParseRtspMessage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), reply, parsed),
            rtsp::RtspParseResult::kResponse);
  ASSERT_EQ(reply.headers.size(), 4u);
  EXPECT_EQ(reply.headers[1].first, "Content-Base");
  EXPECT_EQ(reply.headers[1].second, "rtsp://127.0.0.1:8554/live/");
  EXPECT_EQ(reply.Header("content-type"), "application/sdp");
  EXPECT_EQ(reply.Header("Missing"), "");
  EXPECT_EQ(reply.body, testcases::SdpBody());

  const std::string spaced = "RTSP/1.0 200 OK\r\n  Session :  ABC;timeout=60  \r\nSession: second\r\n\r\n";
  ASSERT_EQ(rtsp::ParseRtspMessage(reinterpret_cast<const uint8_t*>(spaced.data()), spaced.size(), reply, parsed),
            rtsp::RtspParseResult::kResponse);
  EXPECT_EQ(reply.Header("session"), "ABC;timeout=60");
}

}  // namespace
