// Times documents for selected cars as the documents window makes them, beside a plain program on
// the Firebird client's own interface (bench/raw_client) and libzip, in the same run:
//   - the program: the window's print command, which saves the values kept for the cars (the
//     first print of a window writes them; a later one with the same values finds them written
//     and writes nothing, which the first print's own figure shows apart), reads the definition
//     and its variables, and fills and writes the template. Its lists and bands over the cars
//     take the rows the window was opened with. The opening of `selected` by the main window's
//     command before the window shows (the selection's statement) is timed on its own: it
//     happens once for every document the user then makes in the window, so the ratio is
//     printed both for the print alone and for the opening and the print together;
//   - the baseline: the same rows read by the same statement, the document's variables and the
//     counterparties each document reads (seller and buyer of its car), all in one read-only
//     transaction, and the template rewritten with libzip (every part read, then written and
//     compressed again) once per document.
// Two documents: the contract of sale ("Договор купли-продажи", one document per car) and
// "Накладная" (one document for all the cars, a table row per car), each for 1 car and for 200
// (or --cars). Prints the engine's setting it ran with, the medians, the ratio program/baseline
// and how many transactions one run of each started (the database's next transaction number
// before and after).
//
//   documents_bench FILE [--cars N] [--runs R]
//
// A local FILE that does not exist is made with the realistic data set of 100000 cars; the two
// standard documents are installed from the program folder when the database lacks them.

#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

#include "bench/bench_support.h"
#include "bench/raw_client.h"
#include "core/helpers/ub_registry.h"
#include "core/helpers/ub_shell.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_locks.h"
#include "core/kv_main_dm.h"
#include "core/kv_startup.h"
#include "core/kv_ui.h"
#include "documents/kv_def_files.h"
#include "documents/kv_docs.h"
#include "documents/kv_report_funcs.h"
#include "documents/ub_word_document.h"
#include "documents/ubwd_fill.h"
#include "platform/codec/cp1251.h"

namespace {

using bench::median;
using bench::timeMs;

// Any question is answered at once instead of waiting for a user.
class Answering : public Messages {
 public:
  MsgAnswer show(MsgKind, const QString& text, MsgButtons buttons, const QString&) override {
    std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::Yes;
  }
};

// Documents are written, never handed to a desktop.
class QuietShell : public Shell {
 protected:
  bool openUrl(const QUrl&) override { return true; }
  bool hasProgramFor(const QString&) override { return true; }
};

class Ids : public SelectionSource {
 public:
  explicit Ids(QList<int> ids) : ids_(std::move(ids)) {}
  QList<int> selectedIds() override { return ids_; }

