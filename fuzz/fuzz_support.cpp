/*
 * Gives the fuzz targets one process-wide environment, built lazily in function-local statics.
 * Init comes first in a target: it checks the scratch folder, points the environment at it and
 * starts Qt, after which inputs can be written and the calculator used. The calculator and its
 * datasets are then shared by the inputs of the process, while EndRun clears files and recorded
 * messages between them. A failed check goes through Fail, which aborts, so cleanup after it falls
 * to the next process that starts.
 */
#include "fuzz/fuzz_support.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <signal.h>
#include <unistd.h>

#include "documents/kv_report_funcs.h"
#include "documents/ub_word_document.h"
#include "documents/ubwd_fill.h"
#include "tests/support/fake_ui.h"

namespace fuzz {

namespace {

ScriptedMessages& shownMessages() {
  static ScriptedMessages messages;
  return messages;
}

// The folder the scratch folders are made in: memory when there is some, else the system's.
QString scratchRoot() {
  const QString shm = QStringLiteral("/dev/shm");
  return QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
}

// A run that crashed leaves its scratch folder (a fuzzer keeps crashing on purpose): the
// folders of processes that are gone are removed.
void removeLeftovers() {
  // Must stay the same as the start of the folder name built in scratch(), or leftovers are no
  // longer found.
  const QString prefix = QStringLiteral("dilerix-fuzz-");
  QDir root(scratchRoot());
  for (const QString& name : root.entryList({prefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    // The process id is the part up to the next dash: "4711-Ab3xYz" after the prefix gives 4711. A
    // name without a number there is left alone.
    const qint64 pid = name.mid(prefix.size()).section(u'-', 0, 0).toLongLong(&ok);
    // Signal 0 delivers nothing and just tests whether the process exists. Ids of 0 and below
    // would address process groups. Only ESRCH proves the process gone; EPERM means it runs under
    // another user, so its folder stays.
    if (ok && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      QDir(root.filePath(name)).removeRecursively();
  }
}

// Leftovers go first, before this process adds its own folder. The static object deletes the
// folder on a normal exit; abort runs no destructors, so a crash leaves it behind.
QTemporaryDir& scratch() {
  static QTemporaryDir dir = [] {
    removeLeftovers();
    return QTemporaryDir(scratchRoot() + QStringLiteral("/dilerix-fuzz-%1-XXXXXX").arg(::getpid()));
  }();
  return dir;
}

}  // namespace

void Init() {
  static const bool done = [] {
    if (!scratch().isValid()) Fail("no scratch folder");
    // Settings and temporary files the code under test writes stay in the scratch folder.
    qputenv("HOME", QFile::encodeName(ScratchDir()));
    qputenv("TMPDIR", QFile::encodeName(ScratchDir()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(ScratchDir()));
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin. A platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    // QApplication keeps references to argc and argv for its whole life, so they are static rather
    // than locals of the lambda.
    static int argc = 1;
    static char name[] = "dilerix-fuzz";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // Relative names in a stylesheet or a template resolve here, as the export window makes
    // the exports folder current.
    QDir::setCurrent(ScratchDir());
    // Message boxes answer as a user who takes the default button; modal windows are cancelled.
    shownMessages();
    // Static, so that it outlives Init and goes on answering dialogs until the process ends.
    static ScriptedModal modal([](QDialog& dialog) { dialog.setProperty("tag", 0); });
    return true;
  }();
  (void)done;
}

const QString& ScratchDir() {
  static const QString path = scratch().path();
  return path;
}

QString ScratchPath(const QString& name) { return ScratchDir() + u'/' + name; }

// An earlier file of that name is replaced. A folder within name must already exist, since QFile
// creates none. The file is closed on return, so the caller can open the path at once.
QString WriteScratch(const QString& name, const QByteArray& bytes) {
  const QString path = ScratchPath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
    Fail("cannot write into the scratch folder", path);
  return path;
}

QStringList ScratchEntries() {
  return QDir(ScratchDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Names in keep are matched whole against the top level of the folder; a database held open across
// inputs has to be listed on each call.
void EndRun(const QStringList& keep) {
  // What was shown is kept per run only, or millions of runs would pile it up.
  shownMessages().shown.clear();
  QDir dir(ScratchDir());
  for (const QString& name : ScratchEntries()) {
    if (keep.contains(name)) continue;
    const QString path = dir.filePath(name);
    // isDir follows symbolic links, so a link to a folder is removed as a file and its target
    // stays untouched.
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
      QDir(path).removeRecursively();
    else
      QFile::remove(path);
  }
}

void Fail(const char* what, const QString& detail) {
  std::fprintf(stderr, "\n==fuzz== broken promise: %s\n%s\n", what, detail.toLocal8Bit().constData());
  std::fflush(stderr);
  std::abort();
}

void Refused(const std::exception& e) {
  static const bool verbose = qEnvironmentVariableIsSet("DILERIX_FUZZ_VERBOSE");
  if (verbose) std::fprintf(stderr, "refused: %s\n", e.what());
}

// The kind of value depends on the upper-cased name and the record, so a field answers alike in
// each run and changes kind from record to record. With a hash that leaves 4 modulo 6, the records
// give 2024, an empty text and the text with [3]. Past the end the last record answers.
expr::Value AnyFields::field(const QString& name) const {
  const int row = at_ < kRecords ? at_ : kRecords - 1;
  switch ((qHash(name.toUpper()) + static_cast<size_t>(row)) % 6) {
    case 0:
      return expr::Value::text(QStringLiteral("Лада «Нива» [%1] 'x' \"y\" | {z}").arg(row + 1));
    case 1:
      return expr::Value::number(1234567.891 * (row + 1));
    case 2:
      return expr::Value::date(45291.5 + row);  // 31.12.2023 and the days after
    case 3:
      return {};
    case 4:
      return expr::Value::integer(row == 2 ? -7 : 2024 + row);
    default:
      return expr::Value::text(row == 1 ? QString() : QStringLiteral("XTA210740%1").arg(row));
  }
}

namespace {
// A std::map keeps its elements in place as others are inserted, so the pointers handed to a
// registry stay valid.
std::map<QString, AnyFields>& anyDatasets() {
  static std::map<QString, AnyFields> datasets;
  return datasets;
}
}  // namespace

AnyFields& MainDataset() { return anyDatasets()[QStringLiteral("report")]; }

void RegisterAnyDatasets(expr::DatasetRegistry& registry) {
  for (const QString& name : TdmDocuments::DatasetNames())
    registry.add(QStringLiteral("dmMain"), name, &anyDatasets()[name]);
}

// Built on the first call and never deleted; the registry is static to live as long. The variables
// are added just that once, not per input.
TubWordDocument& Calculator() {
  static TubWordDocument* wd = [] {
    static expr::DatasetRegistry registry;
    RegisterAnyDatasets(registry);
    RegisterUBAddFunc();
    TubWordDocument::SetFiller(FillWordTemplate);
    auto* w = new TubWordDocument(QStringLiteral("dmMain"), registry);
    w->OnUserFunction = frReportUserFunction;
    w->ShowWordAfter = false;
    w->TempDir = ScratchDir();
    // The variables the documents and reports windows set, then a few of a definition's own.
    w->Variables.Add(QStringLiteral(" Dilerix"), QStringLiteral("''"));
    // Values are written as expressions: numbers bare, texts in single quotes of their own, with a
    // quote inside a text doubled as in period_filter.
    w->Variables.Add(QStringLiteral("dilerix_doc_id"), QStringLiteral("12"));
    w->Variables.Add(QStringLiteral("dilerix_doc"), QStringLiteral("'Прайс-лист (общий)'"));
    w->Variables.Add(QStringLiteral("dilerix_worker_id"), QStringLiteral("1"));
    w->Variables.Add(QStringLiteral("dilerix_worker"), QStringLiteral("'Администратор'"));
    w->Variables.Add(QStringLiteral("dilerix_worker_post"), QStringLiteral("''"));
    w->Variables.Add(QStringLiteral("dilerix_db_path"), QStringLiteral("'/srv/dilerix/dilerix.gdb'"));
    // Day numbers for 01.01.2024 and 31.01.2024, to agree with the captions below.
    w->Variables.Add(QStringLiteral("period_date1"), QStringLiteral("45292"));
    w->Variables.Add(QStringLiteral("period_date2"), QStringLiteral("45322"));
    w->Variables.Add(QStringLiteral("period_caption"), QStringLiteral("'январь 2024 г.'"));
    w->Variables.Add(QStringLiteral("period_caption_full"), QStringLiteral("'с 01.01.2024 по 31.01.2024'"));
    w->Variables.Add(QStringLiteral("period_filter"), QStringLiteral("'(SALE_DATE >= ''01.01.2024'')'"));
    w->Variables.Add(QStringLiteral("master_sql"), QStringLiteral("'SELECT * FROM MAINBASE'"));
    w->Variables.Add(QStringLiteral("storage"), QStringLiteral("'Склад 1'"));
    w->Variables.Add(QStringLiteral("title"), QStringLiteral("'Отчёт'"));
    w->Variables.Add(QStringLiteral("formula"), QStringLiteral("'=SUM(A1:A2)'"));
    w->Variables.Add(QStringLiteral("summa"), QStringLiteral("1234.5"));
    w->Variables.Add(QStringLiteral("blank"), QStringLiteral("''"));
    w->Variables.Add(QStringLiteral("hide"), QStringLiteral("0"));
    return w;
  }();
  return *wd;
}

}  // namespace fuzz
