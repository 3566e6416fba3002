// Advice for the usual reasons a test mail fails, put in front of the
// engine's error text so the user knows what to change.
#pragma once

#include <string>

namespace rtsp {

// The first rule that recognises the error (sign-in refused, the server's
// certificate refused, no connection, TLS or no reply) gives its hint, a blank line and the error; otherwise the error as it
// is. The error is read as the engine words it in the current UI language.
std::string MailErrorHint(const std::string& error);

}  // namespace rtsp