 private:
  QList<int> ids_;
};

// The newest shipped definition file of that name (update/docs/<step>/<name>.xml).
QString newestDefinition(const QString& programDir, const QString& name) {
  QDir steps(QDir(programDir).filePath(QStringLiteral("update/docs")));
  QStringList folders = steps.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  QCollator numeric;
  numeric.setNumericMode(true);
  std::sort(folders.begin(), folders.end(), [&](const QString& a, const QString& b) { return numeric.compare(a, b) < 0; });
  for (auto it = folders.crbegin(); it != folders.crend(); ++it) {
    const QString file = steps.filePath(*it + u'/' + name + QStringLiteral(".xml"));
    if (QFileInfo::exists(file)) return file;
  }
  return {};
}

// The baseline's rewrite: every part of the template read and written again, compressed.
void rewriteWithLibzip(const QByteArray& templatePath, const QByteArray& outPath) {
  int error = 0;
  zip_t* in = zip_open(templatePath.constData(), ZIP_RDONLY, &error);
  if (!in) throw std::runtime_error("cannot open the template");
  zip_t* out = zip_open(outPath.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!out) {
    zip_discard(in);
    throw std::runtime_error("cannot create the output");
  }
  std::vector<QByteArray> parts;  // alive until the archive is written
  const zip_int64_t n = zip_get_num_entries(in, 0);
  parts.reserve(static_cast<size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(in, static_cast<zip_uint64_t>(i), 0, &st);
    QByteArray data(static_cast<qsizetype>(st.size), Qt::Uninitialized);
    zip_file_t* f = zip_fopen_index(in, static_cast<zip_uint64_t>(i), 0);
    if (!f || zip_fread(f, data.data(), st.size) != static_cast<zip_int64_t>(st.size))
      throw std::runtime_error("cannot read a part of the template");
    zip_fclose(f);
    parts.push_back(std::move(data));
    zip_source_t* src = zip_source_buffer(out, parts.back().constData(), static_cast<zip_uint64_t>(parts.back().size()), 0);
    const zip_int64_t at = zip_file_add(out, st.name, src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(out, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(out) != 0) throw std::runtime_error("cannot write the output");
  zip_discard(in);
}

struct Times {
  std::vector<double> total, first, second;
  qint64 transactions = 0;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  RegistrySettings().clear();
  const QStringList args = app.arguments().mid(1);
  QString file;
  int many = 200, runs = 5;
  if (!bench::readArguments(args, file, {{QStringLiteral("--cars"), &many}, {QStringLiteral("--runs"), &runs}})) {
    std::fprintf(stderr, "usage: documents_bench FILE [--cars N] [--runs R]\n");
    return 2;
  }
  // The program folder of the build: the templates and the definition files it ships.
  const QString programDir = QStringLiteral(DILERIX_PROGRAM_FOLDER);
  SetAppDirForTesting(programDir);
  if (!CheckStartup({})) return 1;
  ReadConnectIni();
  if (!bench::ensureGeneratedDatabase(file, ConnectUser, ConnectPassword, 100000)) return 1;

  Answering answering;
  Messages::setInstance(&answering);
  QuietShell shell;
  Shell::setInstance(&shell);
  TdmMain dm(true);
  dmMain = &dm;
  dm.SetDBPath(file);
  dm.Connect();
  CurrentUserID = 1;
  db::Connection& c = dm.dbMain;
  RegisterUBAddFunc();
  TubWordDocument::SetFiller(FillWordTemplate);
  TdmDocuments documents(dm, frReportUserFunction);
  documents.wd1.ShowWordAfter = false;
  rawfb::Connection rc(
      {c.params().database.toStdString(), c.params().user.toStdString(), c.params().password.toStdString()});

  struct Document {
    int id;
    QString name;
  };
  const Document kinds[] = {{1, QStringLiteral("Договор купли-продажи")}, {6, QStringLiteral("Накладная")}};
  for (const Document& d : kinds) {
    if (c.scalar(QStringLiteral("SELECT COUNT(*) FROM DOCS_INFO WHERE ID=%1").arg(d.id)).toInt() > 0) continue;
    const QString definition = newestDefinition(programDir, d.name);
    if (definition.isEmpty()) {
      std::fprintf(stderr, "no definition file of \"%s\" in %s\n", d.name.toUtf8().constData(),
                   programDir.toUtf8().constData());
      return 1;
    }
    ImportDefinitionFile(c, DefinitionKind::Documents, definition, true);
  }
  dm.qDocsInfo.close();

  // Sold cars with a seller and a buyer: the journal's documents.
  QList<int> cars;
  {
    db::Query q(c);
    q.setSql(QStringLiteral("SELECT FIRST %1 ID FROM MAINBASE WHERE PLACE_ID=1 AND SELLER_ID>0 AND BUYER_ID>0 "
                            "ORDER BY ID DESC")
                 .arg(many));
    q.open();
    for (q.first(); !q.eof(); q.next()) cars << q.value(0).toInt();
  }
  if (cars.size() < many) {
    std::fprintf(stderr, "only %d sold cars with a seller and a buyer\n", static_cast<int>(cars.size()));
    return 1;
  }
  const int total = c.scalar(QStringLiteral("SELECT COUNT(*) FROM MAINBASE")).toInt();
  QTemporaryDir rawOut;

  std::printf("documents for selected cars of %d (medians of %d runs; transactions one run started)\n", total, runs);
  std::printf("engine: %s\n", rawfb::engineSetting().c_str());
  for (const Document& d : kinds) {
    const QString templ = FindTemplateFile(
        c.scalar(QStringLiteral("SELECT FILE_PATH FROM DOCS_INFO WHERE ID=%1").arg(d.id)).toString(), false, {});
    if (templ.isEmpty()) return 1;
    const bool single = c.scalar(QStringLiteral("SELECT IS_SINGLE FROM DOCS_INFO WHERE ID=%1").arg(d.id)).toInt() == 1;
    for (const int n : {1, many}) {
      Ids ids(cars.mid(0, n));
      SelectionScope selection(ids, QStringLiteral("MAINBASE"), QStringLiteral("ID"), QStringLiteral("MAINDATA"),
                               &dm.selected);
      if (!selection) return 1;
      // What the baseline reads: the selection's rows, the document's variables, and for each
      // document the counterparties of its car.
      const std::string selectionSql = cp1251::encode(selection.sql()).toStdString();
      const std::string fieldsSql =
          QStringLiteral("SELECT * FROM DOC_FIELDS WHERE DOC_ID=%1 ORDER BY ID").arg(d.id).toStdString();
      std::vector<std::string> perDocument;
      {
        db::Query q(c);
        q.setSql(QStringLiteral("SELECT SELLER_ID, BUYER_ID FROM MAINBASE WHERE ID IN (") +
                 [&] {
                   QStringList t;
                   for (int id : cars.mid(0, single ? n : 1)) t << QString::number(id);
                   return t.join(u',');
                 }() +
                 u')');
        q.open();
        for (q.first(); !q.eof(); q.next())
          for (int k = 0; k < 2; ++k)
            perDocument.push_back(
                QStringLiteral("SELECT * FROM CONTRAGENTS WHERE (ID=%1)").arg(q.value(k).toInt()).toStdString());
      }
      const int documentsMade = single ? n : 1;

      TfmDocs window(1);
      window.show();
      QApplication::processEvents();
      if (!window.SelectDoc(d.id)) {
        std::fprintf(stderr, "\"%s\" is not listed in the journal's documents\n", d.name.toUtf8().constData());
        return 1;
      }
      Times program, baseline;
      double firstPrintMs = 0;
      qint64 firstPrintTransactions = 0;
      for (int run = 0; run <= runs; ++run) {  // run 0 warms the caches up and is not counted
        const double openMs = timeMs([&] {
          dm.selected.close();
          dm.selected.open();
        });
        qint64 before = c.nextTransaction();
        const double printMs = timeMs([&] { window.actPrintExecute(); });
        const qint64 ours = c.nextTransaction() - before;

        before = c.nextTransaction();
        double readMs = 0, zipMs = 0;
        const double rawAll = timeMs([&] {
          readMs = timeMs([&] {
            rc.beginReads();
            rc.read(selectionSql);
            rc.read(fieldsSql);
            for (const std::string& sql : perDocument) rc.read(sql);
            rc.endReads();
          });
          zipMs = timeMs([&] {
            for (int k = 0; k < documentsMade; ++k)
              rewriteWithLibzip(QFile::encodeName(templ),
                                QFile::encodeName(rawOut.filePath(QStringLiteral("raw_%1.docx").arg(k))));
          });
        });
        const qint64 theirs = c.nextTransaction() - before;
        if (run == 0) {
          firstPrintMs = printMs;
          firstPrintTransactions = ours;
          continue;
        }
        program.total.push_back(printMs);
        program.first.push_back(openMs);
        program.second.push_back(openMs + printMs);
        program.transactions = ours;
        baseline.total.push_back(rawAll);
        baseline.first.push_back(readMs);
        baseline.second.push_back(zipMs);
        baseline.transactions = theirs;
      }
      window.close();
      const double b = median(baseline.total);
      std::printf("  %s, %d car%s (%d document%s)\n", d.name.toUtf8().constData(), n, n == 1 ? "" : "s",
                  documentsMade, documentsMade == 1 ? "" : "s");
      std::printf("    program  %9.1f ms (print; `selected` opened before it in %8.1f ms)  %5lld tx\n",
                  median(program.total), median(program.first), static_cast<long long>(program.transactions));
      std::printf("    baseline %9.1f ms (reads              %8.1f ms, libzip %8.1f ms) %5lld tx\n", b,
                  median(baseline.first), median(baseline.second), static_cast<long long>(baseline.transactions));
      std::printf("    program/baseline %5.2f (with the opening before the print %5.2f)\n",
                  b > 0 ? median(program.total) / b : 0.0, b > 0 ? median(program.second) / b : 0.0);
      std::printf("    the window's first print %9.1f ms (writes the values kept for the cars; caches cold) %5lld tx\n",
                  firstPrintMs, static_cast<long long>(firstPrintTransactions));
    }
  }
  UnregisterUBAddFunc();
  Shell::setInstance(nullptr);
  Messages::setInstance(nullptr);
  dmMain = nullptr;
  return 0;
}
