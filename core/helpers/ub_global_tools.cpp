/*
 * Field values held in QVariant are converted here to numbers, dates, texts and SQL literals;
 * document texts, files, settings, combo boxes and editor checks follow. VarToFloat and
 * VarToDateTime do the core work: VarToInt rounds the result of the first, the Sql functions write
 * NULL when a conversion fails, and the Def functions give 0 in that case. The functions for
 * files, the temporary folder and writing settings, and the check of line edits, report failure by
 * throwing std::runtime_error through fail.
 */
#include "core/helpers/ub_global_tools.h"

#include <QDateTime>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/helpers/ub_formats.h"
#include "platform/db/db.h"

bool VarIsNull(const QVariant& v) { return db::isNull(v); }

namespace {

bool isNumeric(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return true;
    default:
      return false;
  }
}

bool isText(const QVariant& v) {
  return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray || v.typeId() == QMetaType::QChar;
}

bool isDate(const QVariant& v) { return v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate; }

// Banker's rounding, as the earlier program's Variant conversion to an integer.
bool roundToInt(double d, int& out) {
  if (!std::isfinite(d)) return false;
  const double r = std::nearbyint(d);  // the default rounding mode rounds halves to even
  // The range is tested on the rounded double because casting a value outside int is undefined;
  // 2147483647.4 rounds to the maximum and passes.
  if (r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(r);
  return true;
}

}  // namespace

// When false is returned, out must not be used: an infinite Double has already been stored in it
// by then.
bool VarToFloat(const QVariant& v, double& out) {
  if (VarIsNull(v)) return false;
  if (v.typeId() == QMetaType::Bool) {
    out = v.toBool() ? -1 : 0;  // a true Boolean is -1 as a number, as it was in the earlier program
    return true;
  }
  if (isNumeric(v)) {
    out = v.toDouble();
    return std::isfinite(out);
  }
  if (isDate(v)) {
    QDateTime dt;
    if (!VarToDateTime(v, dt)) return false;
    out = fmt::toDays(dt);
    return true;
  }
  if (isText(v)) {
    // The number is tried first. "01.02.2000" is no number because "." is not a decimal separator,
    // so it goes on to the date; "1.5" is neither and fails.
    const auto n = fmt::parseNumber(v.toString());
    if (n) {
      out = *n;
      return true;
    }
    // A date typed as text converts to its day number, as a Variant would.
    const auto dt = fmt::parseDateTime(v.toString());
    if (!dt) return false;
    out = fmt::toDays(*dt);
    return true;
  }
  return false;
}

// Halves go to the even neighbour, so the text "2,5" gives 2 and noon of 01.01.2000, day 36526.5,
// gives 36526. On failure out keeps its old value.
bool VarToInt(const QVariant& v, int& out) {
  double d = 0;
  if (!VarToFloat(v, d)) return false;
  return roundToInt(d, out);
}

bool VarToDateTime(const QVariant& v, QDateTime& out) {
  if (VarIsNull(v)) return false;
  if (v.typeId() == QMetaType::QDateTime) {
    const QDateTime dt = v.toDateTime();
    if (!dt.isValid()) return false;
    out = db::makeDateTime(dt.date(), dt.time());
    return true;
  }
  if (v.typeId() == QMetaType::QDate) {
    if (!v.toDate().isValid()) return false;
    out = db::makeDateTime(v.toDate());
    return true;
  }
  if (isNumeric(v)) {
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::fabs(d) > 2958466) return false;  // beyond 31.12.9999
    out = fmt::fromDays(d);
    return true;
  }
  if (isText(v)) {
    // Text is read only as a date here; "36526" is refused although the number 36526 is accepted.
    const auto dt = fmt::parseDateTime(v.toString());
    if (!dt) return false;
    out = *dt;
    return true;
  }
  return false;
}

QString VarToStr(const QVariant& v) {
  if (VarIsNull(v)) return {};
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
  if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) return fmt::number(v.toDouble());
  if (isNumeric(v)) return QString::number(v.toLongLong());
  if (isDate(v)) {
    QDateTime dt;
    if (!VarToDateTime(v, dt)) return {};
    return dt.time() == QTime(0, 0) ? fmt::date(dt.date()) : fmt::dateTime(dt);
  }
  return v.toString();
}

