/*
 * Turns a stored template name into the path of a file and words the message for a missing one.
 * ResolveTemplatePath ends with ModernTemplateName, and MissingTemplateMessage undoes that last
 * step to look for the old-format file.
 */
#include "documents/kv_template_path.h"

#include <QDir>
#include <QFileInfo>

#include "core/kv_globals.h"

QString TemplateFolder(TemplateKind kind) {
  switch (kind) {
    case TemplateKind::Document:
      return GetDocsDir();
    case TemplateKind::Report:
      return GetRepsDir();
    case TemplateKind::Export:
      return GetExportsDir();
  }
  return {};
}

QString ModernTemplateName(const QString& fileName) {
  if (!fileName.endsWith(QLatin1String(".doc"), Qt::CaseInsensitive) &&
      !fileName.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive))
    return fileName;
  // "a.doc" gives "a.docx" and "A.XLS" gives "A.XLSX".
  return fileName + (fileName.back().isUpper() ? u'X' : u'x');
}

QString ResolveTemplatePath(const QString& stored, TemplateKind kind) {
  if (stored.isEmpty()) return {};
  QString path = stored;
  // Done before the relative test and the join, so "sub\a.doc" is taken as a file in a subfolder.
  path.replace(u'\\', u'/');
  if (QFileInfo(path).isRelative()) path = QDir(TemplateFolder(kind)).filePath(path);
  return ModernTemplateName(path);
}

QString MissingTemplateMessage(const QString& stored, const QString& resolved) {
  if (!resolved.isEmpty() && QFileInfo(resolved).isFile()) return {};
  QString old = resolved;
  // Tests whether the last letter can be one ModernTemplateName added: "a.docx" shortens to
  // "a.doc" and comes back the same, but "a.xsl" shortens to "a.xs", does not, and so has no old
  // form.
  if (resolved != ModernTemplateName(resolved.left(resolved.size() - 1))) old.clear();
  else old.chop(1);
  if (!old.isEmpty() && QFileInfo(old).isFile()) {
    const bool excel = old.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive);
    return QStringLiteral("Шаблон %1 сохранен в формате %2. Откройте его в %3 и сохраните рядом с ним в формате %4")
        .arg(stored, excel ? QStringLiteral("Excel 97-2003") : QStringLiteral("Word 97-2003"),
             excel ? QStringLiteral("табличном редакторе") : QStringLiteral("текстовом редакторе"),
             excel ? QStringLiteral(".xlsx") : QStringLiteral(".docx"));
  }
  return QStringLiteral("Файл ") + stored + QStringLiteral(" не найден");
}
