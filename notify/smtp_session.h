// Delivering one mail over SMTP (RFC 5321) with implicit TLS or STARTTLS
// (RFC 3207) and AUTH PLAIN or LOGIN (RFC 4954, 4616).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/smtp_settings.h"
#include "notify/mime_message.h"

namespace rtsp {

// One connection, one message. The transcript goes to `log` at DEBUG level
// with credentials shown only as labels and server text on one line.
// `permanent` (optional) says whether trying again cannot help: a 5xx reply,
// an invalid address, or settings that can never work with this server.
bool SendMail(const SmtpSettings& settings, const MailMessage& message,
              const std::atomic<bool>* cancel, std::string& error, const LogCallback& log,
              bool* permanent = nullptr);

// A dot at the very start or right after an LF is doubled (RFC 5321 4.5.2).
std::string DotStuff(const std::string& text);

enum class SmtpAuthMethod { None, Plain, Login };
// The sign-in method the EHLO extension lines allow: PLAIN when offered or
// when no AUTH line names PLAIN or LOGIN and none names anything else; LOGIN
// when only it is offered; None otherwise, with `offered` the methods seen.
SmtpAuthMethod ChooseAuthMethod(const std::vector<std::string>& extensions, std::string& offered);

// Server text made safe for one log line: CR, LF and other control
// characters cannot start a line of their own.
std::string OneLineServerText(const std::string& text);

// How long the reply after the message's final dot is awaited: at least five
// minutes (RFC 5321 4.5.3.2.6), so a slow server never makes us send twice.
uint64_t EndOfDataReplyWaitMs(int32_t timeoutSec);
// How long the message text itself may take to go out.
uint64_t MessageSendTimeMs(size_t length);

}  // namespace rtsp
