/*
 * Produces documents by letting an installed filler work on a copy of a template, and evaluates
 * the expressions the filler meets. Execute resolves the template, copies it to a working file,
 * runs the filler on it and renames the result to the output name; meanwhile the filler calls back
 * into Calc, StepProgress and CheckCancel. Expressions find datasets in a registry keyed by owner
 * name, by default the shared one of AppDatasets. TdmDocuments registers the data module's
 * datasets there and must be alive before DmWordDocument or DmReport is called.
 */
#include "documents/ub_word_document.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_shell.h"
#include "core/kv_main_dm.h"
#include "core/kv_startup.h"
#include "core/kv_ui.h"
#include "documents/kv_template_path.h"
#include "documents/ubwd_progress_window.h"
#include "platform/db/db.h"
#include "platform/file/save.h"

namespace {

// The local date and time are relabelled as UTC before the conversion, so that no zone offset
// enters the number: 15:30 on the wall clock stays 15:30.
double nowDays() {
  const QDateTime local = Clock::instance().now();
  return expr::Value::fromVariant(QDateTime(local.date(), local.time(), Qt::UTC)).rawFloat();
}

// One filler serves every generator. As a function-local static it is constructed on first use,
// whatever the start-up order of other static objects.
TwdFiller& fillerSlot() {
  static TwdFiller filler;
  return filler;
}

// What a new file gets from the process's file mode mask, as every other file the program
// writes (a spreadsheet among them) gets it: the copy of a template is made as a private
// temporary file and must not keep that mode under the document's name.
QFileDevice::Permissions newFilePermissions() {
  // This mask holds when the status file cannot be read or has no usable line. It gives 0666 &
  // ~022 = 0644: the owner reads and writes, the others read. A mask of 027 gives 0640.
  unsigned mask = 022;
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("Umask:")) {
        bool ok = false;
        // The mask is printed in octal, hence base 8; mid(6) skips the six characters of "Umask:".
        const unsigned v = line.mid(6).trimmed().toUInt(&ok, 8);
        if (ok) mask = v;
      }
  }
  const unsigned mode = 0666 & ~mask;
  QFileDevice::Permissions p;
  if (mode & 0400) p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
  if (mode & 0200) p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
  if (mode & 0040) p |= QFileDevice::ReadGroup;
  if (mode & 0020) p |= QFileDevice::WriteGroup;
  if (mode & 0004) p |= QFileDevice::ReadOther;
  if (mode & 0002) p |= QFileDevice::WriteOther;
  return p;
}

// Removes the file unless it was handed on (renamed) first.
class TempFileGuard {
 public:
  // Runs on every way out of Execute. The path is set once the working copy exists and cleared
  // after the rename, so only an unfinished copy is deleted.
  ~TempFileGuard() {
    if (!path.isEmpty()) QFile::remove(path);
  }
  QString path;
};

}  // namespace

QString FreeOutputName(const QString& path) {
  const QFileInfo info(path);
  const QDir dir = info.absoluteDir();
  // LibreOffice marks an open file with ".~lock.NAME#", Word with "~$" and the name's end.
  const auto open = [&dir](const QString& name) {
    // A lock file alone does not block a name; the document itself has to exist too. For
    // "report.docx" the marks looked for are ".~lock.report.docx#" and "~$port.docx".
    return QFileInfo::exists(dir.filePath(name)) &&
           (QFileInfo::exists(dir.filePath(QStringLiteral(".~lock.") + name + u'#')) ||
            QFileInfo::exists(dir.filePath(QStringLiteral("~$") + (name.size() > 2 ? name.mid(2) : name))));
  };
  if (!open(info.fileName())) return path;
  // The name is cut at its last dot, so "a.b.docx" becomes "a.b (2).docx".
  const QString base = info.completeBaseName();
  const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
  for (int n = 2;; ++n) {
    const QString name = base + QStringLiteral(" (%1)").arg(n) + suffix;
    // A numbered file that exists but is not open is accepted, so the new document will replace
    // it.
    if (!open(name)) return dir.filePath(name);
  }
}

EWDStop::EWDStop() : std::runtime_error("Создание документа отменено") {}

expr::DatasetRegistry& AppDatasets() {
  static expr::DatasetRegistry registry;
  return registry;
}

expr::Dataset* FindDataSetByRef(const QString& expression, const QString& root) {
  return expr::findDatasetByRef(expression, AppDatasets(), root);
}

// ---- TubWordDocument

