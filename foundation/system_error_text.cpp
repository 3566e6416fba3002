#include "foundation/system_error_text.h"

#include <locale.h>
#include <netdb.h>

#include <cstring>

#include "foundation/message_texts.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

// The locale whose messages (and character set, which the C library converts
// its catalogue into) the system texts come in for the UI language. English
// is the C locale, not the process locale: Qt sets that from the environment,
// and an English window must not show a German or Japanese system text.
class MessagesLocale {
 public:
  MessagesLocale() {
    if (CurrentTextLanguage() == kLangJapanese) {
      for (const char* name : {"ja_JP.UTF-8", "ja_JP.utf8"}) {
        locale_ = newlocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, name, static_cast<locale_t>(nullptr));
        if (locale_) return;
      }
    }
    locale_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  }
  ~MessagesLocale() {
    if (locale_) freelocale(locale_);
  }
  MessagesLocale(const MessagesLocale&) = delete;
  MessagesLocale& operator=(const MessagesLocale&) = delete;

  locale_t get() const { return locale_; }

 private:
  locale_t locale_ = static_cast<locale_t>(nullptr);
};

}  // namespace

std::string SystemErrorMessage(int code) {
  // Codes the C library has no text for get none (it would invent "Unknown
  // error N", translated, which says nothing the code does not).
  if (strerrordesc_np(code) == nullptr) return std::string();
  MessagesLocale messages;
  return Trim(messages.get() ? strerror_l(code, messages.get()) : strerrordesc_np(code));
}

std::string SystemErrorText(unsigned long code) {
  return StrPrintf("%s (code=%lu)", SystemErrorMessage(static_cast<int>(code)).c_str(), code);
}

std::string ResolverErrorText(int code) {
  // gai_strerror has no locale argument: the calling thread takes the
  // messages locale for the call.
  MessagesLocale messages;
  const locale_t previous = messages.get() ? uselocale(messages.get()) : static_cast<locale_t>(nullptr);
  const std::string message = Trim(gai_strerror(code));
  if (previous) uselocale(previous);
  return StrPrintf("%s (code=%d)", message.c_str(), code);
}

}  // namespace rtsp
