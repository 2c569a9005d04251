// Text reports: which bracketed texts are markers, what they become, and that any failure
// empties the result.

#include <gtest/gtest.h>

#include <QStringList>

#include "documents/kv_parse_text.h"

namespace {

// Answers every marker with its inner text in angle brackets, except the markers it is told
// to fail or to leave without a value.
struct RecordingCalc {
  QStringList asked;
  QString nullFor, failFor;
  expr::Value operator()(const QString& marker) {
    asked << marker;
    if (marker == nullFor) return {};
    if (marker == failFor) throw expr::Error(QStringLiteral("Ошибка в выражении \"%1\"").arg(marker));
    return expr::Value::text(u'<' + marker.mid(1, marker.size() - 2) + u'>');
  }
};

TEST(ParseText, MarkersTable) {
  struct Case {
    QString text, result;
    QStringList asked;
  } cases[] = {
      {QStringLiteral("нет выражений"), QStringLiteral("нет выражений"), {}},
      {{}, {}, {}},
      {QStringLiteral("a [period_caption] b"), QStringLiteral("a <period_caption> b"), {QStringLiteral("[period_caption]")}},
      {QStringLiteral("[x] stays"), QStringLiteral("[x] stays"), {}},
      {QStringLiteral("[xy]"), QStringLiteral("<xy>"), {QStringLiteral("[xy]")}},
      {QStringLiteral("[[ab]]"), QStringLiteral("[<ab>]"), {QStringLiteral("[ab]")}},
      {QStringLiteral("[ab][cd]"), QStringLiteral("<ab><cd>"), {QStringLiteral("[ab]"), QStringLiteral("[cd]")}},
      {QStringLiteral("[a][b]"), QStringLiteral("<a][b>"), {QStringLiteral("[a][b]")}},
      {QStringLiteral("[x] and [yz]"), QStringLiteral("<x] and [yz>"), {QStringLiteral("[x] and [yz]")}},
      {QStringLiteral("[ab]]c]"), QStringLiteral("<ab>]c]"), {QStringLiteral("[ab]")}},
      {QStringLiteral("[]"), QStringLiteral("[]"), {}},
      {QStringLiteral("[a\nb] end"), QStringLiteral("<a\nb> end"), {QStringLiteral("[a\nb]")}},
      {QStringLiteral("open [ab"), QStringLiteral("open [ab"), {}},
  };
  for (const Case& c : cases) {
    RecordingCalc calc;
    QString error = QStringLiteral("stale");
    EXPECT_EQ(ParseText(c.text, std::ref(calc), &error), c.result) << c.text.toStdString();
    EXPECT_EQ(calc.asked, c.asked) << c.text.toStdString();
    EXPECT_TRUE(error.isEmpty());
  }
}

TEST(ParseText, AnyFailureEmptiesTheWholeResult) {
  for (bool asNull : {true, false}) {
    RecordingCalc calc;
    (asNull ? calc.nullFor : calc.failFor) = QStringLiteral("[bad]");
    QString error;
    EXPECT_EQ(ParseText(QStringLiteral("a [ok] b [bad] c [never]"), std::ref(calc), &error), QString());
    EXPECT_EQ(calc.asked, QStringList({QStringLiteral("[ok]"), QStringLiteral("[bad]")}));
    EXPECT_TRUE(error.contains(QStringLiteral("[bad]"))) << error.toStdString();
  }
  // Without the data module's generator there is nothing to evaluate with.
  EXPECT_EQ(ParseText(QStringLiteral("[ab]")), QString());
  EXPECT_EQ(ParseText(QStringLiteral("plain")), QStringLiteral("plain"));
}

TEST(ParseText, LongTextsStayLinear) {
  // A megabyte of openings without a closing bracket, then a megabyte of markers.
  RecordingCalc calc;
  const QString open = QStringLiteral("[a").repeated(1 << 19);
  EXPECT_EQ(ParseText(open, std::ref(calc)), open);
  EXPECT_TRUE(calc.asked.isEmpty());
  const QString many = QStringLiteral("[ab] ").repeated(200000);
  EXPECT_EQ(ParseText(many, std::ref(calc)).size(), QStringLiteral("<ab> ").size() * 200000);
  EXPECT_EQ(calc.asked.size(), 200000);
}

}  // namespace
