/*
 * Turns text into a row of modules, one bool per unit of width, true for a bar. barcodeModules()
 * picks the encoding by type: Code 128 text becomes symbol values looked up in a width table,
 * while EAN-13 text first passes ean13Text(), which checks or supplies the last digit, and is then
 * built from seven-module patterns. Text that cannot be encoded throws Error.
 */
#include "platform/report/barcode.h"

#include "platform/report/report.h"

namespace report {

namespace {

// Bar and space widths of the 107 Code 128 symbols (103..105 the starts, 106 the stop).
const char* const kCode128[] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};
constexpr int kStartB = 104, kStartC = 105, kStop = 106;

// Each character is the width of one element, bar first: "212222" gives 11 modules. Six-element
// symbols end on a space, so the next can begin with a bar; the stop's seventh element closes the
// code with a bar.
void addWidths(std::vector<bool>& out, const char* widths) {
  bool bar = true;
  for (const char* w = widths; *w; ++w) {
    out.insert(out.end(), *w - '0', bar);
    bar = !bar;
  }
}

bool allDigits(const QString& s) {
  for (QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return !s.isEmpty();
}

std::vector<bool> code128(const QString& text) {
  std::vector<int> values;
  // Start C packs two digits into one symbol, hence the even length. Empty text fails allDigits()
  // and takes the other branch.
  if (allDigits(text) && text.size() % 2 == 0) {
    values.push_back(kStartC);
    for (qsizetype i = 0; i < text.size(); i += 2) values.push_back(text.mid(i, 2).toInt());
  } else {
    values.push_back(kStartB);
    for (QChar c : text) {
      if (c.unicode() < 32 || c.unicode() > 126)
        throw Error(QStringLiteral("Штрихкод Code 128 не может содержать символ \"%1\"").arg(c));
      values.push_back(c.unicode() - 32);
    }
  }
  if (text.isEmpty()) throw Error(QStringLiteral("Пустой штрихкод"));
  // The start value has weight 1, as does the first value after it: "1234" gives 105 + 1*12 + 2*34
  // = 185, and 185 % 103 = 82 is the check symbol.
  int sum = values[0];
  for (size_t i = 1; i < values.size(); ++i) sum += static_cast<int>(i) * values[i];
  values.push_back(sum % 103);
  values.push_back(kStop);
  std::vector<bool> out;
  for (int v : values) addWidths(out, kCode128[v]);
  return out;
}

// Reads only the first twelve digits, so 13-digit text may be passed too. "123456789012" sums to
// 26 + 3*22 = 92, which gives 8; the outer % 10 turns a 10 into 0.
int eanCheck(const QString& twelve) {
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (twelve[i].unicode() - '0') * (i % 2 ? 3 : 1);
  return (10 - sum % 10) % 10;
}

const char* const kEanL[] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                             "0110001", "0101111", "0111011", "0110111", "0001011"};
const char* const kEanParity[] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                  "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

}  // namespace

QString ean13Text(const QString& text) {
  if (!allDigits(text) || (text.size() != 12 && text.size() != 13))
    throw Error(QStringLiteral("Штрихкод EAN-13 \"%1\" должен состоять из 12 или 13 цифр").arg(text));
  const int check = eanCheck(text);
  if (text.size() == 13 && text[12].unicode() - '0' != check)
    throw Error(QStringLiteral("Неверная контрольная цифра штрихкода EAN-13 \"%1\"").arg(text));
  return text.left(12) + QString::number(check);
}

std::vector<bool> barcodeModules(const QString& type, const QString& text) {
  if (type == u"code128") return code128(text);
  if (type != u"ean13") throw Error(QStringLiteral("Неизвестный тип штрихкода \"%1\"").arg(type));
  const QString digits = ean13Text(text);
  std::vector<bool> out;
  auto bits = [&](const QString& b) {
    for (QChar c : b) out.push_back(c == u'1');
  };
  bits(QStringLiteral("101"));
  // The first digit gets no modules of its own: it shows in which of the next six digits use L or
  // G, so 4 selects "LGLLGG".
  const char* parity = kEanParity[digits[0].unicode() - '0'];
  for (int i = 1; i <= 6; ++i) {
    const QString l = QLatin1String(kEanL[digits[i].unicode() - '0']);
    if (parity[i - 1] == 'L') {
      bits(l);
    } else {  // G: the R code read backwards
      QString g;
      // Walking backwards while flipping each bit turns "0001101" into "0100111".
      for (qsizetype k = l.size(); k-- > 0;) g += l[k] == u'1' ? u'0' : u'1';
      bits(g);
    }
  }
  bits(QStringLiteral("01010"));
  for (int i = 7; i <= 12; ++i) {
    QString r;
    for (QChar c : QLatin1String(kEanL[digits[i].unicode() - '0'])) r += c == u'1' ? u'0' : u'1';
    bits(r);
  }
  bits(QStringLiteral("101"));
  // 3 + 6*7 + 5 + 6*7 + 3 = 95 modules, with no blank margin at either end.
  return out;
}

}  // namespace report
