#include "core/kv_dbpath.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_global_tools.h"
#include "core/kv_damage.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_ui.h"
#include "platform/codec/cp1251.h"
#include "platform/db/db.h"
#include "platform/file/save.h"

#include <ibase.h>

// ---- the list file

namespace {

[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

const QByteArray kUtf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// The earlier program's string lists trim every character up to the blank, so a line of
// tabs counts as blank there too.
bool present(const QString& line) {
  for (const QChar c : line)
    if (c.unicode() > u' ') return true;
  return false;
}

// Lines end at CR LF, a lone CR or a lone LF, and the text ends at a NUL, as the earlier
// program's string lists read a file.
QStringList splitLines(const QString& text) {
  QStringList lines;
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text[i] != QChar(0)) {
    const qsizetype start = i;
    while (i < n && text[i] != QChar(0) && text[i] != u'\r' && text[i] != u'\n') ++i;
    lines << text.mid(start, i - start);
    if (i < n && text[i] == u'\r') ++i;
    if (i < n && text[i] == u'\n') ++i;
  }
  return lines;
}

bool hasLineBreak(const QString& s) {
  return s.contains(u'\r') || s.contains(u'\n') || s.contains(QChar(0));
}

QByteArray encodeLine(const QString& line) {
  try {
    return cp1251::encode(line) + "\r\n";
  } catch (const cp1251::UnmappableError& e) {
    fail(QStringLiteral("Символ «%1» нельзя сохранить в файле databases.txt:\r%2").arg(e.character(), line));
  }
}

}  // namespace

QString DatabasesFileName() { return GetAppDir() + QStringLiteral("/databases.txt"); }

QString DatabasesCopyFileName() { return GetAppDir() + QStringLiteral("/Копия databases.txt"); }

DatabaseList ParseDatabaseList(const QString& text) {
  const QStringList lines = splitLines(text);
  DatabaseList list;
  qsizetype i = 0;
  const auto nextPresent = [&]() -> const QString* {
    while (i < lines.size() && !present(lines[i])) ++i;
    return i < lines.size() ? &lines[i++] : nullptr;
  };
  for (;;) {
    const QString* name = nextPresent();
    if (!name) break;
    const QString* path = nextPresent();
    if (!path) break;
    list.append({*name, *path});
  }
  return list;
}

DatabaseList ReadDatabaseList(const QString& fileName) {
  // The login probes every entry: a list of megabytes would keep it busy for hours. Such a file
  // is no list of this program's and is left as it is.
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly))
    fail(QStringLiteral("Не удается открыть файл \"%1\". %2").arg(fileName, f.errorString()));
  const QByteArray bytes = f.read(kMaxDatabaseListSize + 1);
  if (f.error() != QFileDevice::NoError) fail(QStringLiteral("Ошибка чтения файла \"%1\". %2").arg(fileName, f.errorString()));
  if (bytes.size() > kMaxDatabaseListSize)
    throw DatabaseListTooLarge(QStringLiteral("Файл \"%1\" не прочитан: он слишком велик (%2 КБ), список баз данных не может быть больше "
                        "%3 КБ. Файл оставлен как есть.")
             .arg(fileName)
             .arg((qMax(f.size(), qint64(bytes.size())) + 1023) / 1024)
             .arg(kMaxDatabaseListSize / 1024)
             .toStdString());
  // The list is kept in Windows-1251; one that an editor saved as UTF-8 starts with the
  // byte-order mark and is read as UTF-8 (and written back in Windows-1251). The code page
  // maps every byte, so the bytes come back from the text unchanged.
  const QString text = cp1251::decode(bytes);
  static const QString utf8Bom = cp1251::decode(kUtf8Bom);
  if (!text.startsWith(utf8Bom)) return ParseDatabaseList(text);
  return ParseDatabaseList(QString::fromUtf8(cp1251::encode(text.sliced(utf8Bom.size()))));
}

void WriteDatabaseList(const DatabaseList& list, const QString& fileName) {
  // Everything that could go wrong with the text is found before any file is touched.
  QByteArray bytes;
  for (const DatabaseEntry& e : list) {
    // The reader skips blank lines and splits at line breaks: such an entry would come back
    // as a different list, pairing names with the wrong connection strings.
    if (!present(e.name) || hasLineBreak(e.name))
      fail(QStringLiteral("Неверное имя базы данных в списке:\r") + e.name);
    if (!present(e.path) || hasLineBreak(e.path))
      fail(QStringLiteral("Неверный путь до базы данных в списке:\r") + e.path);
    bytes += encodeLine(e.name);
    bytes += encodeLine(e.path);
  }
  // A first name that begins with "п»ї" gives the bytes of the UTF-8 byte-order mark, and the
  // reader would take the whole list for UTF-8. A blank line before it, which every reader of
  // the list skips, keeps the file what it is.
  if (bytes.startsWith(kUtf8Bom)) bytes.prepend("\r\n");

  const QFileInfo target(fileName);
  if (target.exists()) {
    const QString copy = target.dir().filePath(QStringLiteral("Копия databases.txt"));
    if (QFileInfo::exists(copy) && !QFile::remove(copy))
      fail(QStringLiteral("Не удается удалить старую копию списка баз данных\r") + copy);
    if (!QFile::copy(fileName, copy)) fail(QStringLiteral("Не удается сохранить копию списка баз данных\r") + copy);
  }

  try {
    file::saveWhole(fileName, bytes);
  } catch (const file::Error& e) {
    fail(e.message());
  }
}

