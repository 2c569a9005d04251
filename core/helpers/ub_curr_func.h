#pragma once
// Amounts in Russian words for contracts and invoices: "Одна тысяча двести тридцать четыре
// рубля 56 копеек". The names of the units and the grammatical gender of the main unit come
// from the currency's row of DIR_CURR.
//
// The texts keep the blanks the earlier program produced: hundreds and tens words carry a
// trailing blank, so 1000 roubles read "Одна тысяча  рублей 00 копеек" (two blanks), and
// documents filled by both programs look alike.

#include <QString>
#include <QtGlobal>

namespace db {
class Connection;
}

enum class WordGender { Masculine, Feminine, Neuter };

// GEN1 of DIR_CURR: 0 masculine, 1 feminine, anything else neuter.
WordGender WordGenderFromCode(int gen1);

struct CurrencyWordForms {
  QString one1, two1, five1;  // main unit after 1, after 2 to 4, otherwise (рубль, рубля, рублей)
  QString one2, two2, five2;  // fractional unit in the same forms (копейка, копейки, копеек)
  QString short1, short2;     // abbreviations (руб., коп.), one form for every number
  int gen1 = 0;
};

// A currency that does not exist gives empty words and gender 0, so the number is still
// written; database errors propagate.
CurrencyWordForms ReadCurrencyWordForms(db::Connection& connection, int currencyID);

// The largest whole part that has words: the groups go up to trillions.
constexpr qint64 kMaxWordsNumber = 999'999'999'999'999LL;

// Words of a three-digit group (digits 0..9); words of the hundreds and tens carry a trailing
// blank, the last word none.
QString TriadToWords(int hundreds, int tens, int units, WordGender gender);

// The integer in lower-case words. Thousands are feminine and millions and above masculine
// whatever the gender; the gender agrees the last group only. Throws std::out_of_range
// beyond kMaxWordsNumber.
QString NumberToWords(qint64 n, WordGender gender);

// The amount is rounded to kopecks with halves to the even neighbour (0.125 -> 12 kopecks);
// the kopecks are always written in two digits. Throws std::out_of_range for an amount whose
// whole part exceeds kMaxWordsNumber or which is not a number.
QString MoneyToWords(const CurrencyWordForms& forms, bool longForm, long double amount);
QString MoneyToWords(db::Connection& connection, int currencyID, bool longForm, long double amount);
