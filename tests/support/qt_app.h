#pragma once
// The QApplication that widget tests need, made on first use and kept to the end of the
// process (destroying it among static destructors is not safe). Without a display the tests
// run on the offscreen platform.

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

namespace testing_support {

inline QApplication& qtApp() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Settings written by tests go to a test location, never into the user's own.
  QStandardPaths::setTestModeEnabled(true);
  static int argc = 1;
  static char name[] = "dilerix-test";
  static char* argv[] = {name, nullptr};
  return *new QApplication(argc, argv);
}

// A home folder of the test program's own, for tests that set HOME to keep the user's files out.
inline QTemporaryDir& testHome() {
  static QTemporaryDir home;
  return home;
}

// Lets the event loop run for about ms milliseconds: timers, queued calls, deferred deletes.
inline void pumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

}  // namespace testing_support
