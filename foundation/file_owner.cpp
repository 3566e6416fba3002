#include "foundation/file_owner.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "foundation/message_texts.h"

namespace rtsp {

namespace {

// The account's name, empty for an id without an entry.
std::string AccountName(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
  passwd entry {};
  passwd* found = nullptr;
  int code;
  while ((code = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  return code == 0 && found && found->pw_name ? found->pw_name : "";
}

// One word for the shell whatever it holds; quoted only where needed, so
// the usual path reads as it is.
std::string ShellWord(const std::string& text) {
  bool plain = !text.empty();
  for (unsigned char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c >= 0x80 || std::string_view("_-./@+:,%=").find(static_cast<char>(c)) != std::string_view::npos;
    plain = plain && safe;
  }
  if (plain) return text;
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace

std::string OwnerText(uid_t uid) {
  const std::string name = AccountName(uid);
  if (!name.empty()) return FormatStringUtf8(61277, name.c_str(), static_cast<unsigned>(uid));
  return FormatStringUtf8(61278, static_cast<unsigned>(uid));
}

bool IsOtherUsersClosedFile(const std::string& path, uid_t& owner) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || st.st_uid == geteuid()) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  if (errno != EACCES) return false;
  owner = st.st_uid;
  return true;
}

std::string ChownCommand(const std::vector<std::string>& paths, bool withContents) {
  const uid_t self = geteuid();
  std::string name = AccountName(self);
  if (name.empty()) name = std::to_string(self);
  std::string command = std::string(withContents ? "sudo chown -R " : "sudo chown ") + ShellWord(name);
  for (const std::string& path : paths) command += " " + ShellWord(path);
  return command;
}

}  // namespace rtsp
