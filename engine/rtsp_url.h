// rtsp:// URLs: the camera's address, its account and the URL that requests
// carry. The account never travels in a request line nor reaches a log: use
// `url` for both.
#pragma once

#include <cstdint>
#include <string>

namespace rtsp {

struct RtspUrl {
  std::string host;      // name or address; an IPv6 literal without brackets
  int32_t port = 554;
  std::string user;      // percent-decoded; empty without an account
  std::string password;  // percent-decoded; empty when none
  std::string path;      // from the first "/" after the authority, query included
  // "rtsp://" + host part as written (brackets, port) + path: the request URL,
  // without the account, and the form to log.
  std::string url;
};

// Takes text apart. The account splits at the last "@" (so a user name may hold
// "@") and then at its first ":" (so a password may hold ":"); "/" in either
// must be percent-encoded. Errors: 61086 no rtsp:// prefix, 61087 "[" without
// "]", 61088 empty host, 61089 port outside 1..65535.
bool ParseRtspUrl(const std::string& text, RtspUrl& out, std::string& error);

// The base URL a DESCRIBE reply's Content-Base or Content-Location names
// (value), made usable for requests: an absolute rtsp:// or rtsps:// URL as
// it stands; an absolute path on the request's host; a host and path without
// a scheme ("192.168.1.10:554/stream0/", seen from real cameras) with the
// request URL's scheme; anything else (empty, another scheme, a bare word
// that may not be a host) falls back to requestUrl.
std::string ReplyBaseUrl(const std::string& requestUrl, const std::string& value);

}  // namespace rtsp
