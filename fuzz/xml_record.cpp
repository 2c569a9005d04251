// An XML record read as the program reads one: from a file (mail templates) and from text
// (records stored in the database and passed between windows). A text may be refused; a record
// the program read must be saved and read back as the same document, and its values, written
// again by the program, must read back as they were written.

#include <QRegularExpression>

#include <map>

#include "core/helpers/ub_classes.h"
#include "fuzz/fuzz_support.h"

namespace {

QString name(const xmlNode* n) { return QString::fromUtf8(reinterpret_cast<const char*>(n->name)); }

void roundTrip(TubXMLRecord& record) {
  const QStringList lines = record.GetXML();
  // The values under names the program asks for (field names in lower case), each name once.
  static const QRegularExpression fieldName(QStringLiteral("^[a-z_][a-z0-9_]*$"));
  std::map<QString, QString> values;
  for (const xmlNode* n = record.GetRoot()->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || !fieldName.match(name(n)).hasMatch() || values.count(name(n))) continue;
    values[name(n)] = record.GetValue(name(n));
  }
  const QString copy = fuzz::ScratchPath(QStringLiteral("Копия.xml"));
  try {
    record.SaveToFile(copy);
  } catch (const std::runtime_error& e) {
    fuzz::Refused(e);
    return;  // longer than any load reads
  }
  TubXMLRecord again;
  FUZZ_CHECK(again.LoadFromFile(copy), lines.join(u'\n'));
  FUZZ_CHECK(again.GetXML() == lines, lines.join(u'\n') + QStringLiteral("\n---\n") + again.GetXML().join(u'\n'));

  TubXMLRecord written;
  for (const auto& [n, v] : values) written.SetValue(n, v);
  try {
    written.SaveToFile(copy);
  } catch (const std::runtime_error& e) {
    fuzz::Refused(e);
    return;
  }
  TubXMLRecord read;
  FUZZ_CHECK(read.LoadFromFile(copy), written.GetXML().join(u'\n'));
  for (const auto& [n, v] : values)
    FUZZ_CHECK(read.GetValue(n) == written.GetValue(n), n + QStringLiteral(": ") + written.GetValue(n).left(300) +
                                                            QStringLiteral(" | ") + read.GetValue(n).left(300));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  const QByteArray bytes = fuzz::Bytes(data, size);
  TubXMLRecord fromFile;
  if (fromFile.LoadFromFile(fuzz::WriteScratch(QStringLiteral("Запись.xml"), bytes))) roundTrip(fromFile);
  TubXMLRecord fromText;
  if (fromText.LoadXML(QString::fromUtf8(bytes))) roundTrip(fromText);
  fuzz::EndRun();
  return 0;
}
