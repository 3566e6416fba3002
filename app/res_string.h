// Window-side access to the message texts. Windows work with QString; the
// templates are UTF-8 in both languages, so every "%s" of a window template
// takes UTF-8 const char* (qUtf8Printable(x), std::string::c_str()) exactly as
// in the engine, and the finished text becomes a QString only at the end.
#pragma once

#include <QString>
#include <string>

using CString = QString;

// The text of id in the UI language; "#<id>" when the id has no text.
CString LoadResString(unsigned id);
// The text of id used as a printf template; "%s" takes UTF-8 const char*.
CString FormatResString(unsigned id, ...);
// The same two as UTF-8, for log lines and the engine.
std::string LoadResStringUtf8(unsigned id);
std::string FormatResStringUtf8(unsigned id, ...);
// A text of a dialog template in the UI language (resources/dialogs):
// control 0 is the dialog's caption.
CString LoadDlgText(unsigned dialogId, unsigned controlId);
// UTF-8 to QString; the text ends at an embedded NUL, as a C string would.
CString Utf8ToCString(const std::string& text);
