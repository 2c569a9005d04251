// Inserts N rows into a wide table and reads them back, once through our data-access layer
// and once with isql-fb on the same machine, and prints both times and their ratio.
//
//   db_layer_bench [ROWS]      (default 100000)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>

#include "platform/codec/cp1251.h"
#include "platform/db/db.h"

namespace {

const char* kTable =
    "CREATE TABLE WIDE (ID INTEGER NOT NULL, NAME VARCHAR(100) CHARACTER SET WIN1251, "
    "MODEL VARCHAR(50) CHARACTER SET WIN1251, VIN VARCHAR(25), COLOR VARCHAR(50) CHARACTER SET WIN1251, "
    "PRICE DOUBLE PRECISION, RATE DOUBLE PRECISION, QTY INTEGER, FLAG SMALLINT, IN_DATE DATE, "
    "SALE_DATE DATE, NOTE VARCHAR(255) CHARACTER SET WIN1251, CURR INTEGER, MASS DOUBLE PRECISION, "
    "ENGINE_N VARCHAR(50), BODY_N VARCHAR(50), PLACE_ID INTEGER, SUPPLIER_ID INTEGER, BUYER_ID INTEGER, "
    "COMMENT VARCHAR(255) CHARACTER SET WIN1251)";

struct Row {
  int id;
  QString name, model, vin, color;
  double price, rate;
  int qty, flag;
  QDateTime in, sale;
  QString note;
  int curr;
  double mass;
  QString engine, body;
  int place, supplier, buyer;
  QString comment;
};

Row makeRow(int i) {
  static const char* names[] = {"Лада", "Шкода", "Киа", "Хендай", "Рено"};
  static const char* colors[] = {"белый", "чёрный", "серебристый", "красный"};
  Row r;
  r.id = i + 1;
  r.name = QString::fromUtf8(names[i % 5]);
  r.model = QStringLiteral("Модель %1").arg(i % 97);
  r.vin = QStringLiteral("XTA%1").arg(i, 14, 10, QLatin1Char('0'));
  r.color = QString::fromUtf8(colors[i % 4]);
  r.price = 500000 + (i % 1000) * 123.45;
  r.rate = 1 + (i % 7) * 0.25;
  r.qty = i % 3;
  r.flag = i % 2;
  r.in = db::makeDateTime(QDate(2025, 1, 1).addDays(i % 700), QTime(10, 30));
  r.sale = db::makeDateTime(QDate(2026, 1, 1).addDays(i % 300));
  r.note = QStringLiteral("Примечание к записи %1").arg(i);
  r.curr = i % 3 == 0 ? 840 : 810;
  r.mass = 1200 + i % 500;
  r.engine = QStringLiteral("E%1").arg(i);
  r.body = QStringLiteral("B%1").arg(i);
  r.place = i % 5;
  r.supplier = 100 + i % 50;
  r.buyer = 200 + i % 400;
  r.comment = QString();
  return r;
}

QString lit(const QString& s) { return s.isEmpty() ? QStringLiteral("NULL") : u'\'' + QString(s).replace(u'\'', QLatin1String("''")) + u'\''; }
QString lit(const QDateTime& d) { return u'\'' + d.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) + u'\''; }

double layerRun(const QString& path, int rows, double& readSeconds) {
  db::Connection c;
  c.create({path, "SYSDBA", ""});
  c.execute(QString::fromLatin1(kTable));
  QElapsedTimer t;
  t.start();
  {
    db::Transaction tr(c);
    db::Query q(c);
    q.setSql(QStringLiteral(
        "INSERT INTO WIDE VALUES (:ID,:NAME,:MODEL,:VIN,:COLOR,:PRICE,:RATE,:QTY,:FLAG,:IN_DATE,:SALE_DATE,:NOTE,"
        ":CURR,:MASS,:ENGINE_N,:BODY_N,:PLACE_ID,:SUPPLIER_ID,:BUYER_ID,:COMMENT)"));
    for (int i = 0; i < rows; ++i) {
      const Row r = makeRow(i);
      q.setParam("ID", r.id);
      q.setParam("NAME", r.name);
      q.setParam("MODEL", r.model);
      q.setParam("VIN", r.vin);
      q.setParam("COLOR", r.color);
      q.setParam("PRICE", r.price);
      q.setParam("RATE", r.rate);
      q.setParam("QTY", r.qty);
      q.setParam("FLAG", r.flag);
      q.setParam("IN_DATE", r.in);
      q.setParam("SALE_DATE", r.sale);
      q.setParam("NOTE", r.note);
      q.setParam("CURR", r.curr);
      q.setParam("MASS", r.mass);
      q.setParam("ENGINE_N", r.engine);
      q.setParam("BODY_N", r.body);
      q.setParam("PLACE_ID", r.place);
      q.setParam("SUPPLIER_ID", r.supplier);
      q.setParam("BUYER_ID", r.buyer);
      q.setParam("COMMENT", QVariant());
      q.execute();
    }
    tr.commit();
  }
  const double insertSeconds = t.nsecsElapsed() / 1e9;
  t.restart();
  db::Query q(c);
  q.setSql(QStringLiteral("SELECT * FROM WIDE"));
  q.open();
  double checksum = 0;
  for (q.first(); !q.eof(); q.next()) checksum += q.value(5).toDouble();
  readSeconds = t.nsecsElapsed() / 1e9;
  if (q.recordCount() != rows) std::fprintf(stderr, "read %d rows, expected %d\n", q.recordCount(), rows);
  (void)checksum;
  return insertSeconds;
}

