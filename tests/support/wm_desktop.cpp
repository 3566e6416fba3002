#include "tests/support/wm_desktop.h"

#include <stdlib.h>
#include <unistd.h>

namespace testutil {

bool WindowManagerDesktop::Start(bool withTray, std::string& why) {
  for (const char* tool : {"Xvfb", "openbox", "xprop"}) {
    if (!HaveProgram(tool)) {
      why = std::string(tool) + " is needed";
      return false;
    }
  }
  if (withTray && !HaveProgram("trayer")) {
    why = "trayer is needed";
    return false;
  }
  if (!display_.Start()) {
    why = "Xvfb did not start: " + display_.Log();
    return false;
  }
  setenv("DISPLAY", display_.name().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Its log and caches go to the test's own folder, not the user's home.
  const std::string home = dir_.path();
  windowManager_.Start({"env", "HOME=" + home, "XDG_CACHE_HOME=" + home + "/cache",
                        "XDG_CONFIG_HOME=" + home + "/config", "openbox", "--sm-disable"},
                       dir_.File("openbox.log"));
  for (int waited = 0; waited < 10000 && !WindowManagerReady(); waited += 100) usleep(100000);
  if (!WindowManagerReady()) {
    why = "openbox did not come up: " + windowManager_.Log();
    return false;
  }
  if (withTray) {
    trayHost_.Start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"},
                    dir_.File("trayer.log"));
  }
  return true;
}

bool WindowManagerDesktop::WindowManagerReady() {
  const CommandResult r = RunCommand({"xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK"}, 10);
  return r.exitCode == 0 && r.output.find("window id") != std::string::npos;
}

std::string WindowManagerDesktop::Log() const {
  return "Xvfb: " + display_.Log() + "\nopenbox: " + windowManager_.Log() + "\ntrayer: " + trayHost_.Log();
}

}  // namespace testutil
