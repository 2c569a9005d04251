// An export's stylesheet run over a source, as the export window runs one, for an XML and for
// a text result: the input is the stylesheet, followed after a NUL byte by the source when it
// brings its own (the car XML of one car otherwise). A stylesheet may be refused with an error;
// it must never write a file, create a folder or reach the network.

#include "documents/kv_export.h"
#include "fuzz/fuzz_support.h"

namespace {

const QByteArray kCars =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<exp db_version=\"2004.42\" data_type=\"cars\" db_uid=\"{00000000-0000-0000-0000-000000000001}\">\n"
    "  <car id=\"101\">\n"
    "    <body_num>XTA210740Y1234567</body_num>\n"
    "    <marka_model>ВАЗ 21074</marka_model>\n"
    "    <out_price>350000</out_price>\n"
    "    <buyer id=\"7\"><name>Иванов &amp; сын</name><payments><summa>100000</summa></payments></buyer>\n"
    "    <storage id=\"1\"><name>Склад 1</name></storage>\n"
    "    <complect><complect_item id=\"5\"><name>Сигнализация</name></complect_item></complect>\n"
    "  </car>\n"
    "</exp>\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  const QByteArray bytes = fuzz::Bytes(data, size);
  const QStringList before = fuzz::ScratchEntries();
  const qsizetype nul = bytes.indexOf('\0');
  const QByteArray source = nul >= 0 ? bytes.mid(nul + 1) : kCars;
  const QString xslt = fuzz::WriteScratch(QStringLiteral("Экспорт.xsl"), nul >= 0 ? bytes.left(nul) : bytes);
  const QString sourceBase = fuzz::ScratchPath(QStringLiteral("source.xml"));
  for (const bool xmlResult : {true, false}) {
    try {
      TransformXml(source, sourceBase, xslt, xmlResult);
    } catch (const std::exception& e) {
      fuzz::Refused(e);
    }
    try {
      UntransformedResult(source, xmlResult);
    } catch (const std::exception& e) {
      fuzz::Refused(e);
    }
  }
  QStringList expected = before;
  expected << QStringLiteral("Экспорт.xsl");
  expected.sort();
  const QStringList left = fuzz::ScratchEntries();
  FUZZ_CHECK(left == expected, left.join(u' '));
  fuzz::EndRun();
  return 0;
}
