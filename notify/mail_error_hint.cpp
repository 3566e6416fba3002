#include "notify/mail_error_hint.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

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

// The TLS layer words a refused server certificate with OpenSSL's own reason
// text; the name check fails before any handshake with its own words.
bool IsCertificateRefusal(const std::string& error) {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
  const char* reason = ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED));
  return ContainsAny(error, {reason ? std::string("TLS handshake failed: ") + reason : std::string(),
                             "no usable server name to check the certificate against"});
}

}  // namespace

std::string MailErrorHint(const std::string& error) {
  unsigned hint = 0;
  // SendMail words a refused command as "<command> -> <code> <text>".
  if (ContainsAny(error, {"-> 535", "-> 534"})) {
    hint = 20101;
  } else if (IsCertificateRefusal(error)) {
    // The port and security choice were right: the handshake got as far as
    // the certificate.
    hint = 20240;
  } else if (ContainsAny(error, {FixedWords(61068), FixedWords(61066), FixedWords(61067)})) {
    // 61077 ("Cannot connect to %s") is a camera message, not a socket failure.
    hint = 20102;
  } else if (ContainsAny(error, {"TLS", FixedWords(61111), FixedWords(61079)})) {
    // A reply that never comes is most often each side waiting for the other:
    // STARTTLS chosen on a port that expects TLS at once, or the reverse.
    hint = 20103;
  }
  if (hint == 0) return error;
  return LoadStringUtf8(hint) + "\n\n" + error;
}

}  // namespace rtsp
