// The mail settings form as plain data: what its controls hold, how it is
// read into MailSettings and checked, and how the port follows the security
// choice. The mail dialog only moves texts between this and its controls.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/settings.h"

namespace rtsp {

// Control ids of the mail dialog that a failed check puts the focus on.
enum MailControl : int {
  kMailEnabled = 1300,
  kMailHost = 1301,
  kMailPort = 1302,
  kMailSecurity = 1303,
  kMailUser = 1304,
  kMailPassword = 1305,
  kMailPasswordNote = 1306,
  kMailFrom = 1307,
  kMailTo = 1308,
  kMailFirstEvent = 1309,  // 1309..1314: the event kinds in bit order
  kMailInterval = 1315,
  kMailImageCount = 1316,
  kMailImageInterval = 1317,
  kMailImageSize = 1318,
  kMailSendTest = 1319,
  kMailTestStatus = 1320,
};

// The fixed picture sizes in the order of the size list; the third is the
// camera's own size. A record with another size gets a fourth item.
struct MailImageSize {
  int32_t width;
  int32_t height;
};
inline constexpr MailImageSize kMailImageSizes[3] = {{1920, 1080}, {1280, 720}, {0, 0}};

struct MailForm {
  bool enabled = false;
  std::string host, port, user, password, from, to;
  bool startTls = false;
  uint32_t eventsMask = 0;
  std::string interval, imageCount, imageInterval;
  int sizeIndex = 0;  // 0..2 the fixed sizes, 3 the record's own size
};

// The form as the dialog shows a record: the password field stays empty.
MailForm MailFormFromSettings(const MailSettings& settings);
// The index of the record's size in the size list, 3 when it is none of them.
int MailImageSizeIndex(const MailSettings& settings);
// The note beside the password: 20104, 20105 or nothing (0).
unsigned PasswordNoteId(const MailSettings& settings);

// Reads the form over a copy of the saved record. On a refusal, message is
// the finished text for the warning box and focus the control to focus.
// forTest checks the server settings even while mail is switched off.
bool ReadMailForm(const MailForm& form, const MailSettings& saved, bool forTest, MailSettings& out,
                  std::string& message, int& focus);

// The port text after the security choice changed: a valid port other than
// 465 and 587 stays; anything else becomes 587 for STARTTLS, else 465.
std::string PortForSecurity(const std::string& portText, bool startTls);

// Hosts of the webmail service whose app passwords are shown in groups with
// spaces between them.
bool IsWebmailHost(const std::string& host);

}  // namespace rtsp
