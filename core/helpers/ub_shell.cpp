#include "core/helpers/ub_shell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QRegularExpression>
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

}  // namespace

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
