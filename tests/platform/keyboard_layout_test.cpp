// The desktop's keyboard layouts: what the X server says of them, and reading and switching the
// group on an X11 display of the test's own (Xvfb; without it those tests are skipped).

#include "platform/keyboard/keyboard_layout.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QThread>

namespace {

// A private X server for the test, ended when the test ends.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) return;
    // The server picks a free display number and writes it on the file descriptor given
    // (1 here, the standard output). Without -noreset the server would start over, keymap and
    // all, each time its last client goes, and every question opens a connection of its own.
    server_.setProgram(QStringLiteral("/bin/sh"));
    server_.setArguments({QStringLiteral("-c"), QStringLiteral("exec %1 -displayfd 1 -noreset -nolisten tcp -screen 0 "
                                                               "640x480x24 2>/dev/null")
                                                     .arg(xvfb)});
    server_.start();
    if (!server_.waitForStarted(5000)) return;
    for (int i = 0; i < 100 && name_.isEmpty(); ++i) {
      server_.waitForReadyRead(100);
      const QByteArray out = server_.readAllStandardOutput().trimmed();
      if (!out.isEmpty()) name_ = QStringLiteral(":") + QString::fromLatin1(out);
    }
  }
  ~PrivateDisplay() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    if (!server_.waitForFinished(3000)) server_.kill();
    server_.waitForFinished(3000);
  }
  QString name() const { return name_; }

  // Sets the display's layouts with setxkbmap; false without the tool.
  bool setLayouts(const QString& layouts) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("setxkbmap"));
    if (tool.isEmpty()) return false;
    QProcess p;
    p.start(tool, {QStringLiteral("-display"), name_, QStringLiteral("-layout"), layouts});
    return p.waitForFinished(10000) && p.exitCode() == 0;
  }

 private:
  QProcess server_;
  QString name_;
};

// What the X server says of its layouts, in both of the forms it keeps.
TEST(KeyboardLayout, LayoutsInGroupOrder) {
  struct Case {
    const char* what;
    QStringList rules;  // from the rules' names
    QString symbols;    // from the keymap's symbols
    QStringList want;
  } cases[] = {
      {"Latin then Russian", {}, "pc+us+ru:2+inet(evdev)+group(alt_shift_toggle)", {"us", "ru"}},
      {"Russian first", {}, "pc+ru+us:2+inet(evdev)", {"ru", "us"}},
      {"a variant", {}, "pc+us+ru(phonetic):2+inet(evdev)", {"us", "ru"}},
      {"Latin alone", {}, "pc+us+inet(evdev)", {"us"}},
      {"nothing known", {}, "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(keyboard::layoutsFromSymbols(c.symbols), c.want) << c.what;
  EXPECT_EQ(keyboard::layoutsFromRulesNames(QByteArray("evdev\0pc105\0us,ru\0,\0grp:alt_shift_toggle\0", 38)),
            (QStringList{"us", "ru"}));
  EXPECT_EQ(keyboard::layoutsFromRulesNames(QByteArray("evdev\0pc105\0us\0\0\0", 17)), QStringList{"us"});
  EXPECT_TRUE(keyboard::layoutsFromRulesNames(QByteArray("evdev")).isEmpty());
}

// The display's own layouts are found and the group in use is read and set. Where the server
// takes the layouts "us,ru" (a desktop's X server does; a virtual one may keep its own keymap),
// the switch to the Russian group and back is tried too.
TEST(KeyboardLayout, AGroupIsFoundReadAndSet) {
  PrivateDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "no Xvfb";
  const QString d = display.name();
  EXPECT_EQ(keyboard::configuredGroup(QStringLiteral("us"), d), 0);
  EXPECT_EQ(keyboard::configuredGroup(QStringLiteral("de"), d), -1);
  EXPECT_EQ(keyboard::currentGroup(d), 0);
  EXPECT_TRUE(keyboard::lockGroup(0, d));
  EXPECT_FALSE(keyboard::lockGroup(7, d));
  display.setLayouts(QStringLiteral("us,ru"));
  if (keyboard::configuredGroup(QStringLiteral("ru"), d) < 0) GTEST_SKIP() << "the server keeps its own keymap";
  EXPECT_EQ(keyboard::configuredGroup(QStringLiteral("ru"), d), 1);
  EXPECT_TRUE(keyboard::lockGroup(1, d));
  EXPECT_EQ(keyboard::currentGroup(d), 1);
  EXPECT_TRUE(keyboard::lockGroup(0, d));
  EXPECT_EQ(keyboard::currentGroup(d), 0);
}

TEST(KeyboardLayout, WithoutADisplayNothingIsConfigured) {
  EXPECT_EQ(keyboard::configuredGroup(QStringLiteral("ru"), QStringLiteral(":9999")), -1);
  EXPECT_EQ(keyboard::currentGroup(QStringLiteral(":9999")), -1);
  EXPECT_FALSE(keyboard::lockGroup(1, QStringLiteral(":9999")));
}

}  // namespace
