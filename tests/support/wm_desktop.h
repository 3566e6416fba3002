// A desktop on a virtual display for tests of the program's windows as a
// user meets them: Xvfb, the openbox window manager and, when asked, trayer
// as the tray host (XEmbed). This process is pointed at the display
// (DISPLAY, QT_QPA_PLATFORM=xcb) and away from any session bus, so Qt uses
// the display's own tray and not a desktop's elsewhere. Everything started is
// ended with the object.
#pragma once

#include <string>

#include "tests/support/process.h"
#include "tests/support/xvfb_display.h"

namespace testutil {

class WindowManagerDesktop {
 public:
  // False with why when a program is missing or the window manager did not
  // come up. The tray host is started, not waited for: ask Qt
  // (QSystemTrayIcon::isSystemTrayAvailable) once the application exists.
  bool Start(bool withTray, std::string& why);
  // The window manager has announced itself on the display.
  static bool WindowManagerReady();
  std::string Log() const;

 private:
  TempDir dir_;  // the window manager's home, caches and logs
  XvfbDisplay display_;
  Peer windowManager_;
  Peer trayHost_;
};

}  // namespace testutil
