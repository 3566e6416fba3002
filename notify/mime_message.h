// One outgoing mail and its Internet message text (RFC 5322 headers, MIME per
// RFC 2045/2046, RFC 2047 encoded words, RFC 2231 parameters).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtsp {

struct MailAttachment {
  std::string fileName;     // UTF-8, offered to the reader
  std::string contentType;  // empty means application/octet-stream
  std::vector<uint8_t> data;
};

struct MailMessage {
  std::string fromName;     // UTF-8 display name; empty means none
  std::string fromAddress;  // envelope sender and From header
  std::vector<std::string> recipients;
  std::string subject;      // UTF-8
  std::string body;         // UTF-8; CR, LF or CRLF line ends
  std::vector<MailAttachment> attachments;
  // Fixed once for a mail that may be tried more than once, so every attempt
  // carries the same Message-ID and Date and a server that took the message
  // but lost the connection before its reply makes no second, different
  // mail. Empty and 0: made when the message is built.
  std::string messageId;
  int64_t dateUs = 0;
};

// The whole message, every line ending in CRLF; no line passes the 998
// limit whatever the values, and lines keep to 78 where they can. An empty boundary or Message-ID is
// generated and written back. Validates nothing, cannot fail:
// no outside value can add a header line.
std::string BuildMimeMessage(const MailMessage& mail, int64_t unixUs, std::string& boundary,
                             std::string& messageId);

// 32 random hex digits "@" the domain of the sender address ("localhost"
// when it has none).
std::string NewMessageId(const std::string& fromAddress);

// Standard base64 in lines of 76 characters, each ending in CRLF.
std::string Base64Lines(const uint8_t* data, size_t length);
std::string Base64Lines(const std::string& bytes);

// Printable ASCII stays as it is; anything else becomes RFC 2047 "B" words of
// whole UTF-8 characters joined by the separator. When the separator folds
// (CRLF + space), every line stays within 76 characters: firstLineUsed is
// what already stands on the first word's line, reserve what will follow the
// last word.
std::string EncodeHeaderWord(const std::string& text, const std::string& separator,
                             size_t firstLineUsed = 0, size_t reserve = 0);
// An unstructured header value (the Subject) that keeps every line within 78
// characters where it can and never near the 998 limit: short printable ASCII
// as it is, longer ASCII folded at its white space, and anything else (other
// characters, a word too long for a line) as encoded words.
std::string FoldHeaderText(const std::string& text, size_t firstLineUsed);
// The display-name part of the From header: bare, quoted or, when not
// printable ASCII or too long for its line, encoded.
std::string FormatDisplayName(const std::string& name, size_t firstLineUsed = 0);
// CR and LF dropped, characters that are unsafe in file names on common
// systems become "_", an empty result becomes "attachment".
std::string SanitizeAttachmentName(const std::string& name);
// Every CRLF, lone CR and lone LF becomes CRLF.
std::string NormalizeCrlf(const std::string& text);
// The "Date" header value for an instant, in local time with its offset.
std::string FormatMailDate(int64_t unixUs);

}  // namespace rtsp
