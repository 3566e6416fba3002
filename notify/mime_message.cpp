#include "notify/mime_message.h"

#include <ctime>

#include "foundation/crypto.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

constexpr size_t kLineLimit = 76;        // RFC 2047 section 2: encoded-word lines
constexpr size_t kFoldLimit = 78;        // RFC 5322 2.1.1: the line length to keep to
constexpr size_t kMaxWordSourceBytes = 45;
constexpr size_t kEncodedWordOverhead = 12;  // "=?UTF-8?B?" + "?="
const char kFold[] = "\r\n ";

bool IsPrintableAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool FoldsLines(const std::string& separator) { return separator.find('\n') != std::string::npos; }

// Source bytes that fit one encoded word on a line where `used` characters
// already stand and `reserve` must still follow.
size_t WordBudget(size_t used, size_t reserve) {
  size_t room = kLineLimit > used + reserve + kEncodedWordOverhead
                    ? kLineLimit - used - reserve - kEncodedWordOverhead
                    : 0;
  size_t bytes = room / 4 * 3;
  // Six bytes keep a four-byte character whole even on a crowded line.
  if (bytes < 6) bytes = 6;
  return bytes < kMaxWordSourceBytes ? bytes : kMaxWordSourceBytes;
}

size_t LastLineLength(const std::string& text) {
  size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text.size() : text.size() - nl - 1;
}

// RFC 2231 attribute-char: anything else is percent-encoded.
bool IsAttributeChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (const char* p = "!#$&+-.^_`|~"; *p; ++p) {
    if (c == static_cast<unsigned char>(*p)) return true;
  }
  return false;
}

// ";" CRLF " filename*=UTF-8''..." (RFC 2231), cut into numbered
// continuations so no line passes 76 characters and no %XX is split.
std::string FileNameStarParameter(const std::string& name) {
  std::string encoded;
  for (unsigned char c : name) {
    if (IsAttributeChar(c)) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded += StrPrintf("%%%02X", c);
    }
  }
  const std::string single = " filename*=UTF-8''" + encoded;
  if (single.size() <= kLineLimit) return std::string(";") + kFold + single.substr(1);

  std::string out;
  size_t pos = 0;
  for (int index = 0; pos < encoded.size(); ++index) {
    std::string head = " filename*" + std::to_string(index) + "*=" + (index == 0 ? "UTF-8''" : "");
    size_t room = kLineLimit - head.size() - 1;  // the ";" after it
    size_t end = pos + room < encoded.size() ? pos + room : encoded.size();
    // Do not cut inside a "%XX" triplet.
    if (end < encoded.size()) {
      if (end >= 1 && encoded[end - 1] == '%') end -= 1;
      else if (end >= 2 && encoded[end - 2] == '%') end -= 2;
    }
    out += std::string(";") + kFold + head.substr(1) + encoded.substr(pos, end - pos);
    pos = end;
  }
  return out;
}

const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string Base64Lines(const uint8_t* data, size_t length) {
  const std::string text = Base64Encode(data, length);
  std::string out;
  out.reserve(text.size() + text.size() / 76 * 2 + 2);
  for (size_t pos = 0; pos < text.size(); pos += 76) {
    out.append(text, pos, 76);
    out += "\r\n";
  }
  return out;
}

std::string Base64Lines(const std::string& bytes) {
  return Base64Lines(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

namespace {

// RFC 2047 "B" words of whole UTF-8 characters, whatever the text holds.
std::string EncodeWords(const std::string& text, const std::string& separator, size_t firstLineUsed,
                        size_t reserve) {
  const bool folds = FoldsLines(separator);
  std::string out;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t budget = folds ? WordBudget(out.empty() ? firstLineUsed : 1, reserve) : kMaxWordSourceBytes;
    size_t end = begin + budget < text.size() ? begin + budget : text.size();
    // Never split a UTF-8 sequence between two words.
    while (end < text.size() && end > begin + 1 &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      --end;
    }
    if (!out.empty()) out += separator;
    out += "=?UTF-8?B?" + Base64Encode(text.data() + begin, end - begin) + "?=";
    begin = end;
  }
  return out;
}

bool IsFoldSpace(char c) { return c == ' ' || c == '\t'; }

// RFC 5322 folding of printable ASCII: a line break goes in front of the
// white space that starts a run, so unfolding gives the text back exactly.
// False when some word is too long to fit a line of kFoldLimit.
bool FoldAtSpaces(const std::string& text, size_t firstLineUsed, std::string& out) {
  out.clear();
  size_t lineLength = firstLineUsed;
  size_t pos = 0;
  while (pos < text.size()) {
    // The next piece: its leading white space, then up to the next run.
    size_t end = pos;
    while (end < text.size() && IsFoldSpace(text[end])) ++end;
    while (end < text.size() && !IsFoldSpace(text[end])) ++end;
    // A piece of white space only (the text's tail) never starts a line.
    const bool blankTail = text.find_first_not_of(" \t", pos) == std::string::npos;
    if (pos > 0 && !blankTail && lineLength + (end - pos) > kFoldLimit) {
      out += "\r\n";
      lineLength = 0;
    }
    out.append(text, pos, end - pos);
    lineLength += end - pos;
    if (lineLength > kFoldLimit) return false;
    pos = end;
  }
  return true;
}

}  // namespace

std::string EncodeHeaderWord(const std::string& input, const std::string& separator,
                             size_t firstLineUsed, size_t reserve) {
  const std::string text = StripCrLf(input);
  if (IsPrintableAscii(text)) return text;
  return EncodeWords(text, separator, firstLineUsed, reserve);
}

std::string FoldHeaderText(const std::string& input, size_t firstLineUsed) {
  const std::string text = StripCrLf(input);
  if (!IsPrintableAscii(text)) return EncodeWords(text, kFold, firstLineUsed, 0);
  if (firstLineUsed + text.size() <= kFoldLimit) return text;
  std::string folded;
  if (FoldAtSpaces(text, firstLineUsed, folded)) return folded;
  // A word longer than a line: encoded words carry it in pieces.
  return EncodeWords(text, kFold, firstLineUsed, 0);
}

std::string FormatDisplayName(const std::string& input, size_t firstLineUsed) {
  const std::string name = StripCrLf(input);
  if (!IsPrintableAscii(name)) return EncodeHeaderWord(name, kFold, firstLineUsed);
  bool bare = true;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == ' ' || c == '-' || c == '_';
    if (!ok) bare = false;
  }
  std::string plain = name;
  if (!bare) {
    plain = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') plain.push_back('\\');
      plain.push_back(c);
    }
    plain.push_back('"');
  }
  // A name too long for one line goes as encoded words, which may fold.
  if (firstLineUsed + plain.size() > kFoldLimit) return EncodeWords(name, kFold, firstLineUsed, 0);
  return plain;
}

