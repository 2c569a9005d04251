#include "core/helpers/ub_shell.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>
#include <QUrlQuery>

namespace {

Shell* replaced = nullptr;

const QRegularExpression& schemePattern() {
  static const QRegularExpression re(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]+):"));
  return re;
}

// A file the desktop would run rather than show: anything executable by us, and the kinds
// that desktops and file associations start even without the execute bit.
bool isProgram(const QFileInfo& file) {
  if (file.isExecutable()) return true;
  static const QStringList launchers = {
      QStringLiteral("desktop"),  QStringLiteral("sh"),  QStringLiteral("bash"), QStringLiteral("run"),
      QStringLiteral("appimage"), QStringLiteral("jar"), QStringLiteral("exe"),  QStringLiteral("bat"),
      QStringLiteral("cmd"),      QStringLiteral("com"), QStringLiteral("msi"),  QStringLiteral("ps1"),
      QStringLiteral("py"),       QStringLiteral("pl"),  QStringLiteral("vbs"),  QStringLiteral("js")};
  return launchers.contains(file.suffix().toLower());
}

// A mail client may attach a file named in the address; a link from a database must not be
// able to send the user's files away.
bool mailtoAttaches(const QUrl& url) {
  for (const auto& item : QUrlQuery(url).queryItems())
    if (item.first.startsWith(QLatin1String("attach"), Qt::CaseInsensitive)) return true;
  return false;
}

// ---- the desktop's programs (the XDG desktop entry and MIME application standards)

// The key=value lines of one group of an INI-like desktop file; localised keys are left out.
QHash<QString, QString> readGroup(const QString& file, const QString& group) {
  QHash<QString, QString> values;
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return values;
  QTextStream in(&f);
  in.setEncoding(QStringConverter::Utf8);
  bool inGroup = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (line.startsWith(u'[')) {
      inGroup = line == u'[' + group + u']';
      continue;
    }
    if (!inGroup) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    if (!key.contains(u'[')) values.insert(key, line.mid(eq + 1).trimmed());
  }
  return values;
}

QStringList listOf(const QString& value) { return value.split(u';', Qt::SkipEmptyParts); }

// A program's desktop entry that can be started: an application neither hidden nor missing
// the program its TryExec names.
bool usableEntry(const QHash<QString, QString>& entry) {
  if (entry.value(QStringLiteral("Type")) != QLatin1String("Application")) return false;
  if (entry.value(QStringLiteral("Hidden")) == QLatin1String("true")) return false;
  if (entry.value(QStringLiteral("Exec")).isEmpty()) return false;
  const QString tryExec = entry.value(QStringLiteral("TryExec"));
  if (!tryExec.isEmpty()) {
    if (QDir::isAbsolutePath(tryExec) ? !QFileInfo(tryExec).isExecutable()
                                      : QStandardPaths::findExecutable(tryExec).isEmpty())
      return false;
  }
  return true;
}

}  // namespace

bool DesktopHasProgramFor(const QString& path) {
  const QMimeDatabase mimes;
  const QMimeType type = mimes.mimeTypeForFile(path);
  QSet<QString> kinds;
  if (type.isValid()) {
    kinds.insert(type.name());
    for (const QString& k : type.aliases()) kinds.insert(k);
    for (const QString& k : type.allAncestors()) kinds.insert(k);
  }
  // "Any data at all" is no kind a program is chosen by.
  kinds.remove(QStringLiteral("application/octet-stream"));
  if (kinds.isEmpty()) return true;

  // The desktop entries by their ids; a user's entry stands in for the system's of that id.
  const QStringList dataDirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
  QHash<QString, bool> usable;
  for (const QString& dataDir : dataDirs) {
    const QString apps = QDir(dataDir).filePath(QStringLiteral("applications"));
    QDirIterator it(apps, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      const QString id = QDir(apps).relativeFilePath(file).replace(u'/', u'-');
      if (usable.contains(id)) continue;
      const QHash<QString, QString> entry = readGroup(file, QStringLiteral("Desktop Entry"));
      const bool ok = usableEntry(entry);
      usable.insert(id, ok);
      if (!ok) continue;
      for (const QString& kind : listOf(entry.value(QStringLiteral("MimeType"))))
        if (kinds.contains(kind)) return true;
    }
  }

  // Programs associated with the kind by a list rather than by their own entry.
  QStringList lists;
  for (const QString& configDir : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
    lists << QDir(configDir).filePath(QStringLiteral("mimeapps.list"));
  for (const QString& dataDir : dataDirs)
    for (const char* name : {"mimeapps.list", "defaults.list"})
      lists << QDir(dataDir).filePath(QStringLiteral("applications/") + QLatin1String(name));
  for (const QString& list : lists) {
    for (const char* group : {"Default Applications", "Added Associations"}) {
      const QHash<QString, QString> entries = readGroup(list, QLatin1String(group));
      for (const QString& kind : kinds)
        for (const QString& id : listOf(entries.value(kind)))
          if (usable.value(id)) return true;
    }
  }
  return false;
}

bool Shell::isAddress(const QString& text) { return schemePattern().match(text).hasMatch(); }

Shell::Result Shell::open(const QString& target) {
  if (target.trimmed().isEmpty()) return Result::NotFound;
  QString path = target;
  const auto m = schemePattern().match(target);
  if (m.hasMatch()) {
    const QString scheme = m.captured(1).toLower();
    const QUrl url(target.trimmed(), QUrl::TolerantMode);
    if (!url.isValid()) return Result::Refused;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
      if (url.host().isEmpty()) return Result::Refused;
      return openUrl(url) ? Result::Opened : Result::Failed;
    }
    if (scheme == QLatin1String("mailto")) {
      if (mailtoAttaches(url)) return Result::Refused;
      return openUrl(url) ? Result::Opened : Result::Failed;
    }
    if (scheme != QLatin1String("file")) return Result::Refused;
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return Result::Refused;
    path = url.toLocalFile();
  }
  const QFileInfo given(path);
  if (!given.exists()) return Result::NotFound;
  // Judged by what the path leads to, so that a link cannot pass a program off as a document.
  const QFileInfo real(given.canonicalFilePath());
  if (!real.isDir() && (!real.isFile() || isProgram(real) || isProgram(given))) return Result::Refused;
  if (!hasProgramFor(real.filePath())) return Result::NoProgram;
  return openUrl(QUrl::fromLocalFile(real.filePath())) ? Result::Opened : Result::Failed;
}

QString Shell::message(Result result, const QString& target) {
  switch (result) {
    case Result::Opened:
      return {};
    case Result::NotFound:
      return QStringLiteral("Не найден файл или папка \"%1\"").arg(target);
    case Result::Refused:
      return QStringLiteral(
                 "Открытие \"%1\" запрещено: открываются только адреса http, https и mailto, "
                 "папки и файлы, не являющиеся программами")
          .arg(target);
    case Result::NoProgram:
      return QStringLiteral("Не найдена программа, которая открывает \"%1\"").arg(target);
    case Result::Failed:
      break;
  }
  return QStringLiteral("Не удалось открыть \"%1\"").arg(target);
}

Shell& Shell::instance() {
  static Shell desktop;
  return replaced ? *replaced : desktop;
}

void Shell::setInstance(Shell* shell) { replaced = shell; }

bool Shell::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool Shell::hasProgramFor(const QString& path) { return DesktopHasProgramFor(path); }
