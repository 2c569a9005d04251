#include <gtest/gtest.h>

#include "core/helpers/ub_classes.h"
#include "documents/kv_report_funcs.h"
#include "documents/kv_words.h"
#include "platform/db/db.h"
#include "platform/expr/datasets.h"
#include "platform/expr/evaluator.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/qt_print.h"

namespace {

const QString kNb(QChar(0x00A0));

struct Case {
  const char* expression;
  QString want;  // "<Null>" for Null
};

QString shown(const expr::Value& v) { return v.isNull() ? QStringLiteral("<Null>") : expr::textOf(v); }

// Evaluates every case and compares; a failing evaluation is reported with its message.
void expectValues(expr::Evaluator& ev, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(shown(ev.evaluate(QString::fromUtf8(c.expression))), c.want) << c.expression;
    } catch (const expr::Error& e) {
      ADD_FAILURE() << c.expression << ": " << e.message().toStdString();
    }
  }
}

void expectErrors(expr::Evaluator& ev, const std::vector<std::pair<const char*, const char*>>& cases) {
  for (const auto& [expression, fragment] : cases) {
    try {
      const expr::Value v = ev.evaluate(QString::fromUtf8(expression));
      ADD_FAILURE() << expression << " gave " << shown(v).toStdString();
    } catch (const expr::Error& e) {
      EXPECT_TRUE(e.message().contains(QString::fromUtf8(fragment))) << expression << ": " << e.message().toStdString();
    }
  }
}

class ReportFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterUBAddFunc();
    ev_.setVariable(QStringLiteral("NOTHING"), {});  // a Null value
  }
  void TearDown() override { UnregisterUBAddFunc(); }
  expr::Evaluator ev_;
};

}  // namespace

