#pragma once
// A shell that records what the program asks it to open instead of handing it to the desktop.

#include <QList>
#include <QStringList>
#include <QUrl>

#include "core/helpers/ub_shell.h"

namespace testing_support {

class RecordingShell : public Shell {
 public:
  // Installed: the program's shell for as long as the recorder lives.
  explicit RecordingShell(bool installed = false) : installed_(installed) {
    if (installed_) Shell::setInstance(this);
  }
  ~RecordingShell() override {
    if (installed_) Shell::setInstance(nullptr);
  }
  RecordingShell(const RecordingShell&) = delete;
  RecordingShell& operator=(const RecordingShell&) = delete;

  QList<QUrl> opened;
  bool answer = true;  // what every opening reports
  bool programs = true;  // whether the desktop has a program for every file and folder

  QStringList openedTexts() const {
    QStringList texts;
    for (const QUrl& url : opened) texts << url.toString();
    return texts;
  }

 protected:
  bool openUrl(const QUrl& url) override {
    opened << url;
    return answer;
  }
  bool hasProgramFor(const QString&) override { return programs; }

 private:
  bool installed_;
};

}  // namespace testing_support
