#pragma once
// The QApplication that widget tests need, made on first use and kept to the end of the
// process (destroying it among static destructors is not safe). Without a display the tests
// run on the offscreen platform.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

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

// Before the application is made: the offscreen platform with one screen of the given size, for
// tests of what a small screen shows. A platform named in the environment other than offscreen is
// left as it is.
inline void smallScreen(QSize size) {
  static QTemporaryDir dir;
  const QString path = dir.filePath("screens.json");
  QFile f(path);
  if (f.open(QIODevice::WriteOnly))
    f.write(QStringLiteral("{\"screens\": [{\"name\": \"small\", \"x\": 0, \"y\": 0, \"width\": %1, \"height\": %2, "
                           "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                .arg(size.width())
                .arg(size.height())
                .toUtf8());
  f.close();
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty() || platform == "offscreen") qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toLocal8Bit());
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

// Lets the event loop run until done() holds; false when it did not within ms milliseconds.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace testing_support
