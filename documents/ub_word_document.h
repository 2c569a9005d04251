#pragma once
// The document generator: it fills a copy of a Word-processor template with the values of
// expressions and with list and table bands over datasets, and it is the expression calculator
// of the whole program (documents, reports, spreadsheet templates, text reports, mail texts).
//
// Templates are .docx files; a stored ".doc" name resolves to the ".docx" beside it. No word
// processor runs: the filling passes change the package directly and the finished document is
// handed to the desktop, which opens it in the user's own application.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "documents/ubwd_progress.h"
#include "platform/expr/datasets.h"
#include "platform/expr/evaluator.h"
#include "platform/expr/value.h"
#include "platform/report/engine.h"

namespace db {
class Query;
}
class TdmMain;

// The generator's version, followed by its notice in GetVersion().
inline constexpr char kWordDocumentVersion[] = "3.0.01.01";

enum class TwdParser { MicrosoftWord = 0, OpenOfficeWriter = 1 };

// A user function of the expression language: (upper-case name, its arguments, to be
// evaluated as the function needs them, result) -> true when the name was answered.
using TUserFunctionEvent = std::function<bool(const QString& name, expr::Args& args, expr::Value& result)>;

// A run that the user cancelled.
class EWDStop : public std::runtime_error {
 public:
  EWDStop();
};

// One variable of the calculator: its name and its value as an expression text (a text
// literal is written quoted: 'it''s').
struct TwdVariable {
  QString name;
  QString value;
  bool operator==(const TwdVariable&) const = default;
};

class TwdVariables : public std::vector<TwdVariable> {
 public:
  void Add(const QString& name, const QString& value) { push_back({name, value}); }
};

class TubWordDocument;

// The passes that fill the copy of a template and save it in place: (the generator, the
// copy's file). They show their steps through StepProgress, evaluate through Calc and check
// for a cancel through CheckCancel. The program's assembly sets it once for every generator.
using TwdFiller = std::function<void(TubWordDocument& generator, const QString& file)>;

// The name to write a generated file under: the path itself, unless a file of that name is open
// in an office program (its lock file stands beside it), which would keep showing the old content
// and write it back over the new one; then the first free "NAME (2).ext", "NAME (3).ext", ...
QString FreeOutputName(const QString& path);

// The datasets that expressions of every generator reach by name: ds."F" among those of the
// generator's owner, form.ds."F" among those of the owner named form.
expr::DatasetRegistry& AppDatasets();

// FindDataSetByRef's rule over AppDatasets: the dataset that the first field reference of the
// expression names, a bare name looked up among the datasets of root; nullptr when none.
expr::Dataset* FindDataSetByRef(const QString& expression, const QString& root);

class TubWordDocument {
 public:
  // owner: the name of the form or module that holds the generator ("dmMain", "fmMail"); a
  // bare dataset name in an expression is looked up among that owner's datasets.
  explicit TubWordDocument(const QString& owner, expr::DatasetRegistry& datasets = AppDatasets());
  ~TubWordDocument();
  TubWordDocument(const TubWordDocument&) = delete;
  TubWordDocument& operator=(const TubWordDocument&) = delete;

  // ---- properties
  QString DocFileName;     // the template
  QString TempFilePrefix;  // before the template's name in the generated file's name
  QString TempFileSuffix;  // between the template's name and its extension
  QString DocFileNameOut;  // the generated file; empty: built from TempDir and the template
  QString IfEmptyString = QStringLiteral("__________");
  QString IfEmptyStringCell = QStringLiteral("-");
  int AnimType = 0;
  int AnimTypeCell = 0;
  int AnimTypeError = 5;
  QString ErrorString = QStringLiteral("ОШИБКА");
  QString ErrorStringCell = QStringLiteral(" ");
  bool FRReportNeedReCreate = true;  // fix the calculator's present moment anew for every evaluation
  // Kept with the stored settings of the generators; no word processor runs, so they change
  // nothing.
  bool AutoPreview = false;
  bool ShowWord = false;
  bool ShowWordAfter = true;  // hand the saved document to the desktop
  bool UseCache = false;      // keep the table scan of a template in a cache file beside it
  bool CommentErrors = true;
  TwdParser Parser = TwdParser::MicrosoftWord;  // both values run the one .docx back end
  TUserFunctionEvent OnUserFunction;

  static QString GetVersion();

