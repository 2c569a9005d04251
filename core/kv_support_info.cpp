/*
 * Gathers the support report as a list of text lines and shows it in a read-only window with a
 * copy button. SupportInfoReport runs one function per section over a shared list; each writes its
 * heading first and then whatever it can find out, so a failing query costs a line or a section's
 * details but not the report. The window rebuilds the text whenever ShowSupportInfo is called, and
 * CopyReport takes it from the text field, not from a new query.
 */
#include "core/helpers/ubWindowState.h"
#include "core/kv_support_info.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <ibase.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStorageInfo>
#include <QSysInfo>
#include <QVBoxLayout>
#include <functional>
#include <stdexcept>

#include "core/helpers/ubFormOK.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "dbupgrade/kv_schema.h"
#include "platform/db/db.h"

namespace {

// Megabytes as "0.00" with the program's decimal comma and no thousands separator.
QString megabytes(double bytes) {
  // QString::number writes a point whatever the locale, so the replacement is enough: 1572864
  // bytes become "1,50МБ".
  return QString::number(bytes / (1024.0 * 1024.0), 'f', 2).replace(u'.', u',') + QStringLiteral("МБ");
}

// Runs one part of a section; its failure leaves its line out.
void line(QStringList& lines, const std::function<QString()> part) {
  // An empty result counts as "nothing to tell" and is dropped like an exception, so a part can
  // return QString() to leave its line out. The line is added only after the part has finished, so
  // no half-made line appears.
  try {
    const QString text = part();
    if (!text.isEmpty()) lines << text;
  } catch (...) {
  }
}

void programSection(QStringList& lines) {
  lines << QStringLiteral("ПРОГРАММА") << QStringLiteral("Название: Norvalis® Дилерикс");
  QString version;
  try {
    version = GetVersionText();
  } catch (...) {
  }
  // Covers both a failed query and an empty answer, so the version line is always there.
  if (version.isEmpty()) version = QStringLiteral("0.0.0.0");
  lines << QStringLiteral("Версия программы: ") + version << QStringLiteral("Путь: ") + GetAppDir();
}

void databaseSection(QStringList& lines) {
  lines << QStringLiteral("БАЗА ДАННЫХ") << QStringLiteral("Название: ") + CurrentDBName
        << QStringLiteral("Версия: 2004.") + QString::number(dbupgrade::SchemaVersion);
  // Without a data module the label still appears, with nothing after it; only an exception from
  // GetDBPath removes the line.
  line(lines, [] { return QStringLiteral("Строка подключения: ") + (dmMain ? dmMain->GetDBPath() : QString()); });
}

void systemSection(QStringList& lines) {
  lines << QStringLiteral("ОПЕРАЦИОННАЯ СИСТЕМА");
  line(lines, [] {
    if (QSysInfo::productType() == QLatin1String("unknown")) return QString();
    QString name = QSysInfo::prettyProductName().trimmed();
    const QString kernel = QSysInfo::kernelVersion().trimmed();
    if (!kernel.isEmpty()) name += QStringLiteral(", ядро ") + kernel;
    return QStringLiteral("Название и версия: ") + name;
  });
  line(lines, [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf answers -1 for a value it cannot tell. The product is taken in double because pages
    // times page size may not fit a 32-bit long.
    if (pages <= 0 || pageSize <= 0) return QString();
    return QStringLiteral("Память: ") + megabytes(static_cast<double>(pages) * static_cast<double>(pageSize));
  });
  line(lines, [] {
    const QStorageInfo disk(GetAppDir());
    // A volume that is not mounted or not ready has no meaningful sizes, so the line is left out.
    if (!disk.isValid() || !disk.isReady()) return QString();
    return QStringLiteral("Диск: свободно ") + megabytes(static_cast<double>(disk.bytesAvailable())) +
           QStringLiteral(" из ") + megabytes(static_cast<double>(disk.bytesTotal()));
  });
  line(lines, [] {
    const QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return QString();
    // Qt gives the geometry in device-independent pixels; the ratio turns it into physical ones. A
    // screen reported as 1280x720 with a ratio of 1.5 is written as 1920x1080.
    const QSize size = s->geometry().size() * s->devicePixelRatio();
    return QStringLiteral("Графика: %1x%2x%3bit").arg(size.width()).arg(size.height()).arg(s->depth());
  });
  line(lines, [] {
    QStringList libs;
    libs << QStringLiteral("Qt ") + QString::fromLatin1(qVersion());
    // OpenSSL's text goes on with a build date after the name and number; only the first two words
    // are kept.
    libs << QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)).section(u' ', 0, 1);
    if (const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW))
      libs << QStringLiteral("libcurl ") + QString::fromLatin1(curl->version);
    return QStringLiteral("Библиотеки: ") + libs.join(QStringLiteral(", "));
  });
}