TubWordDocument::TubWordDocument(const QString& owner, expr::DatasetRegistry& datasets)
    : owner_(owner), datasets_(datasets), evaluator_(&datasets, owner) {
  // OnUserFunction is looked up at each call, so it may be assigned after construction. The
  // captured this pointer ties the evaluator to this object's address, which is one reason why
  // copying is deleted.
  evaluator_.userFunction = [this](const QString& name, expr::Args& args, expr::Value& result) {
    return OnUserFunction ? OnUserFunction(name, args, result) : false;
  };
}

// Takes the main dataset out of the registry before its wrapper is destroyed with the members.
TubWordDocument::~TubWordDocument() { SetDataSet(nullptr, {}); }

QString TubWordDocument::GetVersion() {
  return QString::fromLatin1(kWordDocumentVersion) + QStringLiteral(" Генератор документов Дилерикс");
}

void TubWordDocument::SetDataSet(db::Query* dataset, const QString& name) {
  // The entry is removed only while it still points at this wrapper, so a dataset that someone
  // else put under the same name stays. This must come before the reset below, or the registry
  // would keep a pointer to a destroyed wrapper.
  if (dataSetWrapper_ && datasets_.find(owner_, dataSetName_) == dataSetWrapper_.get())
    datasets_.remove(owner_, dataSetName_);
  dataSetWrapper_.reset();
  dataSet_ = dataset;
  dataSetName_ = dataset ? name : QString();
  if (!dataset) return;
  dataSetWrapper_ = std::make_unique<expr::QueryDataset>(*dataset);
  datasets_.add(owner_, name, dataSetWrapper_.get());
}

// Runs before every evaluation, so the variables are handed over again only when the list differs
// from the last one in a name, a value or the order. Clearing first makes variables that left the
// list disappear from the evaluator.
void TubWordDocument::prepare() {
  if (prepared_ != Variables) {
    evaluator_.clearVariables();
    for (const TwdVariable& v : Variables) evaluator_.setVariable(v.name, v.value);
    // Recorded only after all variables were accepted; if one throws, the old record stays and the
    // next call tries again.
    prepared_ = Variables;
  }
  if (FRReportNeedReCreate) evaluator_.setNow(nowDays());
}

expr::Value TubWordDocument::Calc(const QString& text) {
  if (text.isEmpty()) return {};
  prepare();
  return evaluator_.calc(text);
}

expr::Dataset* TubWordDocument::FindDataSetByRef(const QString& expression) const {
  return expr::findDatasetByRef(expression, datasets_, owner_);
}

// ---- generation

void TubWordDocument::SetFiller(TwdFiller filler) { fillerSlot() = std::move(filler); }
const TwdFiller& TubWordDocument::Filler() { return fillerSlot(); }

QString TubWordDocument::ResolveTemplate(const QString& fileName) { return ModernTemplateName(fileName); }

QString TubWordDocument::OutputFileName() const {
  // A name set by the caller is used as it stands, without the test for an open document.
  if (!DocFileNameOut.isEmpty()) return DocFileNameOut;
  const QString folder = TempDir.isEmpty() ? GetTempDir() : AddPathDelimiter(TempDir);
  const QFileInfo templ(ResolveTemplate(DocFileName));
  const QString suffix = templ.suffix();
  // With prefix "A_" and suffix "_1", "contract.docx" gives "A_contract_1.docx". A template name
  // without a dot gets no extension, while one ending in a dot keeps that dot.
  return FreeOutputName(folder + TempFilePrefix + templ.completeBaseName() + TempFileSuffix +
                        (suffix.isEmpty() && !templ.fileName().endsWith(u'.') ? QString() : u'.' + suffix));
}

void TubWordDocument::CheckCancel() {
  // Outside a run progress_ is null and nothing happens. Inside Execute the exception reaches a
  // handler that calls Finish again, so a progress display has to accept a second Finish.
  if (progress_ && progress_->Cancelled()) {
    progress_->Finish();
    throw EWDStop();
  }
}

void TubWordDocument::StepProgress(const QString& caption) {
  CheckCancel();
  if (progress_) progress_->Step(caption);
}