TEST_F(ReportFunctions, WordsDatesAndConversions) {
  expectValues(ev_, {
      {"SUMMPROP(1234.56)", QStringLiteral("Одна тысяча двести тридцать четыре руб. 56 коп.")},
      {"SUMMPROP(0.5)", QStringLiteral("Ноль руб. 50 коп.")},
      {"SUMMPROP(2000)", QStringLiteral("Две тысячи  руб. 00 коп.")},
      {"SUMMPROP(0.125)", QStringLiteral("Ноль руб. 12 коп.")},
      {"SUMMPROP(999999999999.99)",
       QStringLiteral("Девятьсот девяносто девять миллиардов девятьсот девяносто девять миллионов девятьсот "
                      "девяносто девять тысяч девятьсот девяносто девять руб. 99 коп.")},
      {"SUMMPROPCURR(21.01, 'доллар', 'цент')", QStringLiteral("Двадцать один доллар 01 цент")},
      {"SUMMPROPUKR(2000, 'гривень', 'копiйок')", QStringLiteral("Двi тисячi  гривень 00 копiйок")},
      {"INTPROP(11000)", QStringLiteral("одиннадцать тысяч ")},
      {"INTPROP(21000)", QStringLiteral("двадцать одна тысяча ")},
      {"INTPROP(20000)", QStringLiteral("двадцать  тысяч ")},
      {"INTPROP(2000000000)", QStringLiteral("два миллиарда ")},
      {"INTPROP(-5)", QString()},
      {"INTPROP('пять')", QString()},
      {"INTPROP(0)", QStringLiteral("ноль")},
      {"INTPROPUKR(2000)", QStringLiteral("двi тисячi ")},
      {"INTPROPUKR(3000)", QStringLiteral("три тисячи ")},
      {"INTPROPUKR(5000000)", QStringLiteral("п'ять мiльйонiв ")},
      {"INTPROPUKR(21000)", QStringLiteral("двадцять одна тисяча ")},
      {"INTPROPUKR(1000001111)", QStringLiteral("один мiльярд одна тисяча сто одинадцять")},
      {"INTPROPUKR(0)", QStringLiteral("нуль")},
      {"LDATE('05.03.2007')", QStringLiteral("05 марта 2007 г.")},
      {"LDATE(39146)", QStringLiteral("05 марта 2007 г.")},
      {"LDATE(0)", QStringLiteral("«____» ______________ 20___ г.")},
      {"LDATEUKR('05.03.2007')", QStringLiteral("05 березня 2007 р.")},
      {"LDATEUKR(0)", QStringLiteral("«____» ______________ 20___ р.")},
      {"MONTHGC('05.03.2007')", QStringLiteral("марта")},
      {"MONTHGCUKR('31.12.2007')", QStringLiteral("грудня")},
      {"WEEKOF('01.01.2010')", QStringLiteral("53")},
      {"WEEKOF('04.01.2010')", QStringLiteral("1")},
      {"PERIODNAME(1, 3)", QStringLiteral("сутки")},
      {"PERIODNAME(2, 3)", QStringLiteral("суток")},
      {"PERIODNAME(11, 0)", QStringLiteral("лет")},
      {"PERIODNAME(21, 0)", QStringLiteral("год")},
      {"PERIODNAME(22, 5)", QStringLiteral("минуты")},
      {"PERIODNAME(112, 1)", QStringLiteral("месяцев")},
      {"PERIODNAME(5, 7)", QString()},
      {"PERIODNAME(-20, 0)", QStringLiteral("лет")},
      {"PERIODNAME(-1, 0)", QString()},
      {"PERIODPROPSHORT(1.5)", QStringLiteral("1 сут. 12 ч. 00 мин.")},
      {"PERIODPROPSHORTNB(1.5)", "1" + kNb + "сут. 12" + kNb + "ч. 00" + kNb + "мин."},
      {"PERIODPROPLONG(1.5)", QStringLiteral("один сутки двенадцать часов ноль минут")},
      {"PERIODPROPLONGNB(2.5)", "два" + kNb + "суток двенадцать" + kNb + "часов ноль" + kNb + "минут"},
      {"LDATETIME('05.03.2007 14:30')", QStringLiteral("05 марта 2007 г. 14 ч. 30 мин.")},
      {"LDATETIMENB('05.03.2007 14:30')",
       "05" + kNb + "марта" + kNb + "2007" + kNb + "г. 14" + kNb + "ч. 30" + kNb + "мин."},
      {"NB('Ростов-на-Дону 1')", QStringLiteral("Ростов\x1eна\x1e") + "Дону" + kNb + "1"},
      {"CHR(224)", QStringLiteral("а")},
      {"CHR(321)", QStringLiteral("A")},
      {"VARTOSTR(NOTHING)", QString()},
      {"VARTOSTR(1.5)", QStringLiteral("1,5")},
      {"VARTOINT(NOTHING)", QStringLiteral("0")},
      {"VARTOINT('два')", QStringLiteral("0")},
      {"VARTOINT(2.5)", QStringLiteral("2")},
      {"VARTOFLOAT('1,5')", QStringLiteral("1,5")},
      {"VARTOFLOAT('полтора')", QStringLiteral("0")},
      {"PARSE('1 + 2')", QStringLiteral("3")},
      {"PARSE('SUMMPROP(1)')", QStringLiteral("Один руб. 00 коп.")},
      {"GETFIELDFROMXML('<row><Price>1 500</Price><b>2</b></row>', 'price')", QStringLiteral("1 500")},
      {"GETFIELDFROMXML('<?xml version=\"1.0\" encoding=\"windows-1251\"?><r><имя>Пётр</имя></r>', 'ИМЯ')",
       QStringLiteral("Пётр")},
      {"GETFIELDFROMXML('<row><b>2</b></row>', 'price')", QString()},
  });
}

