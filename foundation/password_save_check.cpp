#include "foundation/password_save_check.h"

#include "foundation/crypto.h"
#include "foundation/message_texts.h"

namespace rtsp {

bool PasswordSaveCheck::MayClose(const std::string& newPassword, std::string& note) {
  note.clear();
  if (newPassword.empty()) return true;
  std::string stored, reason;
  if (ProtectSecret(newPassword, stored, reason)) {
    heldBack_.clear();
    return true;
  }
  const std::string digest = Sha256Hex(newPassword);
  note = FormatStringUtf8(61300, reason.c_str());
  if (heldBack_ == digest) return true;
  heldBack_ = digest;
  return false;
}

}  // namespace rtsp