// ---- SQL literals

QString EscapeSqlQuotes(const QString& text) {
  QString s = text;
  s.replace(u'\'', QLatin1String("''"));
  return s;
}

// Numbers are quoted in their display form, 1.5 as '1,5' with a comma; SqlFloat writes the form
// with a point.
QString SqlStr(const QVariant& v) {
  if (VarIsNull(v)) return QStringLiteral("NULL");
  return u'\'' + EscapeSqlQuotes(VarToStr(v)) + u'\'';
}

QString SqlInt(const QVariant& v) {
  int i = 0;
  if (!VarToInt(v, i)) return QStringLiteral("NULL");
  return QString::number(i);
}

QString SqlFloat(const QVariant& v) {
  double d = 0;
  if (!VarToFloat(v, d)) return QStringLiteral("NULL");
  if (d == 0) d = 0;  // no "-0"
  // One digit, 14 decimals, a 4-digit exponent; a blank in place of the plus sign.
  // QString::number never follows the C library's locale, which a desktop session may set.
  QString mant = QString::number(std::fabs(d), 'E', 14);
  const qsizetype e = mant.indexOf(u'E');
  const int exp = mant.mid(e + 1).toInt();
  mant.truncate(e);
  return (d < 0 ? QStringLiteral("-") : QStringLiteral(" ")) + mant + u'E' + (exp < 0 ? u'-' : u'+') +
         QStringLiteral("%1").arg(std::abs(exp), 4, 10, QLatin1Char('0'));
}

QString SqlBool(const QVariant& v) {
  if (VarIsNull(v)) return QStringLiteral("NULL");
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  if (isText(v)) {
    // These words must be tested before VarToFloat, which cannot read them; other text counts by
    // its number, so "5" gives 1 and "abc" NULL.
    const QString t = v.toString().trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return QStringLiteral("1");
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return QStringLiteral("0");
  }
  double d = 0;
  if (!VarToFloat(v, d)) return QStringLiteral("NULL");
  return d != 0 ? QStringLiteral("1") : QStringLiteral("0");
}

QString SqlDate(const QVariant& v) {
  QDateTime dt;
  if (!VarToDateTime(v, dt)) return QStringLiteral("NULL");
  // Only day zero at midnight is empty; noon of that day is 0.5 and is written as a date.
  if (fmt::toDays(dt) == 0) return QStringLiteral("NULL");  // the empty date of the date editors
  return u'\'' + fmt::date(dt.date()) + u'\'';
}

QString SqlDateTime(const QVariant& v) {
  QDateTime dt;
  if (!VarToDateTime(v, dt)) return QStringLiteral("NULL");
  if (dt.time() == QTime(0, 0)) return u'\'' + fmt::date(dt.date()) + u'\'';
  return u'\'' + fmt::dateTime(dt) + u'\'';
}

// ---- Variant conversions

int VarToIntDef(const QVariant& v) {
  int i = 0;
  return VarToInt(v, i) ? i : 0;
}

int VarToIDDef(const QVariant& v) { return VarToIntDef(v); }

double VarToFloatDef(const QVariant& v) {
  double d = 0;
  return VarToFloat(v, d) ? d : 0;
}

double VarToFloatLoose(const QVariant& v) {
  double d = 0;
  // The strict reading goes first, so "01.02.2000" still becomes its day number; only text it
  // refuses, such as "1.5", is retried with a comma.
  if (VarToFloat(v, d)) return d;
  if (VarIsNull(v)) return 0;
  QString t = VarToStr(v);
  t.replace(u'.', fmt::kDecimal);
  const auto n = fmt::parseNumber(t);
  return n ? *n : 0;
}

QVariant VarToDateVar(const QVariant& v) {
  if (VarIsNull(v)) return {};
  // Values that print as a bare date end here; a date with a time, or a plain day number such as
  // 36526, goes on below.
  if (const auto d = fmt::parseDate(VarToStr(v))) return db::makeDateTime(*d);
  // Taken as a number, written as a date and read back: the time of day is dropped.
  double days = 0;
  if (!VarToFloat(v, days) || std::fabs(days) > 2958466) return {};
  return db::makeDateTime(fmt::fromDays(days).date());
}

