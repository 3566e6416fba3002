// Mail address rules shared by the settings check, the mail dialog and SMTP.
#pragma once

#include <string>
#include <vector>

namespace rtsp {

bool IsValidMailAddress(const std::string& address);
// Pieces separated by runs of space, tab, CR, LF, comma or semicolon.
std::vector<std::string> SplitAddressList(const std::string& text);

}  // namespace rtsp
