#pragma once
// The period frame placed on other windows: a range, one day, a month of a year or a year. It
// answers with the first and last date and with a condition that follows a date column of the
// owner's own query, and a caption for the owner's title.

#include <QDate>
#include <QFrame>
#include <QLineEdit>
#include <QString>
#include <QVariant>

class QComboBox;
class QSpinBox;

// A date editor that may be empty: "dd.mm.yyyy" or nothing.
class TPeriodDateEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TPeriodDateEdit(QWidget* parent = nullptr);
  // Null when empty or not a date.
  QVariant Date() const;
  void SetDate(const QVariant& date);  // Null empties it
  // Empty, or a date the calendar has.
  bool IsAcceptable() const;

 signals:
  // The user left the editor for another control of the program, or pressed Enter, and its
  // text is no date.
  void leftWithWrongDate();

 protected:
  void focusOutEvent(QFocusEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
};

// The editor's text is empty or a date; otherwise an error box names the field and the text,
// the editor gets the focus with its text selected, and the answer is false.
bool CheckDateEditor(QLineEdit* input, const QString& field);

class TfrdxPeriod : public QFrame {
  Q_OBJECT
 public:
  enum PeriodType { ptRange = 0, ptDay = 1, ptMonth = 2, ptYear = 3 };

  explicit TfrdxPeriod(QWidget* parent = nullptr);

  // The first and the last day of the period, as dates at midnight; Null when its inputs are empty.
  QVariant GetDate1();
  QVariant GetDate2();
  // Condition (with a leading space, to follow a column name) and caption.
  void GetConditionAndCaption(QString& caption, QString& condition);
  QString GetCondition();

  // Setting the inputs as the owner opens the window.
  void SetPeriodType(PeriodType type);
  PeriodType periodType() const;
  void SetDate1(const QVariant& date);
  void SetDate2(const QVariant& date);
  void SetMonth(int month);  // 1..12; 0 no month chosen
  void SetYear(int year);    // 0 empties the year
  int Month() const;         // 1..12; 0 when none is chosen
  // Sets every input from one day: both dates, its month and its year.
  void SetAllFromDate(const QDate& day, PeriodType type);

  // How the frame is called in its messages ("Период" until the owner names it).
  void SetCaption(const QString& caption) { caption_ = caption; }
  // The dates the period type shows hold a date or nothing. Otherwise the first wrong one is
  // refused in an error box and gets the focus, and the answer is false. The frame refuses a
  // wrong date by itself too, as soon as the user leaves its editor.
  bool CheckInputs();
  // The same without a word: an owner that follows the period as it is typed waits for it.
  bool InputsAcceptable() const;

  QComboBox* cbPeriodType;
  TPeriodDateEdit* deDate1;
  TPeriodDateEdit* deDate2;
  QComboBox* cbMonth;
  QSpinBox* seYear;

 private:
  void updateVisibility();
  // The field's name in a message: the caption and which date it is.
  QString fieldName(const TPeriodDateEdit* editor) const;
  QString caption_ = QStringLiteral("Период");
  // A month without a choice answers as the year.
  void fallBackToYear();
  QVariant yearValue() const;
  QVariant monthFirst() const;
  QVariant monthLast() const;
};