std::string SanitizeAttachmentName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\r' || c == '\n' || c == '\0') continue;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        out.push_back('_');
        break;
      default:
        // Other control characters have no place in a quoted parameter.
        out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '_' : c);
    }
  }
  return out.empty() ? "attachment" : out;
}

std::string NormalizeCrlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string FormatMailDate(int64_t unixUs) {
  time_t seconds = static_cast<time_t>(unixUs / 1000000);
  tm local{};
  if (!localtime_r(&seconds, &local)) return "";
  tm copy = local;
  long offsetMinutes = static_cast<long>((timegm(&copy) - seconds) / 60);
  char sign = offsetMinutes >= 0 ? '+' : '-';
  long absMinutes = offsetMinutes >= 0 ? offsetMinutes : -offsetMinutes;
  return StrPrintf("%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDayNames[local.tm_wday % 7],
                   local.tm_mday, kMonthNames[local.tm_mon % 12], local.tm_year + 1900,
                   local.tm_hour, local.tm_min, local.tm_sec, sign, absMinutes / 60,
                   absMinutes % 60);
}

std::string NewMessageId(const std::string& fromAddress) {
  const std::string from = StripCrLf(fromAddress);
  size_t at = from.find('@');
  return RandomHex(16) + "@" + (at == std::string::npos ? "localhost" : from.substr(at + 1));
}

std::string BuildMimeMessage(const MailMessage& mail, int64_t unixUs, std::string& boundary,
                             std::string& messageId) {
  if (boundary.empty()) boundary = "----=_Tollvane_" + RandomHex(12);
  if (messageId.empty()) messageId = NewMessageId(mail.fromAddress);
  // A boundary handed in from outside must not end the header block either.
  const std::string safeBoundary = StripCrLf(boundary);

  std::string out;
  out += "Date: " + FormatMailDate(unixUs) + "\r\n";

  std::string from = "From: ";
  if (!mail.fromName.empty()) from += FormatDisplayName(mail.fromName, from.size()) + " ";
  std::string address = "<" + StripCrLf(mail.fromAddress) + ">";
  if (!mail.fromName.empty() && LastLineLength(from) + address.size() > kLineLimit) {
    from.pop_back();
    from += kFold;
  }
  out += from + address + "\r\n";

  out += "To: ";
  for (size_t i = 0; i < mail.recipients.size(); ++i) {
    if (i > 0) out += std::string(",") + kFold;
    out += StripCrLf(mail.recipients[i]);
  }
  out += "\r\n";

  out += "Subject: " + FoldHeaderText(mail.subject, 9) + "\r\n";
  out += "Message-ID: <" + StripCrLf(messageId) + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "X-Mailer: Tollvane\r\n";

  const std::string textPart = "Content-Type: text/plain; charset=UTF-8\r\n"
                               "Content-Transfer-Encoding: base64\r\n"
                               "\r\n" +
                               Base64Lines(NormalizeCrlf(mail.body));
  if (mail.attachments.empty()) return out + textPart;

  out += "Content-Type: multipart/mixed; boundary=\"" + safeBoundary + "\"\r\n";
  out += "\r\n";
  out += "This is a multi-part message in MIME format.\r\n";
  out += "--" + safeBoundary + "\r\n";
  out += textPart;
  for (const MailAttachment& a : mail.attachments) {
    const std::string clean = SanitizeAttachmentName(a.fileName);
    const std::string type =
        a.contentType.empty() ? "application/octet-stream" : StripCrLf(a.contentType);
    out += "--" + safeBoundary + "\r\n";
    const std::string typeLine = "Content-Type: " + type + "; name=\"" + clean + "\"";
    const std::string dispositionLine = "Content-Disposition: attachment; filename=\"" + clean + "\"";
    if (IsPrintableAscii(clean) && typeLine.size() <= kFoldLimit &&
        dispositionLine.size() <= kFoldLimit) {
      out += typeLine + "\r\n";
      out += "Content-Transfer-Encoding: base64\r\n";
      out += dispositionLine + "\r\n";
    } else {
      // Encoded words for readers of the old form, the RFC 2231 form for the
      // rest; both folded so no line passes 76 characters, however long.
      out += "Content-Type: " + type + ";" + kFold + "name=\"" + EncodeWords(clean, kFold, 7, 1) +
             "\"\r\n";
      out += "Content-Transfer-Encoding: base64\r\n";
      out += "Content-Disposition: attachment" + FileNameStarParameter(clean) + "\r\n";
    }
    out += "\r\n";
    out += Base64Lines(a.data.data(), a.data.size());
  }
  out += "--" + safeBoundary + "--\r\n";
  return out;
}

}  // namespace rtsp