TEST_F(ReportFunctions, Failures) {
  expectErrors(ev_, {
      {"SUMMPROP(-1)", "Отрицательную сумму нельзя записать прописью"},
      {"SUMMPROP(1000000000000)", "слишком велика для записи прописью"},
      {"SUMMPROPUKR(1000000000000000, 'a', 'b')", "слишком велика для записи прописью"},
      {"INTPROP(1000000000000)", "слишком велико для записи прописью"},
      {"SUMMPROP(NOTHING)", ""},
      {"LDATE(NOTHING)", ""},
      {"MONTHGC('дата')", ""},
      {"SELECT_BDE()", "Устаревшая функция SELECT_BDE, замените на SEL"},
      {"GETFIELDFROMXML('<row>', 'a')", "Текст не является документом XML"},
      {"GETFIELDFROMXML('<!DOCTYPE r [<!ENTITY e \"x\">]><r><a>&e;</a></r>', 'a')", "DOCTYPE"},
      {"GETFIELDFROMXML('<r><a/></r>', 'a')", "не имеет значения"},
      {"SPL(1, 'USD')", "Неизвестная функция SPL"},  // the data module's, not the library's
  });
}

TEST(ReportFunctionList, OrderCategoriesAndDescriptions) {
  const auto fs = TUBAddFunc().functions();
  QStringList names;
  for (const auto& f : fs) names << f.name;
  EXPECT_EQ(names.join(u' '),
            "MONTHGC SUMMPROP CHR LDATE SUMMPROPCURR SUMMPROPUKR MONTHGCUKR LDATEUKR GEN_COUNTER INTPROP "
            "INTPROPUKR NB PARSE DS_SUM DS_AVG DS_COUNT DS_MIN DS_MAX DOCFIELDBYNAME VARTOSTR VARTOINT VARTOFLOAT "
            "SEL GETFIELDFROMXML PERIODNAME PERIODPROPSHORT PERIODPROPLONG LDATETIME PERIODPROPSHORTNB "
            "PERIODPROPLONGNB LDATETIMENB WEEKOF SELECT_BDE");
  EXPECT_EQ(fs[0].category, "Преобразование");
  EXPECT_EQ(fs[0].description, "MONTHGC(<Дата>)/Возвращает месяц прописью в РП.");
  EXPECT_EQ(fs[12].category, "Интерпретатор");
  EXPECT_EQ(fs[13].category, "Агрегатные");
  EXPECT_EQ(fs[24].category, "Базы данных");
  EXPECT_EQ(fs[31].category, "Дата и время");
  EXPECT_EQ(fs[32].description, "SELECT_BDE()/устаревшая функция, замените на SEL");
}

// Word's non-breaking hyphen is a control character XML cannot hold; a record keeps the hyphen.
TEST(ReportFunctionText, NonBreakingTextSurvivesXmlRecord) {
  TubXMLRecord r;
  r.SetValue(QStringLiteral("city"), MakeNonBreaking(QStringLiteral("Ростов-на-Дону")));
  TubXMLRecord back;
  ASSERT_TRUE(back.LoadXML(r.GetXML().join(u'\n')));
  EXPECT_EQ(back.GetValue(QStringLiteral("city")), QStringLiteral("Ростов-на-Дону").replace(u' ', kNb));
}

// ---- against a real database through the data module

class ReportFunctionsDb : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    RegisterUBAddFunc();
    ev_.setDatasets(&datasets_);
    ev_.setOwner(QStringLiteral("dmMain"));
    ev_.userFunction = frReportUserFunction;
  }
  void TearDown() override {
    UnregisterUBAddFunc();
    DataModuleTest::TearDown();
  }
  void run(const QString& sql, const std::vector<std::pair<QString, QVariant>>& params = {}) {
    db::Query q(dm_->dbMain);
    q.setSql(sql);
    for (const auto& [n, v] : params) q.setParam(n, v);
    q.execute();
  }
  expr::DatasetRegistry datasets_;
  expr::Evaluator ev_;
};

