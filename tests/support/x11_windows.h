// The windows of an X display as a desktop sees them, for tests that run the
// real program on a virtual display: finding a program's main window, its
// state, the close request a window manager's close button sends, and
// whether a tray host is there. Xlib stays inside the .cpp (its macros clash
// with other headers); link X11 where this is used.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace testutil {

class X11Windows {
 public:
  X11Windows() = default;
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  // Connects to the display (":N").
  bool Open(const std::string& display);
  // A tray host owns the system tray of screen 0.
  bool TrayReady();
  // A top-level window of process pid whose title starts with titlePrefix;
  // 0 when there is none.
  unsigned long FindWindow(pid_t pid, const std::string& titlePrefix);
  // A viewable top-level window of process pid titled exactly title; 0 when
  // there is none (a dialog or box beside the main window).
  unsigned long FindViewable(pid_t pid, const std::string& title);
  // The window's place and size on the screen; false when it is gone.
  bool Geometry(unsigned long window, int& x, int& y, int& width, int& height);
  // Mapped and visible on the screen.
  bool Viewable(unsigned long window);
  // Sends WM_DELETE_WINDOW, as a window manager does for its close button.
  void Close(unsigned long window);

 private:
  // The first top-level window for which match holds; 0 when there is none.
  unsigned long FindTopLevel(const std::function<bool(unsigned long window)>& match);
  long Pid(unsigned long window);
  std::string Title(unsigned long window);

  void* display_ = nullptr;  // Display*
};

}  // namespace testutil
