#include "tests/support/program_sandbox.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "foundation/crypto.h"
#include "foundation/program_paths.h"
#include "foundation/text.h"
#include "tests/support/process.h"

extern char** environ;

namespace testutil {

namespace fs = std::filesystem;

bool InstallProgram(const std::string& folder, std::string& exe, std::string& error, const std::string& built) {
  // The program is built beside the test programs.
  const std::string path = rtsp::WideToUtf8(GetExeFolder()) + built;
  if (!fs::exists(path)) {
    error = "no built program at " + path;
    return false;
  }
  exe = folder + "tollvane";
  std::error_code ec;
  fs::create_hard_link(path, exe, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(path, exe, ec);
    if (ec) {
      error = "cannot copy " + path + ": " + ec.message() + " (" + std::to_string(ec.value()) + ")";
      return false;
    }
  }
  return true;
}

std::string ProgramLog(const std::string& programFolder) {
  std::string text;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(programFolder + "logs", ec)) text += ReadFile(e.path().string());
  return text;
}

int WaitProgramExit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ProgramSandbox::Make(const std::string& root, std::string& error, const std::string& built) {
  home = root + "/home";
  runtime = root + "/run";
  programFolder = root + "/program/";
  videos = root + "/videos";
  for (const std::string& folder : {home, runtime, programFolder, videos}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      error = "cannot make " + folder + ": " + ec.message() + " (" + std::to_string(ec.value()) + ")";
      return false;
    }
  }
  fs::permissions(runtime, fs::perms::owner_all);
  if (!InstallProgram(programFolder, exe, error, built)) return false;
  ini = programFolder + "Tollvane.ini";
  // A sanitizer build of the program: fontconfig and the D-Bus library keep
  // their caches to the end of the process on purpose; they are not its leaks.
  leakSuppressions = root + "/lsan.supp";
  if (!WriteFile(leakSuppressions, "leak:libfontconfig\nleak:libdbus-1\n")) {
    error = "cannot write " + leakSuppressions;
    return false;
  }
  // Secrets are protected with the key the program will use in this home.
  rtsp::SetSecretKeyPathForTesting(home + "/.local/share/Tollvane/secret.key");
  return true;
}

ProgramSandbox::~ProgramSandbox() {
  if (!home.empty()) rtsp::SetSecretKeyPathForTesting("");
}

std::map<std::string, std::string> ProgramSandbox::DesktopEnvironment(const std::string& display) const {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["HOME"] = home;
  env["XDG_CONFIG_HOME"] = home + "/.config";
  env["XDG_DATA_HOME"] = home + "/.local/share";
  env["XDG_RUNTIME_DIR"] = runtime;
  env["DISPLAY"] = display;
  env["QT_QPA_PLATFORM"] = "xcb";
  // The XEmbed tray of this display, not a desktop's D-Bus tray elsewhere.
  env.erase("DBUS_SESSION_BUS_ADDRESS");
  env["LSAN_OPTIONS"] = "suppressions=" + leakSuppressions;
  return env;
}

pid_t ProgramSandbox::Start(const std::map<std::string, std::string>& env, long fileLimit) const {
  std::vector<std::string> strings;
  for (const auto& [name, value] : env) strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = exe;
  char* argv[] = {program.data(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    if (fileLimit > 0) {
      rlimit files{};
      getrlimit(RLIMIT_NOFILE, &files);
      files.rlim_cur = std::min<rlim_t>(files.rlim_max, static_cast<rlim_t>(fileLimit));
      setrlimit(RLIMIT_NOFILE, &files);
    }
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace testutil
