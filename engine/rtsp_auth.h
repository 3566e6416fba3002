// RTSP authentication: HTTP Basic (RFC 7617) and Digest (RFC 2617 with
// MD5 and MD5-sess, RFC 7616 with SHA-256 and SHA-256-sess, qop "auth" or
// none). The state lives in RtspConnection (ParseChallenge and
// BuildAuthorization are its members, defined in rtsp_auth.cpp); this header
// holds the pieces that need no connection.
#pragma once

#include <map>
#include <string>

namespace rtsp {

// The parameters of one challenge ("realm=\"x\", nonce=\"y\", qop=auth"):
// keys trimmed and in lower case, quoted values unescaped (a backslash takes
// the next character literally), later duplicates win, bare words skipped.
std::map<std::string, std::string> ParseAuthParams(const std::string& text);

// The hash a Digest algorithm names: MD5 for "" / "MD5" / "MD5-sess",
// SHA-256 for "SHA-256" / "SHA-256-sess" (case ignored); anything else is
// not supported.
enum class DigestHash { kUnsupported, kMd5, kSha256 };
DigestHash DigestHashFor(const std::string& algorithm);

// Everything a Digest response is computed from.
struct DigestInput {
  std::string user;
  std::string password;
  std::string realm;
  std::string nonce;
  std::string opaque;
  std::string algorithm;  // as the camera wrote it; "" means MD5
  std::string qop;        // "auth" or ""
  std::string nc;         // 8 lower-case hex digits
  std::string cnonce;
  std::string method;
  std::string uri;
};

// The request-digest of RFC 2617 3.2.2.1 / RFC 7616 3.4.1 in lower-case hex;
// "" when the algorithm is not supported or the hash failed.
std::string DigestResponse(const DigestInput& input);

// The whole "Authorization: Digest ..." line without its line end. Values
// are quoted strings with '"' and '\' escaped; a user name holding a control
// character is sent as username* (RFC 7616 3.4.4) so it cannot break the
// line. "" when DigestResponse fails.
std::string DigestAuthorizationLine(const DigestInput& input);

// "Authorization: Basic " + base64(user ":" password).
std::string BasicAuthorizationLine(const std::string& user, const std::string& password);

}  // namespace rtsp