  // The main dataset: registered under name among the owner's datasets, so that expressions
  // reach its fields as name."FIELD". nullptr takes it away.
  void SetDataSet(db::Query* dataset, const QString& name);
  db::Query* DataSet() const { return dataSet_; }
  const QString& Owner() const { return owner_; }

  // The folder of generated files; empty: the program's private temporary folder.
  QString TempDir;
  void SetTempDir(const QString& folder) { TempDir = folder; }

  // Callers clear and fill it; every evaluation and every run sees its items as variables.
  TwdVariables Variables;

  // The value of a text: a variable of that name, or the text as an expression. An empty text
  // gives Null. Errors of the expression (expr::Error) name it and reach the caller.
  expr::Value Calc(const QString& text);

  // FindDataSetByRef with this generator's owner as the root.
  expr::Dataset* FindDataSetByRef(const QString& expression) const;

  // ---- generation

  // Fills a copy of DocFileName into OutputFileName() and, with ShowWordAfter, hands it to
  // the desktop. False, after an error box, when the template does not exist. Other failures
  // raise: EWDStop when the user cancelled, the filler's errors, a copy or rename failure.
  // The output file is written through a temporary file beside it and a rename, so a failed
  // or cancelled run leaves no half-filled document under the output name.
  bool Execute();

  // DocFileNameOut when set; otherwise the folder (TempDir, or the private temporary folder
  // when TempDir is empty), TempFilePrefix, the template's name without its extension,
  // TempFileSuffix and the template's extension, moved aside by FreeOutputName when a document of
  // that name is open.
  QString OutputFileName() const;

  // The template that a name resolves to: a ".doc" name to the ".docx" beside it
  // (ModernTemplateName).
  static QString ResolveTemplate(const QString& fileName);

  // During a run: the template being filled (resolved), for the template cache beside it.
  const QString& TemplateFile() const { return template_; }

  // During a run: raises EWDStop once the user asked to stop.
  void CheckCancel();
  // During a run: CheckCancel, then shows the next step's caption.
  void StepProgress(const QString& caption);

  // The progress display of a run; none: the run shows nothing and cannot be cancelled.
  std::function<std::unique_ptr<TubwdProgress>()> MakeProgress;

  // While a batch lives, the runs of the generator share one progress display, shown from the
  // first run to the end of the batch: a document per car is a run per car, and a window
  // opened and closed for each of them would flicker and cost more than the documents. A
  // cancel ends the run it happens in (EWDStop), and so the caller's loop.
  class Batch {
   public:
    explicit Batch(TubWordDocument& generator);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    TubWordDocument& generator_;
  };

  // The filling passes of every generator; a run without them fails with a message.
  static void SetFiller(TwdFiller filler);
  static const TwdFiller& Filler();

  // Step captions a run may show: three of the frame, nine of the passes.
  static constexpr int kProgressSteps = 11;

 private:
  void prepare();

  QString owner_;
  expr::DatasetRegistry& datasets_;
  expr::Evaluator evaluator_;
  // The variables the calculator holds (it starts with none): a run evaluates thousands of
  // values, and giving it every variable again for each of them cost more than the values
  // themselves.
  TwdVariables prepared_;
  db::Query* dataSet_ = nullptr;
  QString dataSetName_;
  std::unique_ptr<expr::Dataset> dataSetWrapper_;
  TubwdProgress* progress_ = nullptr;  // the running run's: its own or the batch's
  int batches_ = 0;
  std::unique_ptr<TubwdProgress> batchProgress_;
  QString template_;
};

// ---- the data module's generator dmMain.wd1

// The data module's datasets under the owner "dmMain" and its generator wd1 over `selected`,
// with the template cache on. Made by the program's assembly right after the data module and
// freed before it.
class TdmDocuments {
 public:
  // userFunctions: the data module's user functions (SPL, SPS, TEXTPRICE).
  explicit TdmDocuments(TdmMain& dm, TUserFunctionEvent userFunctions = {});
  ~TdmDocuments();
  TdmDocuments(const TdmDocuments&) = delete;
  TdmDocuments& operator=(const TdmDocuments&) = delete;

  // The names under which templates and reports reach the data module's datasets.
  static const QStringList& DatasetNames();

  std::vector<std::unique_ptr<expr::QueryDataset>> datasets;
  TubWordDocument wd1;
  // The report engine of the data module: its layouts see the same datasets and functions.
  report::Report frReport;
};

// wd1 of the living TdmDocuments; std::logic_error when there is none.
TubWordDocument& DmWordDocument();
// frReport of the living TdmDocuments; std::logic_error when there is none.
report::Report& DmReport();
