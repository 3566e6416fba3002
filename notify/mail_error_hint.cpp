#include "notify/mail_error_hint.h"

#include <initializer_list>

#include "foundation/message_texts.h"

namespace rtsp {
namespace {

// The longest stretch of a message template between its placeholders: the
// words every instance of the message carries, whatever its arguments.
std::string FixedWords(unsigned id) {
  const std::string text = LoadStringUtf8(id);
  std::string best;
  std::string run;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] != '%') {
      // Skip the conversion: flags, width, precision, length, then the letter.
      size_t j = i + 1;
      while (j < text.size() && std::string("-+ #0123456789.lhzjt").find(text[j]) != std::string::npos) ++j;
      if (run.size() > best.size()) best = run;
      run.clear();
      i = j;
      continue;
    }
    if (text[i] == '%') ++i;  // "%%"
    run.push_back(text[i]);
  }
  if (run.size() > best.size()) best = run;
  return best;
}

bool ContainsAny(const std::string& error, std::initializer_list<std::string> words) {
  for (const std::string& w : words) {
    if (!w.empty() && error.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string MailErrorHint(const std::string& error) {
  unsigned hint = 0;
  // SendMail words a refused command as "<command> -> <code> <text>".
  if (ContainsAny(error, {"-> 535", "-> 534"})) {
    hint = 20101;
  } else if (ContainsAny(error, {FixedWords(61068), FixedWords(61066), FixedWords(61067)})) {
    // 61077 ("Cannot connect to %s") is a camera message, not a socket failure.
    hint = 20102;
  } else if (ContainsAny(error, {"TLS", FixedWords(61111)})) {
    hint = 20103;
  }
  if (hint == 0) return error;
  return LoadStringUtf8(hint) + "\n\n" + error;
}

}  // namespace rtsp