// A missing template or filler ends the run before any progress display is created. From then on
// every exit must reset progress_ and template_, because they describe the current run only.
bool TubWordDocument::Execute() {
  const QString templ = ResolveTemplate(DocFileName);
  if (const QString missing = MissingTemplateMessage(DocFileName, templ); !missing.isEmpty()) {
    ShowError(missing);
    return false;
  }
  if (!Filler())
    throw std::runtime_error("Заполнение шаблонов не подключено к программе: документ не может быть создан");

  prepare();
  template_ = templ;
  std::unique_ptr<TubwdProgress> own;
  auto make = [this] {
    std::unique_ptr<TubwdProgress> p = MakeProgress ? MakeProgress() : nullptr;
    // A factory that is unset or returns null is replaced by the silent display, so progress_ is
    // never null during a run.
    return p ? std::move(p) : std::make_unique<TubwdNoProgress>();
  };
  if (batches_ > 0) {
    // The batch's first run creates the display and later runs call Start on the same one.
    // Finishing it after a successful run is left to the end of the batch.
    if (!batchProgress_) batchProgress_ = make();
    progress_ = batchProgress_.get();
  } else {
    own = make();
    progress_ = own.get();
  }
  progress_->Start(kProgressSteps);

  QString output;
  TempFileGuard temp;
  try {
    StepProgress(QStringLiteral("Копирование шаблона"));
    // Asked for once and kept: a second call could give another name if the document were opened
    // or closed in an office program meanwhile.
    output = OutputFileName();
    const QFileInfo out(output);
    // mkdir creates the last folder level only. If its parent is missing too, the failure shows
    // when the working copy is opened.
    if (DocFileNameOut.isEmpty() && !out.absoluteDir().exists()) QDir().mkdir(out.absolutePath());
    // The output the user named is the document's own file; only the generated name in the
    // temporary folder is a temporary file.
    const QString copyFailed = DocFileNameOut.isEmpty()
                                   ? QStringLiteral("Ошибка копирования во временный файл %1: %2")
                                   : QStringLiteral("Ошибка копирования шаблона в файл документа %1: %2");
    // Filling the template itself would destroy it.
    if (out.exists() && out.canonicalFilePath() == QFileInfo(templ).canonicalFilePath())
      throw std::runtime_error(copyFailed.arg(output, QStringLiteral("это сам шаблон")).toStdString());
    {
      // The copy is made beside the output and renamed over it once filled, so that a failed
      // run never leaves a half-filled document under the output name.
      QTemporaryFile copy(DocumentWorkingCopyPattern(output));
      // The file has to outlive this object, since the filler works on it after the block ends;
      // the guard takes over its removal.
      copy.setAutoRemove(false);
      if (!copy.open()) {
        // Read at once, before another call can overwrite it. Zero means that the system gave no
        // cause, and Qt's own text is used.
        const int err = errno;
        throw std::runtime_error(
            copyFailed.arg(output, err ? file::failureReason(err, out.absolutePath()) : copy.errorString())
                .toStdString());
      }
      temp.path = copy.fileName();
      copy.close();
      QFile source(templ);
      const QByteArray bytes = source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray();
      // A failed open and a read that broke off both end here; otherwise an empty or shortened
      // template would be filled.
      if (!source.isOpen() || source.error() != QFileDevice::NoError)
        throw std::runtime_error(QStringLiteral("Не удалось прочитать шаблон %1: %2")
                                     .arg(templ, source.errorString())
                                     .toStdString());
      // The file layer names a full disk as such; the stream's own error would be "Unknown error".
      try {
        file::writeInPlace(temp.path, bytes, output);
      } catch (const file::Error& e) {
        throw std::runtime_error(copyFailed.arg(output, e.reason()).toStdString());
      }
    }
    StepProgress(QStringLiteral("Открытие шаблона"));
    Filler()(*this, temp.path);
    // The last chance to stop: a cancel during the filler's final pass must be noticed before the
    // rename replaces an existing document.
    CheckCancel();
    // Set before the rename, so that the document never appears under its final name with the
    // private mode.
    QFile::setPermissions(temp.path, newFilePermissions());
    std::error_code ec;
    // Unlike QFile::rename, this replaces an existing file of that name.
    std::filesystem::rename(QFile::encodeName(temp.path).toStdString(), QFile::encodeName(output).toStdString(), ec);
    if (ec)
      throw std::runtime_error(QStringLiteral("Не удается записать документ %1: %2")
                                   .arg(output, QString::fromLocal8Bit(ec.message()))
                                   .toStdString());
    temp.path.clear();
  } catch (...) {
    // The state is reset before the error travels on, as progress_ may point at the display owned
    // by this call, which is destroyed during unwinding.
    progress_->Finish();
    progress_ = nullptr;
    template_.clear();
    throw;
  }
  if (own) own->Finish();
  progress_ = nullptr;
  template_.clear();

  // The document is already in place, so a failure to open it is only a warning and the run still
  // returns true.
  if (ShowWordAfter) {
    const Shell::Result r = Shell::instance().open(output);
    if (r != Shell::Result::Opened) ShowWarning(Shell::message(r, output));
  }
  return true;
}

