// Our data-access layer against a plain program on the Firebird client's own interface
// (bench/raw_client), on the same statements over the same rows with the same kind of
// connection: a bulk insert of N rows into a 20-column table (prepared once, executed per
// row, one transaction) and the table read back in full. Prints the times and the ratios
// layer/raw.
//
//   db_layer_bench [ROWS] [--runs R] [--server HOST[/PORT]] [--user U] [--password P]
//
// Without --server the databases are files in a temporary folder opened by the embedded
// engine; with it they are made by the server in its own temporary folder (/tmp) and removed
// afterwards. Every run writes into fresh databases, made alike for both sides and without
// forced writes (the disk of a shared machine would decide the figures otherwise), and reads
// one of them three times by each side in turn; the best time of each side counts.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <limits>
#include <vector>

#include "bench/raw_client.h"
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

const char* kColumns[] = {"ID",       "NAME",     "MODEL",    "VIN",         "COLOR",    "PRICE",   "RATE",
                          "QTY",      "FLAG",     "IN_DATE",  "SALE_DATE",   "NOTE",     "CURR",    "MASS",
                          "ENGINE_N", "BODY_N",   "PLACE_ID", "SUPPLIER_ID", "BUYER_ID", "COMMENT"};
constexpr int kColumnCount = 20;

// The values of row i, as the program would hand them to the layer.
std::vector<QVariant> makeRow(int i) {
  static const char* names[] = {"Лада", "Шкода", "Киа", "Хендай", "Рено"};
  static const char* colors[] = {"белый", "чёрный", "серебристый", "красный"};
  return {i + 1,
          QString::fromUtf8(names[i % 5]),
          QStringLiteral("Модель %1").arg(i % 97),
          QStringLiteral("XTA%1").arg(i, 14, 10, QLatin1Char('0')),
          QString::fromUtf8(colors[i % 4]),
          500000 + (i % 1000) * 123.45,
          1 + (i % 7) * 0.25,
          i % 3,
          i % 2,
          db::makeDateTime(QDate(2025, 1, 1).addDays(i % 700), QTime(10, 30)),
          db::makeDateTime(QDate(2026, 1, 1).addDays(i % 300)),
          QStringLiteral("Примечание к записи %1").arg(i),
          i % 3 == 0 ? 840 : 810,
          1200.0 + i % 500,
          QStringLiteral("E%1").arg(i),
          QStringLiteral("B%1").arg(i),
          i % 5,
          100 + i % 50,
          200 + i % 400,
          QVariant()};
}

// The same values for the raw client.
rawfb::Row rawRow(const std::vector<QVariant>& values) {
  rawfb::Row row;
  for (const QVariant& v : values) {
    switch (v.typeId()) {
      case QMetaType::Int:
        row.push_back(rawfb::Value::integer(v.toInt()));
        break;
      case QMetaType::Double:
        row.push_back(rawfb::Value::real(v.toDouble()));
        break;
      case QMetaType::QString:
        row.push_back(rawfb::Value::string(cp1251::encode(v.toString()).toStdString()));
        break;
      case QMetaType::QDateTime: {
        const QDateTime d = v.toDateTime();
        row.push_back(rawfb::Value::timestamp(d.date().year(), d.date().month(), d.date().day(), d.time().hour(),
                                              d.time().minute(), d.time().second(), d.time().msec()));
        break;
      }
      default:
        row.push_back(rawfb::Value::null());
    }
  }
  return row;
}

QString insertSql() {
  QStringList params;
  for (const char* c : kColumns) params << u':' + QString::fromLatin1(c);
  return QStringLiteral("INSERT INTO WIDE VALUES (%1)").arg(params.join(u','));
}

std::string rawInsertSql() {
  std::string s = "INSERT INTO WIDE VALUES (";
  for (int i = 0; i < kColumnCount; ++i) s += i ? ",?" : "?";
  return s + ")";
}

const char* kSelect = "SELECT * FROM WIDE";

