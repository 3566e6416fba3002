#include "tests/support/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testutil {

namespace {

Display* D(void* display) { return static_cast<Display*>(display); }

// A window may vanish between listing and reading it; that is no fault, and
// Xlib's default handler would end the test program.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

X11Windows::~X11Windows() {
  if (display_) XCloseDisplay(D(display_));
}

bool X11Windows::Open(const std::string& display) {
  XSetErrorHandler(IgnoreError);
  display_ = XOpenDisplay(display.c_str());
  return display_ != nullptr;
}

bool X11Windows::TrayReady() {
  Display* d = D(display_);
  return XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False)) != None;
}

unsigned long X11Windows::FindTopLevel(const std::function<bool(unsigned long window)>& match) {
  Display* d = D(display_);
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  XSync(d, False);
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    if (match(children[i])) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

unsigned long X11Windows::FindWindow(pid_t pid, const std::string& titlePrefix) {
  return FindTopLevel([&](unsigned long w) { return Pid(w) == pid && Title(w).rfind(titlePrefix, 0) == 0; });
}

unsigned long X11Windows::FindViewable(pid_t pid, const std::string& title) {
  return FindTopLevel([&](unsigned long w) { return Pid(w) == pid && Title(w) == title && Viewable(w); });
}

bool X11Windows::Geometry(unsigned long window, int& x, int& y, int& width, int& height) {
  Display* d = D(display_);
  XWindowAttributes attributes{};
  if (!window || !XGetWindowAttributes(d, window, &attributes)) return false;
  Window child = 0;
  if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return false;
  width = attributes.width;
  height = attributes.height;
  return true;
}

bool X11Windows::Viewable(unsigned long window) {
  XWindowAttributes attributes{};
  return window && XGetWindowAttributes(D(display_), window, &attributes) &&
         attributes.map_state == IsViewable;
}

void X11Windows::Close(unsigned long window) {
  Display* d = D(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
}

long X11Windows::Pid(unsigned long window) {
  Display* d = D(display_);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &items, &after, &data) == Success &&
      data && items == 1 && format == 32) {
    pid = *reinterpret_cast<long*>(data);  // 32-bit items arrive as longs
  }
  if (data) XFree(data);
  return pid;
}

std::string X11Windows::Title(unsigned long window) {
  Display* d = D(display_);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &items, &after,
                         &data) == Success &&
      data && format == 8) {
    title.assign(reinterpret_cast<char*>(data), items);
  }
  if (data) XFree(data);
  return title;
}

}  // namespace testutil
