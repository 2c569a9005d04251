#pragma once
// The QApplication that widget tests need, made on first use and kept to the end of the
// process (destroying it among static destructors is not safe). Without a display the tests
// run on the offscreen platform.

#include <QApplication>
#include <QStandardPaths>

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

}  // namespace testing_support