bool IsIntegerStr(const QString& text) {
  bool ok = false;
  text.toInt(&ok, 10);
  // toInt skips blanks around the digits, so they are refused separately. An empty text has
  // already failed in ok, so front and back are not reached.
  return ok && !text.isEmpty() && !text.front().isSpace() && !text.back().isSpace();
}

double RoundMoney(double x) {
  // In 80-bit arithmetic, as the earlier program computed: 1.005 gives 1.00, 0.125 gives 0.13.
  const long double ax = std::fabs(static_cast<long double>(x));
  // The magnitude is rounded and the sign put back, so halves go away from zero on both sides:
  // -0.125 gives -0.13.
  const long double r = std::trunc(ax * 100.0L + 0.5L) / 100.0L;
  const double out = static_cast<double>(x < 0 ? -r : r);
  // Turns -0.0, which -0.001 leaves, into plain zero.
  return out == 0 ? 0.0 : out;
}

// =========================================================================================
// Texts, files, the user's settings store and the editors of windows
// =========================================================================================

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QValidator>
#include <QWidget>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "core/helpers/ub_registry.h"
#include "platform/codec/cp1251.h"

namespace {

[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

// err is a parameter because building the message text can change errno; callers copy it first.
QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

}  // namespace

// ---- Dates and texts

QString MonthName(int month) {
  static const char16_t* const names[] = {u"январь", u"февраль", u"март",     u"апрель",  u"май",    u"июнь",
                                          u"июль",   u"август",  u"сентябрь", u"октябрь", u"ноябрь", u"декабрь"};
  return month >= 1 && month <= 12 ? QString::fromUtf16(names[month - 1]) : QString();
}

// The genitive follows a day number, as in "05 января"; a month outside 1..12 gives an empty text.
QString MonthNameGen(int month) {
  static const char16_t* const names[] = {u"января", u"февраля",  u"марта",   u"апреля", u"мая",     u"июня",
                                          u"июля",   u"августа", u"сентября", u"октября", u"ноября", u"декабря"};
  return month >= 1 && month <= 12 ? QString::fromUtf16(names[month - 1]) : QString();
}

QString DateInWords(const QDate& date) {
  if (!date.isValid()) return {};
  return QStringLiteral("%1 %2 %3 г.")
      .arg(date.day(), 2, 10, QLatin1Char('0'))
      .arg(MonthNameGen(date.month()), date.toString(QStringLiteral("yyyy")));
}

QString IdentityDocText(const QString& series, const QString& number, const QString& issuer,
                        const QDate& issued) {
  QString s = series.trimmed() + u' ' + number.trimmed() + QStringLiteral(" выдан ") + issuer.trimmed();
  if (issued.isValid() && issued != QDate(1899, 12, 30)) s += u' ' + fmt::date(issued) + QStringLiteral(" г.");
  return s;
}

QString BankRequisitesText(const QString& inn, const QString& kpp, const QString& account,
                           const QString& corrAccount, const QString& bik, const QString& bank) {
  const std::pair<const char16_t*, const QString*> parts[] = {
      {u"ИНН: ", &inn}, {u"КПП: ", &kpp}, {u"РС: ", &account}, {u"КС: ", &corrAccount}, {u"БИК: ", &bik}};
  QString s;
  for (const auto& [label, value] : parts)
    if (!value->isEmpty()) s += QString::fromUtf16(label) + *value + QStringLiteral(", ");
  if (!bank.isEmpty()) {
    if (s.size() > 1) s.chop(2);
    s += QStringLiteral(" в банке: ") + bank;
  }
  // Without a bank the text still ends in ", ": trimming takes the blank and the next line the
  // comma. With a bank alone, trimming removes the leading blank.
  s = s.trimmed();
  if (s.endsWith(u',')) s.chop(1);
  return s;
}

QString JoinNonEmpty(const QStringList& texts, const QString& separator) {
  QStringList kept;
  for (const QString& t : texts) {
    const QString s = t.trimmed();
    if (!s.isEmpty()) kept << s;
  }
  return kept.join(separator);
}

QString AddPathDelimiter(const QString& folder) {
  if (folder.isEmpty()) return folder;
  if (folder.endsWith(u':') || folder.endsWith(u'\\') || folder.endsWith(u'/')) return folder;
  // A slash marks a Unix path: "/tmp/a" gives "/tmp/a/", while "data" gets a backslash and the
  // single letter "C" becomes "C:\".
  if (folder.contains(u'/')) return folder + u'/';
  if (folder.size() == 1) return folder + QStringLiteral(":\\");
  return folder + u'\\';
}

QString GetTempDir() {
  const QString dir = QDir::tempPath() + QStringLiteral("/dilerix-") + QString::number(::geteuid());
  const QByteArray path = QFile::encodeName(dir);
  // Creation is tried without asking first whether the folder exists; a folder left from an
  // earlier run shows as EEXIST and is checked below.
  if (::mkdir(path.constData(), 0700) == 0) {
    ::chmod(path.constData(), 0700);  // the umask may have taken the owner's own rights away
  } else if (errno != EEXIST) {
    const int err = errno;
    fail(QStringLiteral("Не удается создать временную папку \"%1\". %2").arg(dir, systemError(err)));
  }
  struct stat st{};
  // lstat does not follow a symbolic link, so a link of this name fails the directory test below.
  if (::lstat(path.constData(), &st) != 0) {
    const int err = errno;
    fail(QStringLiteral("Временная папка \"%1\" недоступна. %2").arg(dir, systemError(err)));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    fail(QStringLiteral("Временная папка \"%1\" не может быть использована: она принадлежит другому "
                         "пользователю или доступна другим")
              .arg(dir));
  return dir + u'/';
}

void StrToFile(const QString& text, const QString& fileName) {
  // Lines end at CR LF, a lone CR or a lone LF, and the text ends at a NUL, as the earlier
  // program's string lists read a text; a last line without a line end still gets CR LF.
  QByteArray bytes;
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text[i] != QChar(0)) {
    const qsizetype start = i;
    while (i < n && text[i] != QChar(0) && text[i] != u'\r' && text[i] != u'\n') ++i;
    bytes += cp1251::encode(text.mid(start, i - start));
    bytes += "\r\n";
    // The two tests together take CR LF as one line end: "a\r\n\nb" writes "a", an empty line and
    // "b".
    if (i < n && text[i] == u'\r') ++i;
    if (i < n && text[i] == u'\n') ++i;
  }
  // The bytes are complete before the file is opened, because Truncate discards the old content at
  // once.
  QFile f(fileName);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    fail(QStringLiteral("Не удается создать файл \"%1\". %2").arg(fileName, f.errorString()));
  // write may leave bytes in QFile's buffer, so a full disk may show only at flush.
  if (f.write(bytes) != bytes.size() || !f.flush()) fail(QStringLiteral("Ошибка записи файла\r") + fileName);
}

QString FileToStr(const QString& fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly))
    fail(QStringLiteral("Не удается открыть файл \"%1\". %2").arg(fileName, f.errorString()));
  const qint64 claimed = f.size();
  const QByteArray bytes = f.readAll();
  // A file that gave fewer bytes than its size at opening is an error; one that grew meanwhile is
  // accepted.
  if (f.error() != QFileDevice::NoError || bytes.size() < claimed)
    fail(QStringLiteral("Ошибка чтения файла\r") + fileName);
  return cp1251::decode(bytes);
}

