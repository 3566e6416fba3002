#include "app/res_string.h"

#include <cstdarg>
#include <cstring>

#include "foundation/message_texts.h"

CString Utf8ToCString(const std::string& text) {
  const size_t length = std::strlen(text.c_str());
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(length));
}

std::string LoadResStringUtf8(unsigned id) { return rtsp::LoadStringUtf8(id); }

CString LoadResString(unsigned id) { return Utf8ToCString(LoadResStringUtf8(id)); }

std::string FormatResStringUtf8(unsigned id, ...) {
  va_list args;
  va_start(args, id);
  std::string result = rtsp::FormatStringUtf8V(id, args);
  va_end(args);
  return result;
}

CString FormatResString(unsigned id, ...) {
  va_list args;
  va_start(args, id);
  std::string result = rtsp::FormatStringUtf8V(id, args);
  va_end(args);
  return Utf8ToCString(result);
}

CString LoadDlgText(unsigned dialogId, unsigned controlId) {
  return Utf8ToCString(rtsp::LoadDialogTextUtf8(dialogId, controlId));
}