// ---- connection errors

namespace {

// The header page of a Firebird database file begins with its page type (1) and carries its
// on-disk structure's version at offset 18: a file whose header says so much and which the
// engine still does not take for a database has a damaged header.
bool hasFirebirdHeader(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(20);
  if (head.size() < 20 || head[0] != 1) return false;
  const int ods = (static_cast<unsigned char>(head[18]) | (static_cast<unsigned char>(head[19]) << 8)) & 0x7FFF;
  return db::knownOdsMajor(ods);
}

}  // namespace

QString ConnectErrorText(const QString& connectionString, const std::exception& e) {
  static const QString caption = QStringLiteral("Ошибка подключения к базе данных\r\n\r\n");
  const QString words = ExceptionText(e);
  const auto* error = dynamic_cast<const db::Error*>(&e);
  // A damaged file is neither another engine's database nor a stopped server.
  if (error && error->isDamage()) return caption + DamagedDatabaseText(connectionString, words);
  if (DBPathKind(connectionString) != 3)
    return caption + QStringLiteral("Возможно не запущен Firebird\r\n\r\n") + words;
  QString what;
  switch (error ? error->gdsCode() : 0) {
    case isc_bad_db_format:
      if (hasFirebirdHeader(connectionString)) return caption + DamagedDatabaseText(connectionString, words);
      what = QStringLiteral("Файл «%1» не является базой данных Firebird.");
      break;
    case isc_wrong_ods:
      what = QStringLiteral("Файл «%1» — база данных другой версии Firebird, эта версия ее не открывает.");
      break;
    case isc_io_error:
      what = QStringLiteral("Не удается открыть файл базы данных «%1».");
      break;
    case isc_login:
      what = QStringLiteral("База данных «%1» не приняла имя пользователя или пароль из файла connect.ini.");
      break;
    default:
      what = QStringLiteral("Не удается открыть базу данных «%1».");
      break;
  }
  return caption + what.arg(connectionString) + QStringLiteral("\r\n\r\n") + words;
}

// ---- the editor

namespace {

const QString kDefaultServer = QStringLiteral("127.0.0.1");

TfmDBPath::FileChooser& fileChooser() {
  static TfmDBPath::FileChooser chooser;
  return chooser;
}

QString chooseWithDialog(QWidget* parent, const QString& folder, const QString& current) {
  QFileDialog dialog(parent, QStringLiteral("Файл базы данных"), folder);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // A new database may be proposed under a name that does not exist yet.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({QStringLiteral("Базы данных Firebird и Interbase (*.gdb *.fdb)"),
                         QStringLiteral("Базы данных Interbase (*.gdb)"),
                         QStringLiteral("Базы данных Firebird (*.fdb)")});
  dialog.setDefaultSuffix(QStringLiteral("gdb"));
  if (!current.isEmpty()) dialog.selectFile(QFileInfo(current).fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return QDir::toNativeSeparators(dialog.selectedFiles().first());
}

}  // namespace

void TfmDBPath::setFileChooser(FileChooser chooser) { fileChooser() = std::move(chooser); }

QString TfmDBPath::HelpText() {
  return QStringLiteral(
      "<b>Путь до базы данных</b><br>"
      "<b>локально</b> — файл базы данных на этом компьютере, например <b>/srv/dilerix/dilerix.gdb</b>; "
      "путь состоит из одного имени файла.<br>"
      "<b>TCP/IP</b> — база данных на сервере Firebird: имя или адрес сервера и путь до файла на сервере, "
      "разделенные двоеточием, например <b>server:/srv/dilerix/dilerix.gdb</b>. "
      "Если сервер работает не на стандартном порту, порт указывается после имени сервера через "
      "косую черту: <b>server/3051</b>.<br>"
      "Кнопка рядом с полем <b>Файл</b> открывает выбор файла на этом компьютере.");
}