// Wall-clock time, and the processor time of the whole process (the embedded engine works in
// it): on a busy machine the second shows the work done when the first is disturbed.
struct Times {
  double wall = std::numeric_limits<double>::max();
  double cpu = std::numeric_limits<double>::max();
  void keepBest(const Times& t) {
    wall = std::min(wall, t.wall);
    cpu = std::min(cpu, t.cpu);
  }
};

class Clock {
 public:
  Clock() {
    wall_.start();
    cpu_ = cpuNow();
  }
  Times elapsed() const { return {wall_.nsecsElapsed() / 1e9, cpuNow() - cpu_}; }

 private:
  static double cpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
  }
  QElapsedTimer wall_;
  double cpu_;
};

// What a read through the layer saw, in the raw client's terms, to check both read the same.
struct Seen {
  std::size_t rows = 0, nulls = 0, textChars = 0;
};

// Every value of the open dataset, taken once as a caller takes it.
Seen readEveryValue(const db::Query& q) {
  Seen s;
  s.rows = static_cast<std::size_t>(q.recordCount());
  for (int r = 0; r < q.recordCount(); ++r)
    for (int c = 0; c < q.fieldCount(); ++c) {
      const QVariant v = q.valueAt(r, c);
      if (db::isNull(v))
        ++s.nulls;
      else if (v.typeId() == QMetaType::QString)
        s.textChars += static_cast<std::size_t>(v.toString().size());
    }
  return s;
}

