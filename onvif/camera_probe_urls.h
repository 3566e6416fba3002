// Stream URLs of found cameras: the account put in or taken out, the
// camera's own idea of its host replaced by the address that answered.
#pragma once

#include <string>

namespace rtsp {

// "rtsp://user:password@host..." with both percent-encoded (the scheme in
// lower case, any account already in the URL replaced); other schemes as given.
std::string MakeRtspUrlWithCredentials(const std::string& url, const std::string& user, const std::string& password);
// Bytes up to 0x20, above 0x7E and % @ : / ? # [ ] become %XX.
std::string PercentEncodeUserInfo(const std::string& text);
// An address as it may be handed on, shown, stored and requested: each
// character that could break the request line or act unseen on the text
// around it becomes %XX per byte: controls, DEL, format characters and line
// and paragraph separators (IsControlOrFormatChar), the space that splits a
// request line, and every byte that is not well-formed UTF-8. Everything
// else stays as the user or the camera wrote it: UTF-8 paths and names,
// "%", the account. A camera that compares its paths as sent still finds
// them, a valid URL comes back unchanged, and one already encoded is not
// encoded twice.
std::string PercentEncodeUrl(const std::string& url);
// An error text of an ONVIF or HTTP exchange that means the account was refused.
bool IsAuthorizationFailure(const std::string& errorText);
// The stream URI with address as host (its port kept unless ":554").
std::string ReplaceUrlHost(const std::string& streamUri, const std::string& address);
// An IPv6 literal in brackets; anything else as it is.
std::string FormatUrlHost(const std::string& host);

}  // namespace rtsp
