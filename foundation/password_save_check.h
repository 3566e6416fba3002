// A dialog's OK with a new password that cannot be stored protected (no
// usable key: another user's, after a run under sudo). The settings save
// keeps the password stored before in its place; the dialog says so while
// it is still open. The first OK with such a password is held back with the
// reason; OK again with the same password goes through, so the user can
// keep the other settings, or mend the key and press OK once more.
#pragma once

#include <string>

namespace rtsp {

class PasswordSaveCheck {
 public:
  // True when OK may close: no new password, one that can be protected, or
  // one already held back once. Otherwise false, and note is the finished
  // text for the dialog (why, and what OK again does).
  bool MayClose(const std::string& newPassword, std::string& note);

 private:
  std::string heldBack_;  // digest of the password held back, never the password
};

}  // namespace rtsp
