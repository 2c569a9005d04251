/*
 * Checks how a stored template name turns into a path on disk, and which message a missing
 * template gives. Names are resolved against an empty temporary folder set as the program's own;
 * one old-format file is then created there to tell the message's outcomes apart.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/kv_globals.h"
#include "documents/kv_template_path.h"

namespace {

TEST(TemplatePath, Resolves) {
  QTemporaryDir dir;
  SetAppDirForTesting(dir.path());
  const QString d = dir.path();
  // An old extension gains an x in its own letter case, so СЧЕТ.DOC gives СЧЕТ.DOCX, while .frf
  // and .xsl stay. The kind picks the subfolder for a relative name; an absolute path keeps its
  // folder, and an empty name stays empty instead of yielding the bare folder.
  struct Case {
    QString stored;
    TemplateKind kind;
    QString expected;
  } cases[] = {
      {{}, TemplateKind::Document, {}},
      {QStringLiteral("Договор.doc"), TemplateKind::Document, d + QStringLiteral("/docs/Договор.docx")},
      {QStringLiteral("СЧЕТ.DOC"), TemplateKind::Document, d + QStringLiteral("/docs/СЧЕТ.DOCX")},
      {QStringLiteral("Отчет.xls"), TemplateKind::Report, d + QStringLiteral("/reps/Отчет.xlsx")},
      {QStringLiteral("Отчет.frf"), TemplateKind::Report, d + QStringLiteral("/reps/Отчет.frf")},
      {QStringLiteral("sub\\a.docx"), TemplateKind::Document, d + QStringLiteral("/docs/sub/a.docx")},
      {QStringLiteral("html.xsl"), TemplateKind::Export, d + QStringLiteral("/exports/html.xsl")},
      {QStringLiteral("/srv/t/a.xls"), TemplateKind::Report, QStringLiteral("/srv/t/a.xlsx")},
      {QStringLiteral("a.docx"), TemplateKind::Document, d + QStringLiteral("/docs/a.docx")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolveTemplatePath(c.stored, c.kind), c.expected) << c.stored.toStdString();

  // Missing files: the old format alone asks for a conversion; nothing at all names the file.
  QDir(d).mkpath(QStringLiteral("reps"));
  // Only the .xls exists, so the resolved Старый.xlsx is absent and the conversion message
  // applies.
  QFile old(d + QStringLiteral("/reps/Старый.xls"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.close();
  const QString resolved = ResolveTemplatePath(QStringLiteral("Старый.xls"), TemplateKind::Report);
  const QString convert = MissingTemplateMessage(QStringLiteral("Старый.xls"), resolved);
  EXPECT_TRUE(convert.contains(QStringLiteral("Excel 97-2003")) && convert.contains(QStringLiteral(".xlsx")))
      << convert.toStdString();
  // The message carries the stored name, not the resolved .docx.
  EXPECT_EQ(MissingTemplateMessage(QStringLiteral("Нет.doc"), d + QStringLiteral("/docs/Нет.docx")),
            QStringLiteral("Файл Нет.doc не найден"));
  // A resolved path that exists gives an empty message.
  EXPECT_TRUE(MissingTemplateMessage(QStringLiteral("Старый.xls"), old.fileName()).isEmpty());
  // The folder is process-wide state and the temporary one is deleted on return, so later tests
  // must not inherit it.
  SetAppDirForTesting({});
}

}  // namespace