// Batches may nest: the counter lets only the last one to end close the display. The generator
// must outlive them, as they hold a reference to it.
TubWordDocument::Batch::Batch(TubWordDocument& generator) : generator_(generator) { ++generator_.batches_; }

TubWordDocument::Batch::~Batch() {
  // The display is missing when no run took place during the batch.
  if (--generator_.batches_ > 0 || !generator_.batchProgress_) return;
  generator_.batchProgress_->Finish();
  generator_.batchProgress_.reset();
}

// ---- the data module's generator

namespace {
TdmDocuments*& currentDmDocuments() {
  static TdmDocuments* current = nullptr;
  return current;
}
const QString kDataModule = QStringLiteral("dmMain");
}  // namespace

const QStringList& TdmDocuments::DatasetNames() {
  static const QStringList names{
      QStringLiteral("qCarsView"),  QStringLiteral("qMainData"),    QStringLiteral("qPayments"),
      QStringLiteral("selected"),   QStringLiteral("buyer"),        QStringLiteral("seller"),
      QStringLiteral("supplier"),   QStringLiteral("committent"),   QStringLiteral("b_proxy"),
      QStringLiteral("c_proxy"),    QStringLiteral("p_proxy"),      QStringLiteral("s_proxy"),
      QStringLiteral("car_complect"), QStringLiteral("b_pm"),       QStringLiteral("p_pm"),
      QStringLiteral("c_pm"),       QStringLiteral("report"),       QStringLiteral("qDocsInfo"),
      QStringLiteral("qDocFields"), QStringLiteral("qRepsInfo"),    QStringLiteral("qRepFields"),
      QStringLiteral("qCounters"),  QStringLiteral("qOptions"),     QStringLiteral("qCurrList"),
      QStringLiteral("qDirCarList"), QStringLiteral("qDirCarData")};
  return names;
}

TdmDocuments::TdmDocuments(TdmMain& dm, TUserFunctionEvent userFunctions) : wd1(kDataModule) {
  for (const QString& name : DatasetNames()) {
    // A name the data module does not know is skipped and stays unregistered.
    if (db::Query* q = dm.DatasetByName(name)) {
      // A detail of `selected` catches up with its current car when a template reads it.
      std::function<void()> follow;
      if (dm.IsSelectedDetail(*q))
        follow = [&dm, q] {
          try {
            dm.PrepareSelectedDetail(*q);
          } catch (const db::Error& e) {
            // Turned into the error type of expressions, so that a database failure while a field
            // is read is handled like any other evaluation error.
            throw expr::Error(e.message());
          }
        };
      datasets.push_back(std::make_unique<expr::QueryDataset>(*q, std::move(follow)));
      AppDatasets().add(kDataModule, name, datasets.back().get());
    }
  }
  wd1.SetDataSet(&dm.selected, QStringLiteral("selected"));
  wd1.UseCache = true;
  wd1.OnUserFunction = std::move(userFunctions);
  // Only a program with a QApplication can show a window. Elsewhere the factory stays empty and
  // Execute falls back to the silent display.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    wd1.MakeProgress = [] { return std::make_unique<TfmProgress>(); };
  frReport.environment.datasets = &AppDatasets();
  frReport.environment.owner = kDataModule;
  // Copied from wd1 because the parameter was moved from above.
  frReport.environment.userFunction = wd1.OnUserFunction;
  // Published last, so the accessors below never hand out a half-built object.
  currentDmDocuments() = this;
}

TdmDocuments::~TdmDocuments() {
  // If a later instance has taken the place, its pointer is left alone.
  if (currentDmDocuments() == this) currentDmDocuments() = nullptr;
  wd1.SetDataSet(nullptr, {});
  // The registry outlives this object, so the entries must go before the members destroy the
  // wrappers they point at.
  AppDatasets().removeOwner(kDataModule);
}

TubWordDocument& DmWordDocument() {
  if (!currentDmDocuments()) throw std::logic_error("The data module's document generator is not set up");
  return currentDmDocuments()->wd1;
}

report::Report& DmReport() {
  if (!currentDmDocuments()) throw std::logic_error("The data module's report engine is not set up");
  return currentDmDocuments()->frReport;
}
