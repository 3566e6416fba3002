// The password inside a camera URL ("rtsp://user:password@host/path"), taken
// out so that it can be stored protected, and put back after reading. The
// account is found as RTSP URL parsing finds it: the authority ends at the
// first "/", the account is what stands before its last "@", and the password
// is what follows the account's first ":". When the authority holds no "@" but
// the rest of the URL does, the account reaches to the URL's last "@": a
// password typed with a "/" in it ("rtsp://admin:a/b@host/") is still taken
// out rather than kept in the clear (the URL as typed cannot log in until the
// "/" is written as %2F, but the password must not leak meanwhile). The
// password is kept exactly as written (percent-encoding included), and taking
// out and putting back find the same "@", so the URL comes back byte for byte.
#pragma once

#include <string>

namespace rtsp {

// True when the URL holds a non-empty password: urlWithoutPassword is the URL
// with ":" and the password removed, password the removed text. Otherwise
// false, urlWithoutPassword = url and password empty.
bool SplitUrlPassword(const std::string& url, std::string& urlWithoutPassword,
                      std::string& password);

// Puts the password after the user name of a URL that has an account without
// a password. Returns false (url unchanged) when the URL has no account or
// already holds a password.
bool InsertUrlPassword(std::string& url, const std::string& password);

// A plain password written for a URL's account: every byte other than the
// unreserved characters and the sub-delimiters of RFC 3986 is percent-encoded,
// so that "@", ":", "/", "%" or a space in it cannot end or bend the account.
// Decoding (PercentDecode) gives the password back.
std::string EncodeUrlPassword(const std::string& password);

}  // namespace rtsp
