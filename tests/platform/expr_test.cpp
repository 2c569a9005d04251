// Values, the expression calculator, CRC-32 and the URL codec of the template cache.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QLocale>
#include <QRandomGenerator>

#include <clocale>

#include "platform/codec/cp1251.h"
#include "platform/expr/crc32.h"
#include "platform/expr/evaluator.h"
#include "tests/support/test_db.h"

using expr::Error;
using expr::Type;
using expr::Value;

namespace {

// A value as "kind:text", so that one string states both.
std::string show(const Value& v) {
  const char* kind = "?";
  switch (v.type()) {
    case Type::Null: kind = "N"; break;
    case Type::Boolean: kind = "B"; break;
    case Type::Integer: kind = "I"; break;
    case Type::Float: kind = "F"; break;
    case Type::Date: kind = "D"; break;
    case Type::Text: kind = "T"; break;
  }
  return std::string(kind) + ":" + expr::textOf(v).toStdString();
}

// ---- Conversions and comparisons, under a Russian and an English locale

class ValueLocale : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    saved_ = QLocale();
    QLocale::setDefault(QLocale(QString::fromLatin1(GetParam())));
    std::setlocale(LC_ALL, "C.utf8");
  }
  void TearDown() override { QLocale::setDefault(saved_); }
  QLocale saved_;
};