TfmDBPath::TfmDBPath(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmDBPath"));
  setWindowTitle(QStringLiteral("База данных"));
  setProperty("tag", 0);
  ubWindowState1 = new TubWindowState(this);
  ubWindowState1->setObjectName(QStringLiteral("ubWindowState1"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto* body = new QWidget(this);
  auto* form = new QFormLayout(body);
  form->setContentsMargins(10, 10, 10, 10);

  edName = new QLineEdit(QStringLiteral("Новая база данных"), body);
  edName->setObjectName(QStringLiteral("edName"));
  edName->setMinimumWidth(360);
  form->addRow(QStringLiteral("Имя"), edName);

  cbProt = new QComboBox(body);
  cbProt->setObjectName(QStringLiteral("cbProt"));
  cbProt->addItem(QStringLiteral("локально"));
  cbProt->addItem(QStringLiteral("TCP/IP"));
  form->addRow(QStringLiteral("Протокол"), cbProt);

  edServer = new QLineEdit(kDefaultServer, body);
  edServer->setObjectName(QStringLiteral("edServer"));
  form->addRow(QStringLiteral("Сервер"), edServer);

  auto* fileRow = new QHBoxLayout;
  edFile = new QLineEdit(body);
  edFile->setObjectName(QStringLiteral("edFile"));
  btFile = new QToolButton(body);
  btFile->setObjectName(QStringLiteral("btFile"));
  btFile->setText(QStringLiteral("..."));
  btFile->setToolTip(QStringLiteral("Выбрать файл базы данных"));
  fileRow->addWidget(edFile, 1);
  fileRow->addWidget(btFile);
  form->addRow(QStringLiteral("Файл"), fileRow);

  mPath = new QPlainTextEdit(body);
  mPath->setObjectName(QStringLiteral("mPath"));
  mPath->setReadOnly(true);
  mPath->setTabChangesFocus(true);
  mPath->setFixedHeight(mPath->fontMetrics().lineSpacing() * 3 + 10);
  form->addRow(QStringLiteral("Путь"), mPath);
  layout->addWidget(body);

  frFormOK1 = new TfrFormOK(this);
  frFormOK1->actFormOK->setEnabled(true);
  frFormOK1->actHelp->setEnabled(true);
  frFormOK1->actHelp->setVisible(true);
  frFormOK1->setOKHandler([this] { actOKExecute(); });
  frFormOK1->setHelpHandler([] { ShowHelpText(HelpText()); });
  layout->addWidget(frFormOK1);

  connect(cbProt, &QComboBox::currentIndexChanged, this, [this] { cbProtChange(); });
  connect(edServer, &QLineEdit::textChanged, this, [this] { updatePreview(); });
  connect(edFile, &QLineEdit::textChanged, this, [this] { updatePreview(); });
  connect(btFile, &QToolButton::clicked, this, [this] { Guarded([this] { btFileClick(); }); });
  cbProtChange();
}

void TfmDBPath::Setup(bool showExisting, const QString& name, const QString& connectionString) {
  if (!showExisting) {
    cbProt->setCurrentIndex(0);
    edFile->setText(connectionString);
    return;
  }
  edName->setText(name);
  if (DBPathKind(connectionString) == 0) {
    QString server, file;
    SplitDBPath(connectionString, server, file);
    edServer->setText(server);
    edFile->setText(file);
    cbProt->setCurrentIndex(1);
    return;
  }
  if (DBPathKind(connectionString) != 3)
    ShowError(QStringLiteral("Неверный формат пути до базы данных\r\r") + connectionString);
  edServer->setText(kDefaultServer);
  edFile->setText(connectionString);
  cbProt->setCurrentIndex(0);
}

QString TfmDBPath::ConnectionString() const {
  return cbProt->currentIndex() == 1 ? JoinDBPath(edServer->text(), edFile->text()) : edFile->text();
}

void TfmDBPath::cbProtChange() {
  const bool tcp = cbProt->currentIndex() == 1;
  edServer->setEnabled(tcp);
  btFile->setEnabled(!tcp);  // a dialog on this machine cannot browse the server's disks
  updatePreview();
}

void TfmDBPath::updatePreview() { mPath->setPlainText(ConnectionString()); }

void TfmDBPath::btFileClick() {
  const QString current = edFile->text().trimmed();
  QString folder;
  if (!current.isEmpty()) {
    const QFileInfo info(current);
    if (info.dir().exists()) folder = info.absolutePath();
  }
  const QString chosen = fileChooser() ? fileChooser()(this, folder, current) : chooseWithDialog(this, folder, current);
  if (!chosen.isEmpty()) edFile->setText(chosen);
}

void TfmDBPath::actOKExecute() {
  if (edName->text().trimmed().isEmpty()) {
    edName->setFocus();
    ShowError(QStringLiteral("Не указано имя базы данных"));
    return;
  }
  if (edFile->text().trimmed().isEmpty()) {
    edFile->setFocus();
    ShowError(QStringLiteral("Не указан файл базы данных"));
    return;
  }
  frFormOK1->actFormOKExecute();
}

bool EditDBPath(bool showExisting, QString& name, QString& connectionString) {
  TfmDBPath fm(QApplication::activeWindow());
  fm.Setup(showExisting, name, connectionString);
  if (ShowModal(fm) != 1) return false;
  name = fm.edName->text();
  connectionString = fm.ConnectionString();
  return true;
}