TEST_F(ReportFunctionsDb, Aggregates) {
  const QString sql = QStringLiteral(
      "select id, case when id = 840 then null else id end as v, abbr from dir_curr where id in (810, 840, 978) %1 "
      "order by id");
  db::Query cur(dm_->dbMain), other(dm_->dbMain), empty(dm_->dbMain), closed(dm_->dbMain);
  cur.setSql(sql.arg(QString()));
  other.setSql(sql.arg(QString()));
  empty.setSql(sql.arg(QStringLiteral("and 1 = 0")));
  closed.setSql(sql.arg(QString()));
  cur.open();
  other.open();
  empty.open();
  expr::QueryDataset dsCur(cur), dsOther(other), dsEmpty(empty), dsClosed(closed);
  datasets_.add(QStringLiteral("dmMain"), QStringLiteral("cur"), &dsCur);
  datasets_.add(QStringLiteral("dmMain"), QStringLiteral("empty"), &dsEmpty);
  datasets_.add(QStringLiteral("dmMain"), QStringLiteral("closed"), &dsClosed);
  datasets_.add(QStringLiteral("fmOther"), QStringLiteral("cur"), &dsOther);
  cur.setRecNo(2);
  other.setRecNo(3);

  expectValues(ev_, {
      {"DS_SUM(cur.\"ID\")", QStringLiteral("2628")},
      {"DS_SUM(cur.\"ID\" * 2) + 1", QStringLiteral("5257")},
      {"DS_SUM(cur.\"V\")", QStringLiteral("0")},  // one Null ends the sum
      {"DS_AVG(cur.\"ID\")", QStringLiteral("876")},
      {"DS_AVG(cur.\"V\")", QStringLiteral("0")},
      {"DS_COUNT(cur.\"V\")", QStringLiteral("3")},
      {"DS_MIN(cur.\"V\")", QStringLiteral("810")},  // Null never wins
      {"DS_MAX(cur.\"V\")", QStringLiteral("978")},
      {"DS_MIN(cur.\"ABBR\")", QStringLiteral("EUR")},
      {"DS_MAX(cur.\"ABBR\")", QStringLiteral("USD")},
      {"DS_MAX(cur.\"ABBR\" * 2)", QStringLiteral("<Null>")},  // a failing evaluation
      {"DS_SUM(fmOther.cur.\"ID\")", QStringLiteral("2628")},
      {"DS_SUM(nowhere.cur.\"ID\")", QStringLiteral("0")},
      {"DS_COUNT(empty.\"ID\")", QStringLiteral("0")},
      {"DS_SUM(empty.\"ID\")", QStringLiteral("0")},
      {"DS_AVG(empty.\"ID\")", QStringLiteral("0")},
      {"DS_MAX(empty.\"ID\")", QStringLiteral("<Null>")},
      {"DS_COUNT(closed.\"ID\")", QStringLiteral("0")},
      {"DS_SUM(closed.\"ID\")", QStringLiteral("0")},
      {"DS_MIN(closed.\"ID\")", QStringLiteral("<Null>")},
      {"DS_COUNT(nosuch.\"ID\")", QStringLiteral("0")},
      {"DS_MAX(nosuch.\"ID\")", QStringLiteral("<Null>")},
  });
  EXPECT_EQ(cur.recNo(), 2);
  EXPECT_EQ(other.recNo(), 3);
  EXPECT_FALSE(closed.isOpen());
}

TEST_F(ReportFunctionsDb, CurrencyUserFunctions) {
  const QString hundredDollars = QStringLiteral("Сто  долларов 00 центов");
  expectValues(ev_, {
      {"SPL(100, 'USD')", hundredDollars},
      {"SPL(100, USD)", hundredDollars},
      {"SPL(100, usd)", hundredDollars},
      {"SPL(100, 840)", hundredDollars},
      {"SPL(1, '')", QStringLiteral("Один рубль 00 копеек")},  // the national currency
      {"SPS(1234.56, 'USD')", QStringLiteral("Одна тысяча двести тридцать четыре долл. 56 ц.")},
      {"TEXTPRICE(1234.5, 840)", "$1" + kNb + "234,50"},
      {"TEXTPRICE('10', 810)", QStringLiteral("10,00 р.")},
  });
  expectErrors(ev_, {
      {"SPL(100, 'XXX')", "Неверный код валюты: XXX"},
      {"SPS(100, 'X''Y')", "Неверный код валюты: X''Y"},
  });
}

