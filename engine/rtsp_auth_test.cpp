#include "engine/rtsp_auth.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "engine/rtsp_connection.h"
#include "foundation/text.h"
#include "tests/support/rtsp_auth_cases.h"

namespace {

TEST(RtspAuth, ParseAuthParamsTable) {
  for (const testcases::AuthParamsCase& c : testcases::AuthParamsCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rtsp::ParseAuthParams(c.text), c.expected);
  }
}

rtsp::RtspResponse Unauthorized(const std::vector<std::string>& challenges) {
  rtsp::RtspResponse reply;
  reply.status = 401;
  reply.headers.emplace_back("CSeq", "2");
  for (const std::string& c : challenges) reply.headers.emplace_back("WWW-Authenticate", c);
  return reply;
}

TEST(RtspAuth, ChallengeTable) {
  for (const testcases::ChallengeCase& c : testcases::ChallengeCases()) {
    SCOPED_TRACE(c.name);
    rtsp::RtspConnection connection;
    connection.user = "admin";
    connection.password = "secret";
    EXPECT_EQ(connection.ParseChallenge(Unauthorized(c.challenges)), c.retry);
    EXPECT_EQ(connection.authScheme, c.scheme);
    if (c.scheme != 2) continue;
    EXPECT_EQ(connection.realm, c.realm);
    EXPECT_EQ(connection.nonce, c.nonce);
    EXPECT_EQ(connection.qop, c.qop);
    EXPECT_EQ(connection.algorithm, c.algorithm);
    EXPECT_EQ(connection.opaque, c.opaque);
  }
}