void StreamToRegistry(const QByteArray& stream, const QString& key, const QString& valueName) {
  RegistryWrite(key, valueName, stream);  // an empty value removes the entry
  // QSettings writes later on its own; sync forces it now, so that status reports this write.
  RegistrySettings().sync();
  if (RegistrySettings().status() != QSettings::NoError)
    fail(QStringLiteral("Не удается записать параметр \"%1\" в раздел \"%2\"").arg(valueName, key));
}

void RegistryToStream(QByteArray& stream, const QString& key, const QString& valueName) {
  stream.clear();
  const QVariant v = RegistryRead(key, valueName);
  if (v.isValid()) stream = v.toByteArray();
}

// ---- Lookup lists and combo boxes

QVariant SafeObjectAt(const IdStrings& strings, int index) {
  if (index < 0 || index >= strings.ids.size()) return {};
  return strings.ids[index];
}

QVariant SafeObjectAt(const QComboBox* combo, int index) {
  if (!combo || index < 0 || index >= combo->count()) return {};
  return combo->itemData(index);
}

int IndexOfObjectID(const IdStrings& strings, int id) { return static_cast<int>(strings.ids.indexOf(id)); }

int IndexOfObjectID(const QComboBox* combo, int id) {
  if (!combo) return -1;
  // An item added without an id stands for id 0, as an IdStrings item does.
  for (int i = 0; i < combo->count(); ++i)
    if (VarToIntDef(combo->itemData(i)) == id) return i;
  return -1;
}