double isqlRun(const QString& isql, const QString& dir, int rows, double& readSeconds) {
  const QString path = dir + QStringLiteral("/isql.fdb");
  const QString script = dir + QStringLiteral("/insert.sql");
  {
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly)) return -1;
    QTextStream s(&f);
    s << "SET NAMES WIN1251;\nCREATE DATABASE '" << path << "' USER 'SYSDBA' DEFAULT CHARACTER SET WIN1251;\n"
      << kTable << ";\nCOMMIT;\n";
    f.close();
  }
  auto run = [&](const QString& file, QString* out) {
    QProcess p;
    p.setStandardOutputFile(out ? QString() : QStringLiteral("/dev/null"));
    p.start(isql, {QStringLiteral("-q"), QStringLiteral("-sql_dialect"), QStringLiteral("1"),
                   QStringLiteral("-ch"), QStringLiteral("WIN1251"), QStringLiteral("-i"), file});
    p.waitForFinished(-1);
    if (out) *out = QString::fromLocal8Bit(p.readAllStandardOutput());
  };
  run(script, nullptr);
  {
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly)) return -1;
    QString buf = "SET NAMES WIN1251;\nCONNECT '" + path + "' USER 'SYSDBA';\n";
    for (int i = 0; i < rows; ++i) {
      const Row r = makeRow(i);
      const QString line =
          QStringLiteral("INSERT INTO WIDE VALUES (%1,%2,%3,%4,%5,%6,%7,%8,%9,%10,%11,%12,%13,%14,%15,%16,%17,%18,%19,NULL);\n")
              .arg(r.id)
              .arg(lit(r.name), lit(r.model), lit(r.vin), lit(r.color))
              .arg(r.price, 0, 'g', 15)
              .arg(r.rate, 0, 'g', 15)
              .arg(r.qty)
              .arg(r.flag)
              .arg(lit(r.in), lit(r.sale), lit(r.note))
              .arg(r.curr)
              .arg(r.mass, 0, 'g', 15)
              .arg(lit(r.engine), lit(r.body))
              .arg(r.place)
              .arg(r.supplier)
              .arg(r.buyer);
      buf += line;
    }
    buf += "COMMIT;\n";
    f.write(cp1251::encode(buf));  // isql reads its input in the connection's code page
  }
  QElapsedTimer t;
  t.start();
  run(script, nullptr);
  const double insertSeconds = t.nsecsElapsed() / 1e9;
  const QString readScript = dir + QStringLiteral("/read.sql");
  {
    QFile f(readScript);
    if (!f.open(QIODevice::WriteOnly)) return -1;
    f.write("CONNECT '" + path.toUtf8() + "' USER 'SYSDBA';\nSELECT * FROM WIDE;\n");
  }
  t.restart();
  run(readScript, nullptr);
  readSeconds = t.nsecsElapsed() / 1e9;
  return insertSeconds;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  QTemporaryDir dir;
  double layerRead = 0;
  const double layerInsert = layerRun(dir.filePath(QStringLiteral("layer.fdb")), rows, layerRead);
  std::printf("layer : insert %d rows %.2f s, read back %.2f s\n", rows, layerInsert, layerRead);
  const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
  if (isql.isEmpty()) {
    std::printf("isql-fb not found: no comparison\n");
    return 0;
  }
  double isqlRead = 0;
  const double isqlInsert = isqlRun(isql, dir.path(), rows, isqlRead);
  std::printf("isql  : insert %d rows %.2f s, read back %.2f s\n", rows, isqlInsert, isqlRead);
  std::printf("ratio layer/isql: insert %.2f, read %.2f\n", layerInsert / isqlInsert, layerRead / isqlRead);
  return 0;
}