// RFC 2617 3.5.
TEST(RtspAuth, Rfc2617Vector) {
  rtsp::DigestInput in;
  in.user = "Mufasa";
  in.password = "Circle Of Life";
  in.realm = "testrealm@host.com";
  in.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  in.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
  in.qop = "auth";
  in.nc = "00000001";
  in.cnonce = "0a4f113b";
  in.method = "GET";
  in.uri = "/dir/index.html";
  EXPECT_EQ(rtsp::DigestResponse(in), "6629fae49393a05397450978507c4ef1");
  EXPECT_EQ(rtsp::DigestAuthorizationLine(in),
            "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
            "response=\"6629fae49393a05397450978507c4ef1\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

// RFC 7616 3.9.1: the same request answered with MD5 and with SHA-256.
TEST(RtspAuth, Rfc7616Vectors) {
  rtsp::DigestInput in;
  in.user = "Mufasa";
  in.password = "Circle of Life";
  in.realm = "http-auth@example.org";
  in.nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
  in.qop = "auth";
  in.nc = "00000001";
  in.cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  in.method = "GET";
  in.uri = "/dir/index.html";
  in.algorithm = "MD5";
  EXPECT_EQ(rtsp::DigestResponse(in), "8ca523f5e9506fed4657c9700eebdbec");
  in.algorithm = "SHA-256";
  EXPECT_EQ(rtsp::DigestResponse(in), "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
  EXPECT_NE(rtsp::DigestAuthorizationLine(in).find(", algorithm=SHA-256"), std::string::npos);
  in.algorithm = "SHA-512-256";
  EXPECT_EQ(rtsp::DigestResponse(in), "");
  EXPECT_EQ(rtsp::DigestAuthorizationLine(in), "");
}

TEST(RtspAuth, SessAlgorithmsUseTheSessionKey) {
  rtsp::DigestInput in;
  in.user = "u";
  in.password = "p";
  in.realm = "r";
  in.nonce = "n";
  in.nc = "00000001";
  in.cnonce = "c";
  in.method = "DESCRIBE";
  in.uri = "rtsp://cam/live";
  for (const char* base : {"MD5", "SHA-256"}) {
    SCOPED_TRACE(base);
    in.algorithm = base;
    const std::string plain = rtsp::DigestResponse(in);
    in.algorithm = std::string(base) + "-sess";
    const std::string sess = rtsp::DigestResponse(in);
    EXPECT_FALSE(sess.empty());
    EXPECT_NE(sess, plain);
    in.algorithm = rtsp::ToLowerAscii(in.algorithm);
    EXPECT_EQ(rtsp::DigestResponse(in), sess);  // any case
  }
}

std::string Field(const std::string& line, const std::string& name) {
  std::smatch m;
  if (std::regex_search(line, m, std::regex(name + "=\"?([^\",]*)\"?"))) return m[1];
  return "";
}

TEST(RtspAuth, DigestCountsNoncesAndChangesCnonce) {
  rtsp::RtspConnection connection;
  connection.user = "admin";
  connection.password = "pw";
  ASSERT_TRUE(connection.ParseChallenge(Unauthorized({"Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\""})));
  std::set<std::string> cnonces;
  for (const char* nc : {"00000001", "00000002", "00000003"}) {
    const std::string line = connection.BuildAuthorization("OPTIONS", "rtsp://cam/live");
    EXPECT_EQ(Field(line, "nc"), nc);
    const std::string cnonce = Field(line, "cnonce");
    EXPECT_TRUE(std::regex_match(cnonce, std::regex("[0-9a-f]{16}"))) << cnonce;
    cnonces.insert(cnonce);
    rtsp::DigestInput in{"admin", "pw", "cam", "n1", "", "", "auth", nc, cnonce, "OPTIONS", "rtsp://cam/live"};
    EXPECT_EQ(Field(line, "response"), rtsp::DigestResponse(in));
  }
  EXPECT_EQ(cnonces.size(), 3u);
  // A new challenge starts counting again.
  ASSERT_TRUE(connection.ParseChallenge(Unauthorized({"Digest realm=\"cam\", nonce=\"n2\", qop=\"auth\""})));
  EXPECT_EQ(Field(connection.BuildAuthorization("PLAY", "rtsp://cam/live"), "nc"), "00000001");
}

TEST(RtspAuth, DigestWithoutQopAndAlgorithmAsWritten) {
  rtsp::RtspConnection connection;
  connection.user = "admin";
  connection.password = "pw";
  ASSERT_TRUE(connection.ParseChallenge(
      Unauthorized({"Digest realm=\"cam\", nonce=\"n\", qop=\"auth-int\", algorithm=md5-Sess, opaque=\"o\""})));
  const std::string line = connection.BuildAuthorization("DESCRIBE", "rtsp://cam/live");
  EXPECT_EQ(line.find("qop="), std::string::npos);
  EXPECT_EQ(line.find("nc="), std::string::npos);
  EXPECT_EQ(line.find("cnonce="), std::string::npos);
  EXPECT_NE(line.find(", opaque=\"o\", algorithm=md5-Sess"), std::string::npos) << line;
}

TEST(RtspAuth, BasicLine) {
  rtsp::RtspConnection connection;
  connection.user = "Aladdin";
  connection.password = "open sesame";
  EXPECT_EQ(connection.BuildAuthorization("OPTIONS", "rtsp://cam/"), "");
  ASSERT_TRUE(connection.ParseChallenge(Unauthorized({"Basic realm=\"cam\""})));
  EXPECT_EQ(connection.BuildAuthorization("OPTIONS", "rtsp://cam/"),
            "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

bool HasControl(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Quotes and backslashes from the account or the camera travel as quoted
// pairs; control characters in a user name use username* (RFC 7616 3.4.4).
TEST(RtspAuth, ValuesAreEscapedInTheHeader) {
  rtsp::RtspConnection connection;
  connection.user = "a\"b\\c";
  connection.password = "p\"\r\nX-Injected: 1";
  ASSERT_TRUE(connection.ParseChallenge(
      Unauthorized({"Digest realm=\"r\\\"q\", nonce=\"n\\\\1\", opaque=\"o\\\"p\""})));
  EXPECT_EQ(connection.realm, "r\"q");
  std::string line = connection.BuildAuthorization("DESCRIBE", "rtsp://cam/\"x");
  EXPECT_NE(line.find("username=\"a\\\"b\\\\c\""), std::string::npos) << line;
  EXPECT_NE(line.find("realm=\"r\\\"q\""), std::string::npos) << line;
  EXPECT_NE(line.find("nonce=\"n\\\\1\""), std::string::npos) << line;
  EXPECT_NE(line.find("opaque=\"o\\\"p\""), std::string::npos) << line;
  EXPECT_NE(line.find("uri=\"rtsp://cam/\\\"x\""), std::string::npos) << line;
  EXPECT_FALSE(HasControl(line));
  EXPECT_EQ(line.find("Injected"), std::string::npos);

  connection.user = std::string("ad\r\nmin\0x", 9);
  line = connection.BuildAuthorization("DESCRIBE", "rtsp://cam/");
  EXPECT_NE(line.find("username*=UTF-8''ad%0D%0Amin%00x,"), std::string::npos) << line;
  EXPECT_EQ(line.find("username=\""), std::string::npos);
  EXPECT_FALSE(HasControl(line));
}

}  // namespace
