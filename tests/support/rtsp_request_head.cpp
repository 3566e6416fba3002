#include "tests/support/rtsp_request_head.h"

#include "foundation/text.h"

namespace testutil {

void ParseRequestHead(const std::string& head, std::string& method, std::string& url,
                      std::vector<std::pair<std::string, std::string>>& headers) {
  size_t lineStart = 0;
  bool first = true;
  while (lineStart <= head.size()) {
    size_t lineEnd = head.find("\r\n", lineStart);
    if (lineEnd == std::string::npos) lineEnd = head.size();
    const std::string line = head.substr(lineStart, lineEnd - lineStart);
    if (first) {
      const size_t a = line.find(' ');
      const size_t b = line.find(' ', a + 1);
      method = line.substr(0, a);
      url = a == std::string::npos ? "" : line.substr(a + 1, b - a - 1);
      first = false;
    } else if (size_t colon = line.find(':'); colon != std::string::npos) {
      headers.emplace_back(rtsp::Trim(line.substr(0, colon)), rtsp::Trim(line.substr(colon + 1)));
    }
    lineStart = lineEnd + 2;
  }
}

}  // namespace testutil