void serverSection(QStringList& lines) {
  lines << QStringLiteral("СЕРВЕР Firebird SQL");
  try {
    // The throw only leads to the fallback line below, the same way out as for any failure while
    // asking the server.
    if (!dmMain) throw std::runtime_error("no data module");
    ReadConnectIni();
    QString server, path;
    dmMain->SplitDBPath(dmMain->GetDBPath(), server, path);
    // Asked before any detail line is added: if it throws, the section holds just its heading and
    // the fallback, never a mixture of the two.
    const db::ServerInfo info = db::serverInfo(server, {ConnectUser, ConnectPassword});
    // A database without a host is opened by the engine inside this program.
    lines << QStringLiteral("Сервер: ") + (server.isEmpty() ? QStringLiteral("встроенный") : server)
          << QStringLiteral("Путь установки на сервере: ") + info.rootDir << QStringLiteral("Версия: ") + info.version;
  } catch (...) {
    lines << QStringLiteral("НЕ ОПРЕДЕЛЁН");
  }
}

void clientSection(QStringList& lines) {
  lines << QStringLiteral("КЛИЕНТ Firebird SQL");
  try {
    // The client library this process has loaded, wherever the system found it.
    Dl_info where{};
    // dladdr answers zero on failure, unlike most C calls. It finds the loaded module that
    // contains the given function's address, so the path is that of the library really in use.
    if (!::dladdr(reinterpret_cast<void*>(&isc_get_client_version), &where) || !where.dli_fname)
      throw std::runtime_error("no client library");
    const QFileInfo file(QFile::decodeName(where.dli_fname));
    // The canonical path resolves symbolic links and so names the real file; it is empty when the
    // file no longer exists at that path, and the absolute path then stands in.
    const QString path = file.canonicalFilePath().isEmpty() ? file.absoluteFilePath() : file.canonicalFilePath();
    char version[256] = {};
    isc_get_client_version(version);
    lines << QStringLiteral("Путь: ") + path << QStringLiteral("Версия клиента: ") + QString::fromLatin1(version);
  } catch (...) {
    lines << QStringLiteral("Путь: НЕ НАЙДЕН");
  }
}

}  // namespace

QStringList SupportInfoReport() {
  QStringList lines;
  // The order here is the order in the report.
  const std::function<void(QStringList&)> sections[] = {programSection, databaseSection, systemSection,
                                                        serverSection, clientSection};
  bool first = true;
  for (const auto& section : sections) {
    // The separator goes before every section but the first, so five sections get four empty lines
    // and none at the end.
    if (!first) lines << QString();
    first = false;
    section(lines);
  }
  return lines;
}

TfmSupportInfo::TfmSupportInfo(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmSupportInfo"));
  ubWindowState1 = new TubWindowState(this);
  ubWindowState1->setObjectName(QStringLiteral("ubWindowState1"));
  setWindowTitle(QStringLiteral("Информация для техподдержки"));
  resize(620, 480);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  reInfo = new QPlainTextEdit(this);
  reInfo->setObjectName(QStringLiteral("reInfo"));
  reInfo->setReadOnly(true);
  // Keeps each report line on one row; long paths scroll sideways.
  reInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
  reInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  reInfo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(reInfo, 1);
  frFormOK1 = new TfrFormOK(this);
  frFormOK1->actFormOK->setText(QStringLiteral("Копировать"));
  frFormOK1->actFormOK->setToolTip(QStringLiteral("Копировать"));
  frFormOK1->actFormOK->setEnabled(true);
  frFormOK1->actFormCancel->setText(QStringLiteral("Закрыть"));
  frFormOK1->actFormCancel->setToolTip(QStringLiteral("Закрыть"));
  frFormOK1->setOKHandler([this] { CopyReport(); });
  layout->addWidget(frFormOK1);
}

void TfmSupportInfo::ShowSupportInfo() {
  // The sections run before the window appears, so a slow server delays its opening.
  reInfo->setPlainText(SupportInfoReport().join(u'\n'));
  ShowModal(*this);
}

void TfmSupportInfo::CopyReport() {
  reInfo->selectAll();
  reInfo->copy();
  // textCursor returns a copy, so clearing its selection changes nothing on screen until it is set
  // back. It must come after copy(), which takes only selected text.
  QTextCursor cursor = reInfo->textCursor();
  cursor.clearSelection();
  reInfo->setTextCursor(cursor);
}
