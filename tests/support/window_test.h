// Shared bits of the window tests: one QApplication per test program, the
// screenshot folder, and the leak checker told about the font library.
// Include from the one .cpp file of a window test program.
#pragma once

#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

#include "foundation/message_texts.h"
#include "tests/support/event_wait.h"

// fontconfig keeps its caches until exit on purpose; they are not our leaks.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n"
         "leak:libdbus-1\n";  // Qt asks the session bus for a tray host
}

namespace window_test {

// The test program's QApplication, created on first use (offscreen under CTest).
inline QApplication& App() {
  static int argc = 1;
  static char arg0[] = "window_test";
  static char* argv[] = {arg0, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// The application as the program sets it up for its main window (closing
// the last window ends nothing: the program lives in the tray), English texts.
inline QApplication& ProgramApp() {
  QApplication& app = App();
  QApplication::setQuitOnLastWindowClosed(false);
  ApplyUiLanguage(rtsp::kLangEnglish);
  return app;
}

// Saves widget as <build>/screenshots/<name>.<language>.png (tests run in
// the build folder); language is "en" or "ja".
inline void SaveScreenshot(QWidget* widget, const QString& name, const char* language) {
  QDir().mkpath(QStringLiteral("screenshots"));
  const QString path = QStringLiteral("screenshots/%1.%2.png").arg(name, QLatin1String(language));
  EXPECT_TRUE(widget->grab().save(path)) << qPrintable(path);
}

using testutil::PumpUntil;
using testutil::RunEventsFor;

}  // namespace window_test