int GetComboItemID(const QComboBox* combo) {
  if (!combo || combo->currentIndex() < 0) return 0;
  return VarToIntDef(combo->itemData(combo->currentIndex()));
}

void SetComboItemID(QComboBox* combo, int id) {
  if (combo) combo->setCurrentIndex(IndexOfObjectID(combo, id));
}

int GetMRUItemID(const QComboBox* combo) {
  if (!combo) return 0;
  // The search goes by the shown text, since text typed into an editable combo may match no item
  // or another one than the current index.
  const int i = combo->findText(combo->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
  return i < 0 ? 0 : VarToIntDef(combo->itemData(i));
}

void SetMRUItemID(QComboBox* combo, int id) {
  if (!combo) return;
  const int i = IndexOfObjectID(combo, id);
  combo->setCurrentIndex(i);
  // If the index was already -1, setting it again changes nothing, and typed text would stay
  // beside an id that is not in the list.
  if (i < 0 && combo->isEditable()) combo->setEditText(QString());
}

// ---- Checking what the user typed

namespace {

void validateLineEdit(const QLineEdit* edit) {
  const QValidator* validator = edit->validator();
  // Nothing typed is no wrong value: whether a field must be filled is the window's own check.
  if (!validator || edit->isReadOnly() || edit->text().isEmpty()) return;
  // validate takes its text and position by reference and may change them, so it works on a copy.
  // Intermediate, an unfinished entry, is refused too.
  QString text = edit->text();
  int pos = 0;
  if (validator->validate(text, pos) != QValidator::Acceptable)
    fail(QStringLiteral("Неверное значение \"%1\"").arg(edit->text()));
}

// A widget the user cannot reach: switched off, or hidden by the window (a page of a tab or
// of a stack is only out of sight, and the user can turn to it).
bool outOfReach(const QWidget* w) {
  if (!w->isEnabled()) return true;
  auto* stack = qobject_cast<const QStackedWidget*>(w->parentWidget());
  if (auto* tabs = stack ? qobject_cast<const QTabWidget*>(stack->parentWidget()) : nullptr) {
    const int i = tabs->indexOf(const_cast<QWidget*>(w));
    if (i >= 0 && (!tabs->isTabVisible(i) || !tabs->isTabEnabled(i))) return true;
  }
  // Both flags are needed: a window not shown yet has hidden children too, and only the second
  // flag tells an explicit show or hide.
  if (!w->testAttribute(Qt::WA_WState_Hidden) || !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
  // A stack hides its unselected pages explicitly, so for a page this state does not count.
  return !stack;
}

// The walk goes depth first, and the first failure ends it by exception. A skipped widget takes
// its whole subtree along, and child windows are not entered.
void validateChildren(const QWidget* parent) {
  for (QObject* child : parent->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w || w->isWindow() || outOfReach(w)) continue;
    // Such an editor checks itself, so its inner widgets are not walked.
    if (auto* editor = dynamic_cast<ValidatingEditor*>(w)) {
      editor->validate();
      continue;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) validateLineEdit(edit);
    validateChildren(w);
  }
}

}  // namespace

void ValidateFormEdits(QWidget* window) {
  if (window) validateChildren(window);
}
