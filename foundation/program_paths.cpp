#include "foundation/program_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "foundation/crypto.h"
#include "foundation/file_owner.h"
#include "foundation/message_texts.h"
#include "foundation/system_error_text.h"
#include "foundation/text.h"
#include "foundation/user_folders.h"

#ifndef TOLLVANE_VERSION
#define TOLLVANE_VERSION ""
#endif

namespace {

constexpr size_t kMaxPath = 4096;

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Creates a file and removes it at once, the way the program will later
// create its settings file there. The probe is always a new file: whatever
// already has its name (a link to another file, say) is neither followed nor
// truncated nor removed, and a fresh name is tried instead.
bool CanCreateFileIn(const std::string& folder) {
  std::string probe = folder + "Tollvane.write-test";
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      unlink(probe.c_str());
      return true;
    }
    if (errno != EEXIST) return false;
    probe = folder + "Tollvane.write-test-" + rtsp::RandomHex(4);
  }
  return false;
}

// Creates every missing folder of path, private to the user as the XDG base
// folders are; an existing folder is left as it is.
void CreatePrivateFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    if (!prefix.empty()) mkdir(prefix.c_str(), 0700);  // failures show at the first save
    if (slash == std::string::npos) break;
  }
}

}  // namespace

std::wstring GetExePath() {
  char buffer[kMaxPath];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buffer)) return L"";
  return ExePathFromLink(std::string(buffer, static_cast<size_t>(n)));
}

std::wstring ExePathFromLink(const std::string& link) {
  static constexpr char kDeleted[] = " (deleted)";
  constexpr size_t kDeletedSize = sizeof(kDeleted) - 1;
  if (link.size() > kDeletedSize && link.compare(link.size() - kDeletedSize, kDeletedSize, kDeleted) == 0) {
    const std::string path = link.substr(0, link.size() - kDeletedSize);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return rtsp::Utf8ToWide(path);
  }
  return rtsp::Utf8ToWide(link);
}

std::wstring GetExeFolder() {
  std::wstring path = GetExePath();
  size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

std::wstring ChooseSettingsFolder(const std::wstring& programFolder, const std::wstring& userFolder,
                                  PassedOverSettingsFile* passedOver) {
  const std::string user = rtsp::WideToUtf8(userFolder);
  auto useUserFolder = [&] {
    CreatePrivateFolders(user);
    return userFolder;
  };
  std::string program;
  PassedOverSettingsFile closed;
  if (!programFolder.empty()) {
    program = rtsp::WideToUtf8(programFolder);
    const std::string ini = program + "Tollvane.ini";
    if (Exists(ini)) {
      if (!rtsp::IsOtherUsersClosedFile(ini, closed.owner)) return programFolder;
      closed.path = rtsp::Utf8ToWide(ini);
    }
  }
  if (!closed.path.empty() && passedOver) *passedOver = closed;
  if (!closed.path.empty() || Exists(user + "Tollvane.ini")) return useUserFolder();
  if (!program.empty() && CanCreateFileIn(program)) return programFolder;
  return useUserFolder();
}

namespace {

struct SettingsFolderDecision {
  std::wstring folder;
  PassedOverSettingsFile passedOver;
};

const SettingsFolderDecision& Decision() {
  static const SettingsFolderDecision decision = [] {
    SettingsFolderDecision d;
    d.folder = ChooseSettingsFolder(GetExeFolder(), rtsp::UserConfigFolder() + L"/Tollvane/", &d.passedOver);
    return d;
  }();
  return decision;
}

}  // namespace

std::wstring GetSettingsFolder() { return Decision().folder; }

const PassedOverSettingsFile& GetPassedOverSettingsFile() { return Decision().passedOver; }

std::string PassedOverSettingsText(const PassedOverSettingsFile& file, const std::wstring& usedIniPath) {
  const std::string path = rtsp::WideToUtf8(file.path);
  return rtsp::FormatStringUtf8(61302, path.c_str(), rtsp::OwnerText(file.owner).c_str(),
                                rtsp::SystemErrorText(EACCES).c_str(),
                                rtsp::WideToUtf8(usedIniPath).c_str(), rtsp::ChownCommand({path}).c_str());
}

std::wstring GetIniPath() { return GetSettingsFolder() + L"Tollvane.ini"; }

std::wstring GetExeTimestampText() {
  const std::wstring path = GetExePath();
  struct stat st {};
  if (path.empty() || stat(rtsp::WideToUtf8(path).c_str(), &st) != 0) return L"";
  struct tm local {};
  if (!localtime_r(&st.st_mtim.tv_sec, &local)) return L"";
  return rtsp::Utf8ToWide(rtsp::StrPrintf(
      "%04u/%02u/%02u %02u:%02u", static_cast<unsigned>(local.tm_year + 1900),
      static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
      static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min)));
}

std::wstring FormatVersionText(const std::string& version) {
  unsigned major = 0, minor = 0, build = 0;
  if (std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &build) != 3) return L"";
  return rtsp::Utf8ToWide(rtsp::StrPrintf("%u.%u.%u", major, minor, build));
}

std::wstring GetExeVersionText() { return FormatVersionText(TOLLVANE_VERSION); }