TEST_P(ValueLocale, ConversionTable) {
  const double may5 = 39146;  // 05.03.2007
  struct Case {
    Value v;
    const char* text;   // toText, or "!" for an error
    const char* fl;     // toFloat as "%g" with ".", or "!"
    const char* in;     // toInt, or "!"
    const char* date;   // toDate as text, or "!"
  };
  const Case cases[] = {
      {Value(), "!", "!", "!", "!"},
      {Value::boolean(true), "True", "1", "1", "!"},
      {Value::integer(-42), "-42", "-42", "-42", "18.11.1899"},
      {Value::number(2.5), "2,5", "2.5", "2", "01.01.1900 12:00:00"},
      {Value::number(3.5), "3,5", "3.5", "4", "02.01.1900 12:00:00"},
      {Value::number(-2.5), "-2,5", "-2.5", "-2", "28.12.1899 12:00:00"},
      {Value::number(1e20), "1e+20", "1e+20", "!", "!"},
      {Value::date(may5), "05.03.2007", "39146", "39146", "05.03.2007"},
      {Value::date(may5 + 0.75), "05.03.2007 18:00:00", "39146.8", "39147", "05.03.2007 18:00:00"},
      {Value::date(0), "30.12.1899", "0", "0", "30.12.1899"},
      {Value::date(1e9), "!", "1e+09", "1000000000", "!"},
      {Value::text(" 1234,5 "), " 1234,5 ", "1234.5", "1234", "!"},
      {Value::text("1234.5"), "1234.5", "!", "!", "!"},
      {Value::text("-1,5e2"), "-1,5e2", "-150", "-150", "!"},
      {Value::text("05.03.2007"), "05.03.2007", "!", "!", "05.03.2007"},
      {Value::text("5.3.07 14:30"), "5.3.07 14:30", "!", "!", "05.03.2007 14:30:00"},
      {Value::text("31.02.2007"), "31.02.2007", "!", "!", "!"},
      {Value::text("abc"), "abc", "!", "!", "!"},
      {Value::text(""), "", "!", "!", "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.v));
    auto attempt = [](auto f) -> std::string {
      try {
        return f();
      } catch (const Error&) {
        return "!";
      }
    };
    EXPECT_EQ(attempt([&] { return c.v.toText().toStdString(); }), c.text);
    EXPECT_EQ(attempt([&] { char b[40]; std::snprintf(b, sizeof b, "%g", c.v.toFloat()); return std::string(b); }), c.fl);
    EXPECT_EQ(attempt([&] { return std::to_string(c.v.toInt()); }), c.in);
    EXPECT_EQ(attempt([&] { return expr::dateText(c.v.toDate()).toStdString(); }), c.date);
  }
}

TEST_P(ValueLocale, LenientConversionsNeverFail) {
  EXPECT_EQ(expr::floatOf(Value()), 0);
  EXPECT_EQ(expr::floatOf(Value::text("1 234.5")), 1234.5);
  EXPECT_EQ(expr::floatOf(Value::text("1\u00A0234,5")), 1234.5);
  EXPECT_EQ(expr::floatOf(Value::text("abc")), 0);
  EXPECT_EQ(expr::intOf(Value::text("2.5")), 2);
  EXPECT_EQ(expr::intOf(Value::number(1e30)), 0);
  EXPECT_EQ(expr::textOf(Value()), "");
  EXPECT_EQ(expr::textOf(Value::date(1e9)), "");
  EXPECT_EQ(expr::textOf(Value::number(0.1 + 0.2)), "0,3");
}

TEST_P(ValueLocale, ComparisonTable) {
  struct Case {
    Value a, b;
    int expected;  // -1, 0, 1, or 9 for an error
  };
  const Case cases[] = {
      {Value(), Value(), 0},
      {Value(), Value::integer(-5), -1},
      {Value::text(""), Value(), 1},
      {Value::integer(2), Value::number(2.0), 0},
      {Value::integer(2), Value::number(2.5), -1},
      {Value::text("10"), Value::integer(9), 1},         // a text beside a number is a number
      {Value::text("10"), Value::text("9"), -1},          // two texts compare as texts
      {Value::text("a"), Value::text("B"), 1},            // case counts
      {Value::text("Яблоко"), Value::text("яблоко"), -1},
      {Value::date(39146), Value::text("05.03.2007"), 0},
      {Value::date(39146), Value::integer(39147), -1},
      {Value::boolean(true), Value::integer(1), 0},
      {Value::text("abc"), Value::integer(1), 9},
      {Value::integer(9007199254740993LL), Value::integer(9007199254740992LL), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.a) + " vs " + show(c.b));
    int got = 9;
    try {
      got = expr::compare(c.a, c.b);
    } catch (const Error&) {
    }
    EXPECT_EQ(got, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, ValueLocale, ::testing::Values("ru_RU", "en_US"));

TEST(Value, BankersRoundingAndVariants) {
  EXPECT_EQ(expr::roundHalfEven(0.5), 0);
  EXPECT_EQ(expr::roundHalfEven(1.5), 2);
  EXPECT_EQ(expr::roundHalfEven(-1.5), -2);
  EXPECT_EQ(expr::roundHalfEven(-0.5), 0);
  EXPECT_EQ(expr::roundHalfEven(2.5000001), 3);
  EXPECT_THROW(expr::roundHalfEven(std::nan("")), Error);

  const QDateTime dt(QDate(2007, 3, 5), QTime(18, 0), Qt::UTC);
  const Value d = Value::fromVariant(dt);
  EXPECT_EQ(d.type(), Type::Date);
  EXPECT_DOUBLE_EQ(d.rawFloat(), 39146.75);
  EXPECT_EQ(d.toVariant().toDateTime(), dt);
  EXPECT_TRUE(Value::fromVariant(QVariant()).isNull());
  EXPECT_EQ(show(Value::fromVariant(QVariant(qlonglong(7)))), "I:7");
  EXPECT_EQ(show(Value::fromVariant(QVariant(QStringLiteral("x")))), "T:x");
}

// ---- The language

class Calc : public ::testing::Test {
 protected:
  std::string run(const QString& text) {
    try {
      return show(ev.calc(text));
    } catch (const Error& e) {
      return "!" + e.message().toStdString();
    }
  }
  expr::Evaluator ev;
};

TEST_F(Calc, GrammarTable) {
  ev.setVariable("price", "1500");
  ev.setVariable("name", "'Лада ''Нива'''");
  ev.setVariable("twice", "price * 2");
  ev.setVariable("empty", "");
  ev.setVariable("period caption", "'март'");
  ev.setNow(39146.770833333333);  // 05.03.2007 18:30
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", "N:"},
      {"'it''s'", "T:it's"},
      {"''", "T:"},
      {"12", "I:12"},
      {"1.5", "F:1,5"},
      {"2e3", "F:2000"},
      {"1 + 2 * 3", "I:7"},
      {"(1 + 2) * 3", "I:9"},
      {"[1 + 2] * 3", "I:9"},
      {"7 / 2", "F:3,5"},
      {"7 div 2", "I:3"},
      {"-7 mod 3", "I:-1"},
      {"7.5 div 2", "I:4"},           // operands rounded, halves to even
      {"- - 3", "I:3"},
      {"'a' + 'b'", "T:ab"},
      {"'2,5' + 1", "F:3,5"},         // a text beside a number is read as a number
      {"'10' > 9", "B:True"},
      {"'05.03.2007' = 39146", "!Ошибка в выражении \"'05.03.2007' = 39146\": Не удается преобразовать '05.03.2007' в Float"},
      {"1 = 1.0", "B:True"},
      {"2 <> 3", "B:True"},
      {"'a' < 'b'", "B:True"},
      {"3 >= 3", "B:True"},
      {"1 < 2 and 2 < 3", "B:True"},
      {"1 > 2 or not (2 > 3)", "B:True"},
      {"NOT 1 = 1", "B:False"},
      {"9223372036854775807 + 1", "F:9,22337203685478e+18"},
      {"price", "I:1500"},
      {"PRICE + 1", "I:1501"},
      {"twice", "I:3000"},
      {"name", "T:Лада 'Нива'"},
      {"empty", "N:"},
      {"empty + 1", "N:"},
      {"empty = empty", "B:True"},
      {"empty < 0", "B:True"},
      {"period caption", "T:март"},  // a whole text that names a variable
      {"IF(price > 1000, 'дорого', 'дешево')", "T:дорого"},
      {"IF(1 = 2, 1 / 0, 'lazy')", "T:lazy"},
      {"IF(empty, 1, 2)", "I:2"},
      {"STR(2.5) + '%'", "T:2,5%"},
      {"INT(-2.7)", "I:-2"},
      {"ROUND(2.5)", "I:2"},
      {"FRAC(2.25)", "F:0,25"},
      {"COPY('Договор', 2, 3)", "T:ого"},
      {"COPY('abc', 0, 99)", "T:abc"},
      {"POS('в', 'Договор')", "I:5"},
      {"LENGTH(name)", "I:11"},
      {"UPPERCASE('ёж') + LOWERCASE('AB')", "T:ЁЖab"},
      {"TRIM('  x ')", "T:x"},
      {"MAX(3, MIN(10, 7))", "I:7"},
      {"if(1=1,'a','b')", "T:a"},
      {"DATE", "D:05.03.2007"},
      {"TIME", "D:30.12.1899 18:30:00"},
      {"DATE + 1", "D:06.03.2007"},
      {"DATE - '01.03.2007'", "F:4"},
      {"'01.03.2007' + 4 = DATE", "!Ошибка в выражении \"'01.03.2007' + 4 = DATE\": Не удается преобразовать '01.03.2007' в Float"},
      {"DAYOF(DATE) + MONTHOF('05.03.2007') * 100 + YEAROF(DATE) * 10000", "I:20070305"},
      {"FORMATFLOAT('#,##0.00', 1234567.125)", "T:1\u00A0234\u00A0567,13"},
      {"FORMATFLOAT('0.##', -2.5)", "T:-2,5"},
      {"FORMATFLOAT('#,##0', 999.5)", "T:1\u00A0000"},
      {"FORMATFLOAT('0.00 руб.', 0)", "T:0,00 руб."},
      {"FORMATFLOAT('#.##', 0)", "T:"},
      {"FORMATFLOAT('0.00', -0.001)", "T:0,00"},  // a minus before nothing but zeros is dropped
      {"FORMATFLOAT('№ 000', 7)", "T:№ 007"},
      {"FORMATFLOAT('#,##0.0#', -1234.5)", "T:-1\u00A0234,5"},
      {"FORMATFLOAT('#,##0.00;(#,##0.00)', 1000000)", "T:1\u00A0000\u00A0000,00"},
      {"FORMATFLOAT('', 2.5)", "T:2,5"},
      {"FORMATDATETIME('dd.mm.yyyy hh:nn', DATE + TIME)", "T:05.03.2007 18:30"},
      {"FORMATDATETIME('d mmmm yy ''г.''', '5.3.2007')", "T:5 Март 07 г."},
      {"FORMATDATETIME('dd.mm.yyyy', 1e9)", "!Ошибка в выражении \"FORMATDATETIME('dd.mm.yyyy', 1e9)\": Неверная дата: 1000000000"},
      {"FORMATDATETIME('dd.mm.yyyy', 0)", "T:30.12.1899"},
      // errors name the expression and the fault
      {"(1 + 2", "!Ошибка в выражении \"(1 + 2\": Не хватает \")\""},
      {"[1 + 2", "!Ошибка в выражении \"[1 + 2\": Не хватает \"]\""},
      {"1 + 2)", "!Ошибка в выражении \"1 + 2)\": Лишний текст с позиции 6"},
      {"'abc", "!Ошибка в выражении \"'abc\": Не закрыт апостроф с позиции 1"},
      {"1 +", "!Ошибка в выражении \"1 +\": Неожиданный конец выражения"},
      {"1 $ 2", "!Ошибка в выражении \"1 $ 2\": Лишний текст с позиции 3"},
      {"nosuch + 1", "!Ошибка в выражении \"nosuch + 1\": Неизвестная переменная NOSUCH"},
      {"NOSUCH(1)", "!Ошибка в выражении \"NOSUCH(1)\": Неизвестная функция NOSUCH"},
      {"1 / 0", "!Ошибка в выражении \"1 / 0\": Деление на ноль"},
      {"5 mod 0", "!Ошибка в выражении \"5 mod 0\": Деление на ноль"},
      {"1 / empty", "N:"},
      {"'abc' + 1", "!Ошибка в выражении \"'abc' + 1\": Не удается преобразовать 'abc' в Float"},
      {"COPY(1, 2, 3, 4)", "!Ошибка в выражении \"COPY(1, 2, 3, 4)\": У функции COPY больше трех аргументов"},
      {"ds.NAME", "!Ошибка в выражении \"ds.NAME\": Ожидалось поле в кавычках после ds.NAME"},
      {"ds.\"NAME", "!Ошибка в выражении \"ds.\"NAME\": Не закрыта кавычка \" с позиции 4"},
      {"ds.\"NAME\"", "!Ошибка в выражении \"ds.\"NAME\"\": Неизвестный набор данных DS"},
      {"1 and", "!Ошибка в выражении \"1 and\": Неожиданный конец выражения"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST_F(Calc, HostileInputEndsInAnError) {
  // a megabyte of additions, of brackets and of quotes: an error, quickly, without a crash
  QString sum = "1";
  while (sum.size() < 1'000'000) sum += "+1";
  EXPECT_EQ(run(sum).rfind("!Ошибка в выражении \"1+1+1", 0), 0u);
  EXPECT_NE(run(sum).find("Выражение слишком сложное"), std::string::npos);
  EXPECT_LT(run(sum).size(), 600u);  // the message shows the beginning only
  EXPECT_NE(run(QString(1'000'000, u'(') + "1").find("Слишком глубокая вложенность"), std::string::npos);
  EXPECT_NE(run(QString(1'000'000, u'-') + "1").find("Слишком глубокая вложенность"), std::string::npos);
  EXPECT_NE(run("'" + QString(1'000'000, u'x')).find("Не закрыт апостроф"), std::string::npos);
  EXPECT_EQ(run("'" + QString(1'000'000, u'x') + "' = ''"), "B:False");
  // a long flat sum that is not too deep still works
  QString flat = "(1+1+1+1+1+1+1+1+1+1)";
  EXPECT_EQ(run(flat + "*" + flat), "I:100");

  ev.setVariable("a", "b + 1");
  ev.setVariable("b", "c + 1");
  ev.setVariable("c", "a + 1");
  ev.setVariable("self", "self");
  EXPECT_NE(run("a").find("ссылается сама на себя"), std::string::npos);
  EXPECT_NE(run("self").find("Переменная SELF ссылается сама на себя"), std::string::npos);
  // the evaluator stays usable after a failed evaluation
  ev.setVariable("c", "1");
  EXPECT_EQ(run("a"), "I:3");

  // a chain of 100 variables runs into the nesting limit, not the stack
  for (int i = 0; i < 100; ++i) ev.setVariable(QString("v%1").arg(i), QString("v%1 + 1").arg(i + 1));
  ev.setVariable("v100", "0");
  EXPECT_NE(run("v0").find("Слишком глубокая вложенность вычислений"), std::string::npos);
  EXPECT_EQ(run("v80"), "I:20");

  ev.setVariable("far", "1e9");
  EXPECT_EQ(show(Value::date(ev.calc("far").toFloat())), "D:");  // no text for such a date
  EXPECT_THROW(Value::date(1e9).toText(), Error);
  EXPECT_THROW(Value::date(-1e9).toVariant(), Error);
}

// A library registered for every evaluator, a function that takes its argument as written
// and evaluates another many times, and a handler for the names no library knows.
class TestLibrary : public expr::FunctionLibrary {
 public:
  std::vector<expr::FunctionInfo> functions() const override {
    return {{"ASWRITTEN", "Тест", "ASWRITTEN(<x>)", [](expr::Args& a) { return Value::text(a.text(0)); }},
            {"TIMES", "Тест", "TIMES(<n>, <x>)",
             [](expr::Args& a) {
               QString s;
               for (qint64 i = a.value(0).toInt(); i > 0; --i) s += a.value(1).toText();
               return Value::text(s);
             }},
            {"PARSE", "Тест", "PARSE(<Текст>)",
             [](expr::Args& a) { return a.evaluator().evaluate(a.value(0).toText()); }},
            {"IF", "Тест", "shadowed by the standard IF", [](expr::Args&) { return Value::text("wrong"); }}};
  }
};

TEST_F(Calc, LibrariesAndUserFunctions) {
  EXPECT_EQ(run("ASWRITTEN( 1 + 2 )").rfind("!", 0), 0u);
  auto lib = std::make_shared<TestLibrary>();
  expr::registerLibrary(lib);
  EXPECT_EQ(run("ASWRITTEN( 1 + 2 )"), "T:1 + 2");
  EXPECT_EQ(run("TIMES(3, 'ab')"), "T:ababab");
  EXPECT_EQ(run("IF(1=1, 'right', 'x')"), "T:right");
  EXPECT_EQ(run("PARSE('2 * ' + '21')"), "I:42");
  ev.setVariable("loop", "PARSE('loop')");
  EXPECT_NE(run("loop").find("ссылается сама на себя"), std::string::npos);
  EXPECT_NE(run("PARSE('PARSE(''1 +'')')").find("Неожиданный конец выражения"), std::string::npos);

  QStringList seen;
  ev.userFunction = [&](const QString& name, expr::Args& a, Value& result) {
    if (name != "SPL") return false;
    seen << a.text(1);
    result = Value::text(a.value(0).toText() + " " + a.text(1));
    return true;
  };
  EXPECT_EQ(run("spl(100 + 1, USD)"), "T:101 USD");
  EXPECT_EQ(run("SPL(1, 'USD')"), "T:1 'USD'");
  EXPECT_EQ(seen, QStringList({"USD", "'USD'"}));
  EXPECT_NE(run("SPS(1, 2)").find("Неизвестная функция SPS"), std::string::npos);

  expr::unregisterLibrary(lib.get());
  EXPECT_NE(run("TIMES(3, 'ab')").find("Неизвестная функция TIMES"), std::string::npos);
}

TEST(ExprDatasets, FieldsOfNamedDatasetsOverOurQueries) {
  testing_support::TestDatabase tdb;
  db::Query q(tdb.connection());
  q.setSql("select 1 as ID, cast('Нива' as varchar(20)) as NAME, cast(null as integer) as N from rdb$database "
           "union all select 2, 'Веста', 5 from rdb$database");
  q.open();
  db::Query other(tdb.connection());
  other.setSql("select cast('a@b.ru' as varchar(20)) as EMAIL from rdb$database");
  other.open();
  db::Query closed(tdb.connection());
  closed.setSql("select 1 as X from rdb$database");

  expr::QueryDataset selected(q), ca(other), shut(closed);
  expr::DatasetRegistry reg;
  reg.add("dmMain", "selected", &selected);
  reg.add("fmMail", "ca", &ca);
  reg.add("dmMain", "shut", &shut);
  expr::Evaluator ev(&reg, "dmMain");

  auto run = [&](const QString& t) {
    try {
      return show(ev.calc(t));
    } catch (const Error& e) {
      return "!" + e.message().toStdString();
    }
  };
  EXPECT_EQ(run("[selected.\"NAME\"]"), "T:Нива");
  EXPECT_EQ(run("SELECTED.\"id\" * 10"), "I:10");
  EXPECT_EQ(run("selected.\"N\""), "N:");
  EXPECT_EQ(run("fmMail.ca.\"EMAIL\""), "T:a@b.ru");
  EXPECT_EQ(run("dmMain.selected.\"NAME\""), "T:Нива");
  EXPECT_NE(run("ca.\"EMAIL\"").find("Неизвестный набор данных CA"), std::string::npos);
  EXPECT_NE(run("nosuch.ca.\"EMAIL\"").find("Неизвестный набор данных NOSUCH.CA"), std::string::npos);
  EXPECT_NE(run("selected.\"NOSUCH\"").find("Поле \"NOSUCH\" не найдено"), std::string::npos);
  EXPECT_NE(run("shut.\"X\"").find("Набор данных SHUT закрыт"), std::string::npos);
  EXPECT_EQ(ev.findDataset("fmMail.ca"), &ca);
  EXPECT_EQ(ev.findDataset("selected"), &selected);
  EXPECT_EQ(ev.findDataset("fmMail.nosuch"), nullptr);

  // next past the last record stays on it with eof; a bookmark brings a record back
  selected.next();
  const int mark = selected.bookmark();
  EXPECT_EQ(run("selected.\"NAME\""), "T:Веста");
  selected.next();
  EXPECT_TRUE(selected.eof());
  EXPECT_EQ(run("selected.\"NAME\""), "T:Веста");
  selected.first();
  EXPECT_FALSE(selected.eof());
  EXPECT_EQ(run("selected.\"NAME\""), "T:Нива");
  selected.gotoBookmark(mark);
  EXPECT_EQ(run("selected.\"ID\""), "I:2");

  // the dataset of the first field reference, as bands and aggregates find it
  const struct {
    const char* text;
    expr::Dataset* expected;
  } refs[] = {
      {"[selected.\"NAME\"]", &selected},
      {"DS_SUM(fmMail.ca.\"EMAIL\")", &ca},
      {"[dmMain.selected.\"ID\"]", &selected},
      {"IF(1=1, x.\"A\", selected.\"B\")", nullptr},  // the first reference decides
      {"[nosuch.\"X\"]", nullptr},
      {"[fmMail.nosuch.\"X\"]", nullptr},
      {"[selected.NAME]", nullptr},
      {"[selected.\"NAME]", nullptr},
      {"[.\"NAME\"]", nullptr},
  };
  for (const auto& r : refs) EXPECT_EQ(expr::findDatasetByRef(QString::fromUtf8(r.text), reg, "dmMain"), r.expected) << r.text;
  EXPECT_EQ(expr::findDatasetByRef("[ca.\"EMAIL\"]", reg, "fmMail"), &ca);

  reg.removeOwner("fmMail");
  EXPECT_NE(run("fmMail.ca.\"EMAIL\"").find("Неизвестный набор данных"), std::string::npos);
}

// Reopening reads the rows again unless the running unit of work read them and nothing was
// written since: several lists over the cars in one document read them once, while a dataset
// opened earlier, or one read before a write of the run, shows what the database holds now.
TEST(ExprDatasets, ReopenReadsAgainUnlessThisUnitOfWorkReadTheRowsWithNothingWrittenSince) {
  testing_support::TestDatabase tdb;
  db::Connection& c = tdb.connection();
  db::Connection other;
  other.open(tdb.params());
  c.execute("INSERT INTO SKLAD (ID, NAME) VALUES (1, 'Первый')");
  c.execute("INSERT INTO COUNTERS (NAME, COUNTER) VALUES ('n', 1)");
  db::Query q(c);
  q.setSql("SELECT NAME FROM SKLAD ORDER BY ID");
  expr::QueryDataset ds(q);
  const auto names = [&] {
    QStringList n;
    for (ds.first(); !ds.eof(); ds.next()) n << ds.field("NAME").toText();
    return n.join(u',');
  };
  q.open();
  other.execute("INSERT INTO SKLAD (ID, NAME) VALUES (2, 'Второй')");
  {
    db::ReadScope run(c);
    ds.reopen();  // opened before the run
    EXPECT_EQ(names(), "Первый,Второй");
    other.execute("INSERT INTO SKLAD (ID, NAME) VALUES (3, 'Третий')");
    {
      db::ReadScope nested(c);
      ds.reopen();  // read by this run: not again
    }
    ds.reopen();
    EXPECT_EQ(names(), "Первый,Второй");
    c.execute("UPDATE WORKERS SET POST = POST WHERE ID = 1");  // the run writes
    ds.reopen();
    EXPECT_EQ(names(), "Первый,Второй,Третий");
    other.execute("INSERT INTO SKLAD (ID, NAME) VALUES (4, 'Четвёртый')");
    EXPECT_EQ(c.scalar("SELECT COUNTER FROM GEN_COUNTER('n')").toInt(), 2);  // a select that writes
    ds.reopen();
    EXPECT_EQ(names(), "Первый,Второй,Третий,Четвёртый");
  }
  other.execute("DELETE FROM SKLAD WHERE ID > 1");
  {
    db::ReadScope next(c);
    ds.reopen();  // read by an earlier run
    EXPECT_EQ(names(), "Первый");
  }
  ds.reopen();  // outside any run
  EXPECT_EQ(names(), "Первый");
}

// ---- CRC-32 and the URL codec

TEST(Crc32, KnownValuesAndBlocks) {
  EXPECT_EQ(expr::CRC32Hex(expr::CRC32("")), "00000000");
  EXPECT_EQ(expr::CRC32Hex(expr::CRC32("abc")), "352441C2");
  EXPECT_EQ(expr::CRC32Hex(expr::CRC32("123456789")), "CBF43926");
  EXPECT_EQ(expr::CRC32Hex(0x0000ABCDu), "0000ABCD");

  QByteArray data(5000, '\0');
  for (auto& c : data) c = char(QRandomGenerator::global()->bounded(256));
  for (const int size : {0, 1, 1023, 1024, 1025, 2048, 5000}) {
    QByteArray part = data.left(size);
    QBuffer buf(&part);
    buf.open(QIODevice::ReadOnly);
    EXPECT_EQ(expr::CRC32Stream(buf, -1, 1024), expr::CRC32(part)) << size;
  }
  // a count from the current position; a count beyond the end is a read error
  QBuffer buf(&data);
  buf.open(QIODevice::ReadOnly);
  buf.seek(10);
  EXPECT_EQ(expr::CRC32Stream(buf, 100, 7), expr::CRC32(data.mid(10, 100)));
  buf.seek(4990);
  EXPECT_THROW(expr::CRC32Stream(buf, 20, 1024), std::runtime_error);
}

TEST(UrlCodec, EveryByte) {
  QByteArray all;
  for (int b = 0; b < 256; ++b) all += char(b);
  const QByteArray enc = expr::UrlEncodeBytes(all);
  QByteArray expected;
  const QByteArray kept = "!$'()*-.@_";
  for (int b = 0; b < 256; ++b) {
    const bool alnum = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
    if (alnum || kept.contains(char(b))) expected += char(b);
    else if (b == ' ') expected += '+';
    else expected += "%" + QByteArray::number(b, 16).rightJustified(2, '0');
  }
  EXPECT_EQ(enc, expected);
  EXPECT_EQ(expr::UrlDecodeBytes(enc), all);

  EXPECT_EQ(expr::UrlEncode("[T|ds.\"Цена\" 50%]"), "%5bT%7cds.%22%d6%e5%ed%e0%22+50%25%5d");
  EXPECT_EQ(expr::UrlDecode("%5bT%7Cds.%22%D6%e5%ed%e0%22+50%25%5d"), "[T|ds.\"Цена\" 50%]");
  EXPECT_EQ(expr::UrlDecode("100%%+%zz%4"), "100% %zz%4");
  EXPECT_THROW(expr::UrlEncode("日本"), cp1251::UnmappableError);
}

}  // namespace
