// The one QApplication of a window test program, made on first use (tests run
// with QT_QPA_PLATFORM=offscreen), and waiting on the event loop.
// Header-only: the support library does not link Qt.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <functional>

// LeakSanitizer: fontconfig, loaded by Qt's font database, keeps its caches
// for the life of the process; that is not a leak of ours.
extern "C" __attribute__((weak, used)) inline const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace testutil {

inline QApplication& EnsureQtApp() {
  static int argc = 1;
  static char name[] = "tollvane-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* made = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return made;
  }();
  return *app;
}

// Runs the event loop until ok() holds or timeoutMs passed; the final ok().
inline bool PumpUntil(const std::function<bool()>& ok, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!ok() && clock.elapsed() < timeoutMs) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return ok();
}

}  // namespace testutil
