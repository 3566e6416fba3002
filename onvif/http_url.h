// Plain-HTTP service addresses as cameras write them.
#pragma once

#include <cstdint>
#include <string>

namespace rtsp {

// "http://[user@]host[:port][/path]" (scheme in any case). HTTPS and every
// other scheme fail; so do an empty host and a port outside 1..65535.
bool ParseHttpUrl(const std::string& url, std::string& host, uint16_t& port, std::string& path);

// The path as it may stand in a request line: control characters, spaces
// and bytes above 0x7E percent-encoded, so camera text never adds a header
// line or breaks the request line.
std::string SafeRequestTarget(const std::string& path);

// "host:port" for the Host header and default addresses; an IPv6 literal in
// brackets.
std::string HostPort(const std::string& host, uint16_t port);

}  // namespace rtsp
