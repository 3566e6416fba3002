// The system's own texts for its error codes, in the UI language: the C
// library's translation for a Japanese UI (the ja_JP.UTF-8 locale and the C
// library's Japanese catalogue must be installed), English otherwise and
// wherever the system has no translation. The code always follows the text,
// so a text in any language can be looked up.
#pragma once

#include <string>

namespace rtsp {

// "<system text> (code=<code>)" for an errno value; an unknown code gives
// " (code=<code>)".
std::string SystemErrorText(unsigned long code);
// The system text alone, for a text that shows the code its own way; empty
// for an unknown code.
std::string SystemErrorMessage(int code);

// "<resolver text> (code=<code>)" for a getaddrinfo result.
std::string ResolverErrorText(int code);

}  // namespace rtsp
