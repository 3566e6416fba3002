// Waiting in a Qt test while the event loop runs: until a condition holds,
// with a failure that says what was waited for and what was there instead,
// or for a while. Qt Core only, for window tests and windowless ones alike.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace testutil {

// Runs events until ok() holds or timeoutMs passed; the last check decides.
// A failure reads "waited 5 s for <what>; it read <seen()>": seen tells what
// the condition looks at, as it was at the end. Between looks the thread
// sleeps a little, so a wait does not take a core from the peer it waits for.
inline ::testing::AssertionResult PumpUntil(const std::string& what, const std::function<bool()>& ok, int timeoutMs,
                                            const std::function<std::string()>& seen = nullptr) {
  QElapsedTimer clock;
  clock.start();
  while (!ok() && clock.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!ok()) QThread::msleep(5);
  }
  if (ok()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "waited " << timeoutMs / 1000.0 << " s for " << what;
  if (seen) failure << "; it read " << seen();
  return failure;
}

// Runs events for ms, whatever happens.
inline void RunEventsFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace testutil
