// The request line and header lines of one RTSP request, as the scripted
// test peers read them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testutil {

// head: the request up to, not including, the blank line.
void ParseRequestHead(const std::string& head, std::string& method, std::string& url,
                      std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace testutil