struct Args {
  int rows = 100000;
  int runs = 3;
  QString server;  // empty: embedded
  QString user = QStringLiteral("SYSDBA");
  QString password;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Args a;
  a.password = qEnvironmentVariable("ISC_PASSWORD");
  const QStringList args = app.arguments().mid(1);
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& s = args[i];
    const bool hasValue = i + 1 < args.size();
    if (s == QLatin1String("--runs") && hasValue)
      a.runs = std::max(1, args[++i].toInt());
    else if (s == QLatin1String("--server") && hasValue)
      a.server = args[++i];
    else if (s == QLatin1String("--user") && hasValue)
      a.user = args[++i];
    else if (s == QLatin1String("--password") && hasValue)
      a.password = args[++i];
    else if (s.toInt() > 0)
      a.rows = s.toInt();
    else {
      std::fprintf(stderr, "usage: db_layer_bench [ROWS] [--runs R] [--server HOST[/PORT]] [--user U] [--password P]\n");
      return 2;
    }
  }

  QTemporaryDir dir;
  const QString scratch = QUuid::createUuid().toString(QUuid::Id128).left(12);
  auto location = [&](const QString& name) {
    return a.server.isEmpty() ? dir.filePath(name + QStringLiteral(".fdb"))
                              : a.server + QStringLiteral(":/tmp/bench-") + scratch + u'-' + name +
                                    QStringLiteral(".fdb");
  };

  std::vector<std::vector<QVariant>> layerRows;
  std::vector<rawfb::Row> rawRows;
  layerRows.reserve(a.rows);
  rawRows.reserve(a.rows);
  for (int i = 0; i < a.rows; ++i) {
    layerRows.push_back(makeRow(i));
    rawRows.push_back(rawRow(layerRows.back()));
  }
  std::vector<QString> names;
  for (const char* c : kColumns) names.push_back(QString::fromLatin1(c));
  const QString layerInsert = insertSql();

  Times rawInsert, rawRead, layInsert, layOpen, layValues;
  // Transactions each piece started (the database's next transaction number before and after).
  qint64 txRawInsert = 0, txLayerInsert = 0, txRawRead = 0, txLayerRead = 0;
  QStringList made;
  try {
    for (int run = 0; run < a.runs; ++run) {
      // Each side writes the rows into a fresh database of its own; the side that goes first
      // changes from run to run, so that neither always meets a cold engine.
      const QString rawDb = location(QStringLiteral("raw%1").arg(run));
      const QString layDb = location(QStringLiteral("layer%1").arg(run));
      made << rawDb << layDb;
      const rawfb::ConnectParams rp{rawDb.toStdString(), a.user.toStdString(), a.password.toStdString()};
      for (const QString& f : {rawDb, layDb})
        rawfb::Connection::create({f.toStdString(), rp.user, rp.password}, false)->execute(kTable);
      auto rawSide = [&] {
        rawfb::Connection rc(rp);
        const qint64 before = rc.nextTransaction();
        const Clock t;
        rc.insert(rawInsertSql(), rawRows);
        rawInsert.keepBest(t.elapsed());
        txRawInsert = rc.nextTransaction() - before;
      };
      auto layerSide = [&] {
        db::Connection c;
        c.open({layDb, a.user, a.password});
        const qint64 before = c.nextTransaction();
        const Clock t;
        db::Transaction tr(c);
        db::Query q(c);
        q.setSql(layerInsert);
        for (const auto& row : layerRows) {
          for (int k = 0; k < kColumnCount; ++k) q.setParam(names[k], row[k]);
          q.execute();
        }
        tr.commit();
        layInsert.keepBest(t.elapsed());
        txLayerInsert = c.nextTransaction() - before;
      };
      if (run % 2 == 0) {
        rawSide();
        layerSide();
      } else {
        layerSide();
        rawSide();
      }

      // Reads of one database, in turn.
      for (int i = 0; i < 3; ++i) {
        rawfb::ReadResult rawSeen;
        {
          rawfb::Connection rc(rp);
          const qint64 before = rc.nextTransaction();
          const Clock t;
          rawSeen = rc.read(kSelect);
          rawRead.keepBest(t.elapsed());
          txRawRead = rc.nextTransaction() - before;
        }
        db::Connection c;
        c.open({rawDb, a.user, a.password});
        db::Query q(c);
        q.setSql(QString::fromLatin1(kSelect));
        const qint64 before = c.nextTransaction();
        const Clock t;
        q.open();
        layOpen.keepBest(t.elapsed());
        txLayerRead = c.nextTransaction() - before;
        const Seen seen = readEveryValue(q);
        layValues.keepBest(t.elapsed());
        if (seen.rows != rawSeen.rows || seen.nulls != rawSeen.nulls || seen.textChars != rawSeen.textChars)
          std::fprintf(stderr, "the two reads differ: layer %zu rows, %zu nulls, %zu characters; raw %zu, %zu, %zu\n",
                       seen.rows, seen.nulls, seen.textChars, rawSeen.rows, rawSeen.nulls, rawSeen.textChars);
        if (seen.rows != static_cast<std::size_t>(a.rows))
          std::fprintf(stderr, "read %zu rows, expected %d\n", seen.rows, a.rows);
      }
    }
    if (!a.server.isEmpty())
      for (const QString& f : made) {
        db::Connection c;
        c.open({f, a.user, a.password});
        c.dropDatabase();
      }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  std::printf("%d rows x %d columns, %s, best of %d runs; seconds of wall-clock time [of processor time]\n",
              a.rows, kColumnCount,
              a.server.isEmpty() ? "embedded engine" : qPrintable(QStringLiteral("server ") + a.server), a.runs);
  auto line = [](const char* what, const Times& raw, const Times& layer, const char* note) {
    std::printf("%-16s raw %7.3f [%7.3f]   layer %7.3f [%7.3f]   ratio layer/raw %.2f [%.2f]%s\n", what, raw.wall,
                raw.cpu, layer.wall, layer.cpu, layer.wall / raw.wall, layer.cpu / raw.cpu, note);
  };
  line("bulk insert", rawInsert, layInsert, "");
  line("read", rawRead, layOpen, "   (open: every row fetched)");
  line("read and values", rawRead, layValues, "   (open, then every value taken once)");
  std::printf("transactions started: bulk insert raw %lld, layer %lld; read raw %lld, layer %lld\n",
              static_cast<long long>(txRawInsert), static_cast<long long>(txLayerInsert),
              static_cast<long long>(txRawRead), static_cast<long long>(txLayerRead));
  return 0;
}