TEST_F(ReportFunctionsDb, SelRunsOnlySelects) {
  run(QStringLiteral("insert into counters (name, counter) values ('sel', 1)"));
  expectValues(ev_, {
      {"SEL('select abbr from dir_curr where id = 840')", QStringLiteral("USD")},
      {"SEL('select abbr from dir_curr where id = -1')", QStringLiteral("<Null>")},
      {"SEL('select counter from gen_counter(''sel'')')", QStringLiteral("2")},  // a selectable procedure
  });
  expectErrors(ev_, {
      {"SEL('delete from counters')", "Функция SEL выполняет только запросы SELECT"},
      {"SEL('update counters set counter = 100')", "только запросы SELECT"},
      {"SEL('insert into counters (name, counter) values (''x'', 1)')", "только запросы SELECT"},
      {"SEL('execute procedure gen_counter(''sel'')')", "только запросы SELECT"},
      {"SEL('drop table counters')", "только запросы SELECT"},
  });
  EXPECT_EQ(dm_->dbMain.scalar(QStringLiteral("select count(*) from counters where name = 'sel'")).toInt(), 1);
  EXPECT_EQ(dm_->dbMain.scalar(QStringLiteral("select counter from counters where name = 'sel'")).toInt(), 2);
}

TEST_F(ReportFunctionsDb, GenCounterTakesTheNameAsItIs) {
  run(QStringLiteral("insert into counters (name, counter) values ('a''b', 5)"));
  run(QStringLiteral("insert into counters (name, counter) values ('c', 10)"));
  expectValues(ev_, {
      {"GEN_COUNTER('a''b')", QStringLiteral("6")},
      {"GEN_COUNTER('a''b')", QStringLiteral("7")},
      {"GEN_COUNTER('c'') or (''1''=''1')", QStringLiteral("<Null>")},
      {"GEN_COUNTER('нет такого')", QStringLiteral("<Null>")},
  });
  EXPECT_EQ(dm_->dbMain.scalar(QStringLiteral("select counter from counters where name = 'c'")).toInt(), 10);
}

TEST_F(ReportFunctionsDb, DocFieldByName) {
  run(QStringLiteral("insert into docs_info (id, name, show_in_store, show_in_journal, show_in_orders, show_in_reserve) "
                     "values (5001, 'Договор д''Артаньяна', 1, 1, 1, 1)"));
  run(QStringLiteral("insert into doc_fields (id, doc_id, field_name, var_name) values (5002, 5001, 'Цена', 'price')"));
  run(QStringLiteral("insert into docs (car_id, doc_id, xml_data) values (77, 5001, :xml)"),
      {{QStringLiteral("XML"), QByteArray("<data><price>1500</price></data>")}});
  expectValues(ev_, {
      {"DOCFIELDBYNAME('Договор д''Артаньяна', 'Цена', 77)", QStringLiteral("1500")},
      {"DOCFIELDBYNAME('Договор д''Артаньяна', 'Цена', '77')", QStringLiteral("1500")},
      {"DOCFIELDBYNAME('Договор д''Артаньяна', 'Цена', 78)", QStringLiteral("<Null>")},
  });
  expectErrors(ev_, {
      {"DOCFIELDBYNAME('Нет такого', 'Цена', 77)", "Документ «Нет такого» не найден"},
      {"DOCFIELDBYNAME('Договор д''Артаньяна', 'Вес', 77)", "Переменная «Вес»"},
      {"DOCFIELDBYNAME('Договор д''Артаньяна', 'Цена', '77) or (1=1')", ""},
  });
}
