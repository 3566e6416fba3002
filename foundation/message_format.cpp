#include "foundation/message_format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "foundation/text.h"

namespace rtsp {

namespace {

constexpr char kIdeographicStop[] = "\xE3\x80\x82";  // U+3002

// Marks that end a sentence, as UTF-8.
constexpr const char* kSentenceEnds[] = {".", "!", "?", "\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F",
                                         "\xE2\x80\xA6"};

bool EndsSentence(const char* text, size_t length) {
  for (const char* end : kSentenceEnds) {
    const size_t n = std::strlen(end);
    if (length >= n && std::memcmp(text + length - n, end, n) == 0) return true;
  }
  return false;
}

// The length in bytes of a full stop the template puts at format[i] to end a
// sentence: "." before the end, a blank or a line break (not "%s.ts"), or
// U+3002; 0 when there is none.
size_t TemplateStopAt(const char* format, size_t i) {
  if (format[i] == '.') {
    const char next = format[i + 1];
    return next == '\0' || next == ' ' || next == '\n' ? 1 : 0;
  }
  const size_t n = sizeof(kIdeographicStop) - 1;
  return std::strncmp(format + i, kIdeographicStop, n) == 0 ? n : 0;
}

// The template with the stops left out that follow a "%s" argument which
// ends its own sentence. The arguments are read by the conversions' types;
// a conversion this does not know leaves the template as it is.
std::string WithoutDoubledStops(const char* format, va_list args) {
  std::string out;
  for (size_t i = 0; format[i] != '\0';) {
    if (format[i] != '%') {
      out.push_back(format[i++]);
      continue;
    }
    const size_t start = i++;
    if (format[i] == '%') {
      out.append("%%");
      ++i;
      continue;
    }
    while (format[i] != '\0' && std::strchr("-+ #0'", format[i]) != nullptr) ++i;
    if (format[i] == '*') {
      (void)va_arg(args, int);
      ++i;
    }
    while (format[i] >= '0' && format[i] <= '9') ++i;
    int precision = -1;
    if (format[i] == '.') {
      ++i;
      precision = 0;
      if (format[i] == '*') {
        precision = va_arg(args, int);
        ++i;
      }
      while (format[i] >= '0' && format[i] <= '9') precision = precision * 10 + (format[i++] - '0');
    }
    std::string length;
    while (format[i] != '\0' && std::strchr("hlLjztq", format[i]) != nullptr) length.push_back(format[i++]);
    const char conversion = format[i];
    if (conversion == '\0') return format;
    ++i;
    bool dropStop = false;
    switch (conversion) {
      case 'c':
        (void)va_arg(args, int);
        break;
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        if (length == "ll" || length == "q") (void)va_arg(args, long long);
        else if (length == "l") (void)va_arg(args, long);
        else if (length == "j") (void)va_arg(args, intmax_t);
        else if (length == "z") (void)va_arg(args, size_t);
        else if (length == "t") (void)va_arg(args, ptrdiff_t);
        else (void)va_arg(args, int);
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        if (length == "L") (void)va_arg(args, long double);
        else (void)va_arg(args, double);
        break;
      case 'p': case 'n':
        (void)va_arg(args, void*);
        break;
      case 'm':
        break;
      case 's':
        if (length == "l") {
          (void)va_arg(args, const wchar_t*);
        } else {
          const char* text = va_arg(args, const char*);
          size_t n = text ? std::strlen(text) : 0;
          if (precision >= 0 && static_cast<size_t>(precision) < n) n = static_cast<size_t>(precision);
          dropStop = text && EndsSentence(text, n);
        }
        break;
      default:
        return format;
    }
    out.append(format + start, i - start);
    if (dropStop) i += TemplateStopAt(format, i);
  }
  return out;
}

}  // namespace

std::string FormatMessageTemplateV(const char* format, va_list args) {
  va_list walk;
  va_copy(walk, args);
  const std::string joined = WithoutDoubledStops(format, walk);
  va_end(walk);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return StrPrintfV(joined.c_str(), args);
#pragma GCC diagnostic pop
}

std::string FormatMessageTemplate(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = FormatMessageTemplateV(format, args);
  va_end(args);
  return result;
}

}  // namespace rtsp
