#pragma once
// A list of texts, each with an id kept beside it: what lookup lists and combo boxes hold.

#include <QString>
#include <QStringList>
#include <QVector>

struct IdStrings {
  QStringList strings;
  QVector<int> ids;

  void clear() {
    strings.clear();
    ids.clear();
  }
  void add(const QString& s, int id = 0) {
    strings << s;
    ids << id;
  }
  int count() const { return static_cast<int>(strings.size()); }
  // One text per line, each line ended by CR LF.
  QString text() const {
    QString t;
    for (const QString& s : strings) t += s + QStringLiteral("\r\n");
    return t;
  }
};
