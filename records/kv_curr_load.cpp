/*
 * Fetches the official rates of one currency over HTTP, works out an internal rate for each day
 * and shows both in a dialog's table. The source is either a text file with one rate per line,
 * used when a base address is set, or the Bank of Russia's XML answers. Pressing the start action
 * runs the whole path: a transfer in a worker thread, parsing in the window's thread, rounding by
 * the user's rule, then the table. Parsers and the window report trouble by throwing a text, while
 * the transfer returns its error in a result that the window turns into a throw. The rows count as
 * loaded once a run has reached its end, and the caller is told so after OK.
 */
#include "records/kv_curr_load.h"

#include <curl/curl.h>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QGroupBox>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <cfenv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_ui.h"
#include "platform/codec/cp1251.h"
#include "platform/grid/grid_view.h"
#include "platform/grid/row_source.h"

// Both requests to the bank append a file name straight to this text, so it has to end with its
// own slash.
QString CbrRatesAddress = QString::fromUtf8(DILERIX_CBR_RATES_URL);

namespace {
[[noreturn]] void fail(const QString& text) { throw std::runtime_error(text.toStdString()); }

// The detail is substituted last, so a percent sign quoted from the downloaded line is not taken
// for a placeholder.
QString lineError(int lineNo, const QString& what) {
  return QStringLiteral("Ошибка в строке %1 загруженных данных: %2").arg(lineNo).arg(what);
}
QString recordError(int recordNo, const QString& what) {
  return QStringLiteral("Ошибка в записи %1 ответа Банка России: %2").arg(recordNo).arg(what);
}

// A rate written as plain decimal digits with the given point: no sign, no exponent, no
// blanks, a bounded number of digits, so that every accepted text is an ordinary finite rate.
// Nothing for any other text.
std::optional<double> plainRate(const QString& r, QChar point) {
  // The split is at the first point, so a second one stays in the fraction and fails the digit
  // check: "1.2.3" is refused, and so are "5." with an empty fraction and ".5" with an empty whole
  // part.
  const qsizetype dot = r.indexOf(point);
  const QString whole = dot < 0 ? r : r.left(dot);
  const QString fraction = dot < 0 ? QString() : r.mid(dot + 1);
  bool ok = !whole.isEmpty() && whole.size() <= 12 && (dot < 0 || (!fraction.isEmpty() && fraction.size() <= 16));
  // Compared with the ASCII digits rather than by Unicode class, so digits of other scripts are
  // refused too.
  for (const QChar c : whole) ok = ok && c >= u'0' && c <= u'9';
  for (const QChar c : fraction) ok = ok && c >= u'0' && c <= u'9';
  if (!ok) return std::nullopt;
  const double v = (whole + u'.' + (fraction.isEmpty() ? QStringLiteral("0") : fraction)).toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The row of a day: the internal rate by the rule; one not above 0 is refused with where.
CurrLoadRow rateRow(const QDate& date, double cb, const CurrLoadRule& rule, const std::function<QString(const QString&)>& where) {
  // With a bank rate of 90.1234, multiplier 1.02 and addend 0.5 this gives 91.925868 + 0.5 =
  // 92.425868, which two places turn into 92.43.
  const long double value =
      static_cast<long double>(cb) * static_cast<long double>(rule.multiplier) + static_cast<long double>(rule.addend);
  const double rate = RoundHalfEven(value, rule.places);
  // Tested after rounding, because rounding itself can produce zero: 0.004 at two places is 0. A
  // negative addend can also bring the rate down to here.
  if (rate <= 0) fail(where(QStringLiteral("внутренний курс получился не больше нуля")));
  return {date, cb, rate};
}
}  // namespace

// ---- reading the file

double RoundHalfEven(long double value, int places) {
  // Refuses bad input by throwing instead of returning a substitute value. The upper bound also
  // keeps the scale at 10^16 or less.
  if (places < 0 || places > 16) fail(QStringLiteral("Число знаков округления должно быть от 0 до 16"));
  if (!std::isfinite(value)) fail(QStringLiteral("Курс вне допустимого диапазона"));
  long double scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  // Scaling moves the wanted digits in front of the point: 0.125 at two places becomes 12.5,
  // rounds to the even 12 and returns as 0.12, while 0.375 becomes 37.5, then 38 and 0.38.
  const long double scaled = value * scale;
  if (!std::isfinite(scaled)) fail(QStringLiteral("Курс вне допустимого диапазона"));
  // nearbyintl rounds in the current mode, which the program never leaves: to nearest, halves
  // to even. No integer type is involved, so no value overflows.
  const int mode = std::fegetround();
  // The mode is switched for this single rounding and put back, so the result does not depend on
  // the caller's mode and the caller keeps it.
  if (mode != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const long double rounded = std::nearbyintl(scaled);
  if (mode != FE_TONEAREST) std::fesetround(mode);
  const double result = static_cast<double>(rounded / scale);
  if (!std::isfinite(result)) fail(QStringLiteral("Курс вне допустимого диапазона"));
  return result;
}

// Splits a line into fields at commas, tabs or plain blanks, so "20240115 x 90.5" and the same
// text with commas both give three fields. A line of blanks gives no fields at all.
QStringList SplitRateLine(const QString& source) {
  QString line = source;
  // A tab would otherwise count as a blank, and two tabs in a row would lose the empty field
  // between them. As commas, "a", tab, tab, "b" gives "a", "" and "b". Tabs inside quotes become
  // commas as well.
  line.replace(u'\t', u',');
  QStringList fields;
  const qsizetype n = line.size();
  qsizetype i = 0;
  const auto blank = [&](qsizetype k) { return k < n && line.at(k).unicode() <= ' '; };
  while (blank(i)) ++i;
  if (i >= n) return fields;
  while (true) {
    QString field;
    // A quoted field may contain commas and blanks. If the closing quote is absent, the field runs
    // to the end of the line.
    if (i < n && line.at(i) == u'"') {
      ++i;
      while (i < n) {
        if (line.at(i) == u'"') {
          // A doubled quote stands for one quote character and does not close the field, so "a""b"
          // in quotes reads as a"b.
          if (i + 1 < n && line.at(i + 1) == u'"') {
            field += u'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line.at(i++);
      }
    } else {
      while (i < n && line.at(i) != u',' && !blank(i)) field += line.at(i++);
    }
    fields << field;
    while (blank(i)) ++i;
    if (i >= n) break;
    // Without a comma here the next field was set off by blanks alone or followed a closing quote
    // directly, and the loop goes on to read it from this position.
    if (line.at(i) == u',') {
      ++i;
      while (blank(i)) ++i;
      // A comma at the very end still announces a field, so "a," gives "a" and an empty text.
      if (i >= n) {
        fields << QString();
        break;
      }
    }
  }
  return fields;
}

// Takes the date from the first field and the rate from the third; the second and those after the
// third are not looked at. The output arguments may already be changed when it throws, so they
// mean something only after a normal return.
void ParseRateLine(const QString& line, int lineNo, QDate& date, double& cbRate) {
  const QStringList f = SplitRateLine(line);
  if (f.size() < 3) fail(lineError(lineNo, QStringLiteral("не хватает полей")));
  const QString d = f.at(0);
  bool digits = d.size() == 8;
  for (const QChar c : d) digits = digits && c >= u'0' && c <= u'9';
  // Eight digits are read as year, month and day: 20240115 is 15 January 2024. Digits alone do not
  // make a date, and 20240230 gives an invalid QDate that the next check refuses.
  if (digits) date = QDate(d.left(4).toInt(), d.mid(4, 2).toInt(), d.mid(6, 2).toInt());
  if (!digits || !date.isValid())
    fail(lineError(lineNo, QStringLiteral("неверная дата \"%1\"").arg(d.left(20))));

  const QString r = f.at(2);
  const std::optional<double> rate = plainRate(r, u'.');
  if (!rate) fail(lineError(lineNo, QStringLiteral("неверный курс \"%1\"").arg(r.left(40))));
  cbRate = *rate;
  if (cbRate <= 0) fail(lineError(lineNo, QStringLiteral("курс должен быть больше нуля")));
}

// Accepts all three styles of line end. Empty text gives an empty list, which loadTsv reports as
// an answer without rates.
QStringList SplitRateText(const QString& text) {
  QString t = text;
  // The pair has to go first: replacing '\r' on its own first would make two breaks of each pair,
  // and the empty line between them would be refused for lack of fields.
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(u'\r', u'\n');
  if (t.isEmpty()) return {};
  // Drops the break that ends the last line, and just that one: a further blank line at the end,
  // or one in the middle, stays a line and stops the parsing with its number.
  if (t.endsWith(u'\n')) t.chop(1);
  return t.split(u'\n');
}

// Appends to rows and does not clear them. When a line fails, the rows of the earlier lines are
// already there, which lets the window show how far the reading got.
void ParseRates(const QStringList& lines, const QDate& first, const QDate& last, const CurrLoadRule& rule,
                std::vector<CurrLoadRow>& rows, const std::function<void(int)>& progress) {
  // Checked here as well as in RoundHalfEven, so that a bad rule is refused even when there are no
  // lines to round.
  if (rule.places < 0 || rule.places > 16) fail(QStringLiteral("Число знаков округления должно быть от 0 до 16"));
  for (int i = 0; i < lines.size(); ++i) {
    QDate date;
    double cb = 0;
    ParseRateLine(lines.at(i), i + 1, date, cb);
    const CurrLoadRow row = rateRow(date, cb, rule, [i](const QString& what) { return lineError(i + 1, what); });
    // The period is applied after the line has been fully checked and its rate computed, so a
    // faulty line outside the period stops the load too. Both ends of the period are included.
    if (date >= first && date <= last) rows.push_back(row);
    if (progress) progress(i + 1);
  }
}

// ---- the central bank's answers

QString XmlBodyText(const QByteArray& body) {
  // Only the declaration decides; the reader is then given text and ignores it.
  static const QRegularExpression declaration(QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([^\"']+)[\"']"),
                                              QRegularExpression::CaseInsensitiveOption);
  // Latin-1 maps each byte to one character, so the declaration can be searched before the real
  // encoding is known; 200 bytes are enough to look at, since it opens the document.
  const auto m = declaration.match(QString::fromLatin1(body.left(200)));
  const QString encoding = m.hasMatch() ? m.captured(1).toLower() : QString();
  if (encoding == QLatin1String("windows-1251") || encoding == QLatin1String("cp1251")) return cp1251::decode(body);
  // Taken for every other declared encoding and when there is no declaration.
  return QString::fromUtf8(body);
}

namespace {

[[noreturn]] void unreadable(const QXmlStreamReader& xml) {
  fail(QStringLiteral("Ответ Банка России не удалось прочитать: %1 (строка %2)")
           .arg(xml.errorString())
           .arg(xml.lineNumber()));
}

// The text of every child element of the current one, by name; the reader ends on its end tag.
// A body broken inside the element is unreadable, not an element with missing parts.
QHash<QString, QString> childTexts(QXmlStreamReader& xml) {
  QHash<QString, QString> texts;
  while (xml.readNextStartElement()) {
    const QString name = xml.name().toString();
    // Reading the text leaves the reader on the child's end tag, so the loop goes on with the next
    // sibling. When a name occurs twice the later text replaces the earlier one.
    texts.insert(name, xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed());
  }
  if (xml.hasError()) unreadable(xml);
  return texts;
}

// Reads an answer of the bank whose root element is root; each child element named item is
// handed to read with the reader on its start tag. Errors of the XML itself name the line.
void readCbrAnswer(const QByteArray& body, const QString& root, const QString& what, const QString& item,
                   const std::function<void(QXmlStreamReader&)>& read) {
  QXmlStreamReader xml(XmlBodyText(body));
  // Broken XML and well-formed XML of another kind are told apart: the first is reported with its
  // line, the second as not being the expected answer.
  if (!xml.readNextStartElement() || xml.name() != root) {
    if (xml.hasError()) unreadable(xml);
    fail(QStringLiteral("Ответ сервера не похож на %1 Банка России.").arg(what));
  }
  // The callback must leave the reader on the item's end tag, as childTexts does; otherwise this
  // loop would lose its level and take inner elements for items.
  while (xml.readNextStartElement()) {
    if (xml.name() == item)
      read(xml);
    else
      xml.skipCurrentElement();
  }
  // The loop above stops in the same way at the root's end and at an error, so a body cut off
  // halfway has to be recognised here.
  if (xml.hasError()) unreadable(xml);
}

}  // namespace

// Finds the bank's own code for a numeric ISO code and returns an empty text if no item has it.
// The first match is kept, but the list is read to its end, so a truncated answer is still an
// error.
QString CbrCurrencyCode(const QByteArray& body, int isoCode) {
  QString code;
  readCbrAnswer(body, QStringLiteral("Valuta"), QStringLiteral("список валют"), QStringLiteral("Item"),
                [&](QXmlStreamReader& xml) {
                  // The attribute has to be read before childTexts, which moves the reader past
                  // the start tag that carries it.
                  const QString id = xml.attributes().value(QStringLiteral("ID")).toString().trimmed();
                  const QHash<QString, QString> t = childTexts(xml);
                  bool ok = false;
                  // Compared as decimal numbers, so leading zeros do not matter: "036" matches 36.
                  // Items with an empty code fail the conversion and are passed over.
                  const int iso = t.value(QStringLiteral("ISO_Num_Code")).toInt(&ok);
                  if (code.isEmpty() && ok && iso == isoCode && !id.isEmpty()) code = id;
                });
  return code;
}

QString CbrDynamicsUrl(const QString& base, const QString& code, const QDate& first, const QDate& last) {
  // The day comes first, with two digits each for day and month: 5 January 2024 is sent as
  // 05/01/2024.
  const auto day = [](const QDate& d) { return d.toString(QStringLiteral("dd/MM/yyyy")); };
  return base + QStringLiteral("XML_dynamic.asp?date_req1=") + day(first) + QStringLiteral("&date_req2=") + day(last) +
         QStringLiteral("&VAL_NM_RQ=") + QString::fromLatin1(QUrl::toPercentEncoding(code));
}

// Turns each record into a rate for one unit of the currency. A single bad record throws, and then
// none of the records is returned.
std::vector<CbrRate> ParseCbrDynamics(const QByteArray& body) {
  std::vector<CbrRate> rates;
  readCbrAnswer(body, QStringLiteral("ValCurs"), QStringLiteral("курсы валюты"), QStringLiteral("Record"),
                [&](QXmlStreamReader& xml) {
                  // Records are numbered from 1. The size works as a counter because each earlier
                  // record has either added its rate or ended the parsing.
                  const int n = static_cast<int>(rates.size()) + 1;
                  const QString dateText = xml.attributes().value(QStringLiteral("Date")).toString().trimmed();
                  const QDate date = QDate::fromString(dateText, QStringLiteral("dd.MM.yyyy"));
                  // The children are read before the date is judged, so broken XML inside the
                  // record is reported as such and not as a bad date.
                  const QHash<QString, QString> t = childTexts(xml);
                  if (!date.isValid()) fail(recordError(n, QStringLiteral("неверная дата \"%1\"").arg(dateText.left(20))));
                  const QString nominalText = t.value(QStringLiteral("Nominal"));
                  bool ok = false;
                  const int nominal = nominalText.toInt(&ok);
                  if (!ok || nominal <= 0)
                    fail(recordError(n, QStringLiteral("неверный номинал \"%1\"").arg(nominalText.left(20))));
                  const QString valueText = t.value(QStringLiteral("Value"));
                  // Points become commas first, so both ways of writing are accepted, while
                  // "1.234,5" ends up with two commas and is refused.
                  const std::optional<double> value = plainRate(QString(valueText).replace(u'.', u','), u',');
                  if (!value) fail(recordError(n, QStringLiteral("неверный курс \"%1\"").arg(valueText.left(40))));
                  if (*value <= 0) fail(recordError(n, QStringLiteral("курс должен быть больше нуля")));
                  // The value is quoted for Nominal units: "58,1234" for 100 units is stored as
                  // 0.581234 for one. Dividing in long double leaves the rounding to double as the
                  // last step.
                  rates.push_back({date, static_cast<double>(static_cast<long double>(*value) / nominal)});
                });
  return rates;
}

// Does for the bank's records what ParseRates does for text lines, with the same effect on rows
// when one fails. Since the rates hold one entry per record, the position plus one is the record's
// number in the messages.
void AppendCbrRates(const std::vector<CbrRate>& rates, const QDate& first, const QDate& last,
                    const CurrLoadRule& rule, std::vector<CurrLoadRow>& rows, const std::function<void(int)>& progress) {
  if (rule.places < 0 || rule.places > 16) fail(QStringLiteral("Число знаков округления должно быть от 0 до 16"));
  for (size_t i = 0; i < rates.size(); ++i) {
    const CbrRate& r = rates[i];
    const int n = static_cast<int>(i) + 1;
    const CurrLoadRow row = rateRow(r.date, r.rate, rule, [n](const QString& what) { return recordError(n, what); });
    if (r.date >= first && r.date <= last) rows.push_back(row);
    if (progress) progress(n);
  }
}

// ---- the transfer

namespace {

// What the two curl callbacks need to know about the running request. The cancel flag is atomic
// because the window sets it from another thread.
struct Transfer {
  QByteArray body;
  qint64 maxBytes = 0;
  bool tooLarge = false;
  const std::atomic<bool>* cancel = nullptr;
  const std::function<void(qint64, qint64)>* progress = nullptr;
};

// Receives the body piece by piece. Returning fewer bytes than were offered makes curl give up
// with a write error, and tooLarge records the real reason for the message.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Tested before appending, so the body does not grow beyond the limit: with 1000 allowed and 900
  // held, a piece of 101 bytes ends the transfer. It is needed beside curl's own size option, as a
  // server may not announce a length.
  if (t->body.size() + static_cast<qint64>(n) > t->maxBytes) {
    t->tooLarge = true;
    return 0;  // stops the transfer
  }
  t->body.append(data, static_cast<qsizetype>(n));
  return n;
}

// curl calls this also while no data arrives, so a stalled transfer can be cancelled too. A result
// other than 0 makes it stop with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel && t->cancel->load()) return 1;
  if (t->progress && *t->progress) (*t->progress)(static_cast<qint64>(now), static_cast<qint64>(total));
  return 0;
}

void initCurlOnce() {
  // A local static is initialised once even if several threads come here together, so the global
  // setup of curl runs a single time.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

}  // namespace

// Blocks until the transfer has ended, so the window calls it from a worker thread; progress is
// called on that same thread. Failures of the transfer come back as text in the result, and the
// body is filled in on success alone.
CurrLoadResult DownloadRatesFile(const QString& url, const HttpProxySettings& proxy, const CurrLoadLimits& limits,
                                 const std::atomic<bool>* cancel,
                                 const std::function<void(qint64, qint64)>& progress) {
  CurrLoadResult result;
  initCurlOnce();
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) {
    result.error = QStringLiteral("Не удалось создать HTTP-клиент");
    return result;
  }
  CURL* c = handle.get();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  const QByteArray address = url.toUtf8();
  Transfer t;
  t.maxBytes = limits.maxBytes;
  t.cancel = cancel;
  t.progress = &progress;

  CURLcode rc = CURLE_OK;
  // The first option that fails stops the ones after it and keeps its code in rc. The value
  // reaches a variadic function in its own type, so numbers must be written in the type curl
  // reads, 1L and not 1.
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_ERRORBUFFER, errorBuffer);
  set(CURLOPT_URL, address.constData());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, url.startsWith(QLatin1String("https:"), Qt::CaseInsensitive) ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 5L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
  set(CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  set(CURLOPT_WRITEFUNCTION, &collect);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &onProgress);
  set(CURLOPT_XFERINFODATA, &t);
  set(CURLOPT_USERAGENT, "Dilerix");
  if (rc == CURLE_OK) rc = static_cast<CURLcode>(ApplyHttpProxy(c, proxy));
  // Remembered before rc is reused for the transfer, so that a refused option and a failed request
  // get different messages.
  const bool configured = rc == CURLE_OK;
  if (configured) rc = curl_easy_perform(c);

  long status = 0;
  long connectStatus = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // For https through a proxy the refusal arrives as the answer to CONNECT and not as the response
  // code, so both are asked for.
  curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  // The order of the cases matters: cancelling, the size limit and a 407 to CONNECT also make rc
  // an error, and the general message for rc would hide them if it came earlier. A cancel that
  // arrives just as the body is complete still counts as one.
  if (!configured) {
    result.error = QStringLiteral("Ошибка настройки HTTP-клиента: ") + QString::fromLatin1(curl_easy_strerror(rc));
  } else if (rc == CURLE_ABORTED_BY_CALLBACK || (cancel && cancel->load())) {
    result.cancelled = true;
    result.error = QStringLiteral("Загрузка прервана пользователем");
  } else if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    result.error = QStringLiteral("Ответ сервера слишком велик (больше %1 байт). Загрузка остановлена.").arg(limits.maxBytes);
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    result.error = QStringLiteral("Сервер не ответил за отведённое время. Загрузка остановлена.");
  } else if (status == 407 || connectStatus == 407) {
    result.error = QStringLiteral("Прокси-сервер отказал в доступе: неверное имя пользователя или пароль (HTTP 407).\r\n"
                                  "Проверьте настройки прокси-сервера.");
  } else if (rc != CURLE_OK) {
    result.error = HttpFailureText(
        rc, url, proxy, errorBuffer[0] ? QString::fromLocal8Bit(errorBuffer) : QString::fromLatin1(curl_easy_strerror(rc)));
  } else if (status < 200 || status >= 300) {
    result.error = QStringLiteral("Сервер курсов валют ответил ошибкой HTTP %1").arg(status);
  } else {
    result.ok = true;
    result.body = std::move(t.body);
  }
  return result;
}

// ---- the window

namespace {
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\fm_curr_load"); }
}  // namespace

QString TfmCurrLoad::HelpText() {
  return QStringLiteral(
      "<b>Загрузка курсов валют из Интернета</b><br>"
      "Нажмите <b>Загрузить</b>: официальные курсы за период будут загружены, а внутренний курс "
      "рассчитан по параметрам. Кнопка <b>OK</b> переносит курсы в справочник.");
}

// Builds the window with default values, then lays the stored ones over them. The cancel flag is
// held by a shared pointer because the worker thread keeps a reference of its own.
TfmCurrLoad::TfmCurrLoad(QWidget* parent) : QDialog(parent), cancel_(std::make_shared<std::atomic<bool>>(false)) {
  setObjectName(QStringLiteral("fmCurrLoad"));
  setWindowTitle(QStringLiteral("Загрузка курсов валют из Интернета"));
  setProperty("tag", 0);
  ubWindowState1 = new TubWindowState(this);

  actStart = new QAction(QStringLiteral("Загрузить"), this);
  actStart->setObjectName(QStringLiteral("actStart"));
  actHelp = new QAction(QStringLiteral("Справка"), this);
  actHelp->setObjectName(QStringLiteral("actHelp"));
  actHelp->setShortcut(QKeySequence(Qt::Key_F1));
  addAction(actHelp);
  ConnectAction(actStart, [this] { actStartExecute(); });
  ConnectAction(actHelp, [this] { actHelpExecute(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  mbMain = new QMenuBar(this);
  mbMain->addAction(actStart);
  layout->setMenuBar(mbMain);
  pnHelp = MakeHelpPanel(HelpText(), this);
  layout->addWidget(pnHelp);

  auto* body = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(6, 0, 6, 0);
  auto* gbRule = new QGroupBox(QStringLiteral("Параметры установки внутреннего курса"), body);
  auto* rule = new QFormLayout(gbRule);
  edMultiplier = new QDoubleSpinBox(gbRule);
  edMultiplier->setObjectName(QStringLiteral("edMultiplier"));
  edMultiplier->setDecimals(6);
  // The lowest value is above zero, so the multiplier alone cannot turn a rate into zero or change
  // its sign before rounding.
  edMultiplier->setRange(0.000001, 1000000);
  edMultiplier->setValue(1);
  edAddend = new QDoubleSpinBox(gbRule);
  edAddend->setObjectName(QStringLiteral("edAddend"));
  edAddend->setDecimals(6);
  edAddend->setRange(-1000000, 1000000);
  edAddend->setValue(0);
  edPlaces = new QSpinBox(gbRule);
  edPlaces->setObjectName(QStringLiteral("edPlaces"));
  // The same range that RoundHalfEven and the parsers accept.
  edPlaces->setRange(0, 16);
  edPlaces->setValue(4);
  edPlaces->setSuffix(QStringLiteral(" знаков"));
  rule->addRow(QStringLiteral("Умножить на"), edMultiplier);
  rule->addRow(QStringLiteral("Прибавить"), edAddend);
  rule->addRow(QStringLiteral("Округлять до"), edPlaces);
  bodyLayout->addWidget(gbRule);
  cbOverwrite = new QCheckBox(QStringLiteral("Перезаписывать введенные ранее курсы"), body);
  cbOverwrite->setObjectName(QStringLiteral("cbOverwrite"));
  cbOverwrite->setChecked(true);
  bodyLayout->addWidget(cbOverwrite);

  bodyLayout->addWidget(new QLabel(QStringLiteral("Результат"), body));
  gvResult = new grid::GridView(body);
  gvResult->setObjectName(QStringLiteral("gvResult"));
  const QStringList columns = {QStringLiteral("rate_date"), QStringLiteral("cb_rate"), QStringLiteral("rate")};
  gvResult->setColumns(columns);
  gvResult->setCaptionFunction([](const QString& c) {
    if (c == QLatin1String("rate_date")) return QStringLiteral("Дата");
    if (c == QLatin1String("cb_rate")) return QStringLiteral("Курс ЦБ");
    return QStringLiteral("Внутренний курс");
  });
  gvResult->setColumnDisplay(QStringLiteral("rate_date"), grid::Display::Date);
  gvResult->setVisibleColumns(columns);
  gvResult->setAutoWidth(true);
  bodyLayout->addWidget(gvResult, 1);

  bodyLayout->addWidget(new QLabel(QStringLiteral("Выполнение"), body));
  auto* progressRow = new QHBoxLayout();
  pbProgress = new QProgressBar(body);
  pbProgress->setObjectName(QStringLiteral("pbProgress"));
  pbProgress->setValue(0);
  btCancelLoad = new QPushButton(QStringLiteral("Прервать"), body);
  btCancelLoad->setObjectName(QStringLiteral("btCancelLoad"));
  btCancelLoad->setEnabled(false);
  connect(btCancelLoad, &QPushButton::clicked, this, [this] { CancelTransfer(); });
  progressRow->addWidget(pbProgress, 1);
  progressRow->addWidget(btCancelLoad);
  bodyLayout->addLayout(progressRow);
  mmLog = new QPlainTextEdit(body);
  mmLog->setObjectName(QStringLiteral("mmLog"));
  mmLog->setReadOnly(true);
  bodyLayout->addWidget(mmLog, 1);
  layout->addWidget(body, 1);

  frFormOK1 = new TfrFormOK(this);
  frFormOK1->setOKHandler([this] { FormOK(); });
  frFormOK1->setHelpHandler([this] { actHelpExecute(); });
  frFormOK1->actFormOK->setEnabled(true);
  frFormOK1->actHelp->setEnabled(true);
  frFormOK1->actHelp->setVisible(true);
  layout->addWidget(frFormOK1);

  // An empty source with the right columns, so the table has its structure before the first load;
  // showRows replaces it later.
  source_ = std::make_shared<grid::MemorySource>();
  source_->addColumn(QStringLiteral("rate_date"), db::FieldKind::DateTime);
  source_->addColumn(QStringLiteral("cb_rate"), db::FieldKind::Float);
  source_->addColumn(QStringLiteral("rate"), db::FieldKind::Float);
  gvResult->setSource(source_);

  resize(520, 560);
  const QString key = storageKey();
  const QRect stored = RegistryRead(key, QStringLiteral("geometry")).toRect();
  // With nothing stored the rectangle is invalid and the default size set above remains.
  if (stored.isValid()) setGeometry(stored);
  if (RegistryRead(key, QStringLiteral("maximized")).toBool()) setWindowState(Qt::WindowMaximized);
  // Stored numbers pass through the editors, which hold them to their ranges: a stored 40 for the
  // places becomes 16.
  edMultiplier->setValue(RegistryRead(key, QStringLiteral("multiplier"), 1.0).toDouble());
  edAddend->setValue(RegistryRead(key, QStringLiteral("addend"), 0.0).toDouble());
  edPlaces->setValue(RegistryRead(key, QStringLiteral("places"), 4).toInt());
  cbOverwrite->setChecked(RegistryRead(key, QStringLiteral("overwrite"), true).toBool());
}

TfmCurrLoad::~TfmCurrLoad() = default;

bool TfmCurrLoad::Overwrite() const { return cbOverwrite->isChecked(); }

// Just raises the flag. The worker notices it at its next progress call, and fetch then throws the
// text for an interrupted load.
void TfmCurrLoad::CancelTransfer() { cancel_->store(true); }

void TfmCurrLoad::done(int result) {
  // The window stays while a transfer runs: closing asks it to stop first.
  if (running_) {
    // This request to close is dropped, not postponed: once the transfer has stopped, the window
    // has to be closed again.
    CancelTransfer();
    return;
  }
  const QString key = storageKey();
  if (isVisible()) {
    RegistryWrite(key, QStringLiteral("maximized"), isMaximized());
    // The size of a maximized window is not stored, so the last normal size is kept for later.
    if (!isMaximized()) RegistryWrite(key, QStringLiteral("geometry"), geometry());
  }
  // The parameters are kept whatever the result, so they survive Cancel as well as OK.
  RegistryWrite(key, QStringLiteral("multiplier"), edMultiplier->value());
  RegistryWrite(key, QStringLiteral("addend"), edAddend->value());
  RegistryWrite(key, QStringLiteral("places"), edPlaces->value());
  RegistryWrite(key, QStringLiteral("overwrite"), cbOverwrite->isChecked());
  QDialog::done(result);
}

// True needs both OK and a completed load. A completed load may have found no rates, so the caller
// can get True with no rows.
bool TfmCurrLoad::Execute(int currencyID, const QDate& date1, const QDate& date2) {
  CurrencyID = currencyID;
  Date1 = date1;
  Date2 = date2;
  loaded_ = false;
  return ShowModal(*this) == 1 && loaded_;
}

void TfmCurrLoad::FormOK() {
  // OK without a load is allowed after a question, but Execute still returns False then.
  if (!loaded_ && !AskYesCancel(QStringLiteral("Загрузка не была выполнена.\r\n\r\nПродолжить?"))) return;
  setProperty("tag", 1);
  accept();
}

void TfmCurrLoad::actHelpExecute() { ShowHelpText(pnHelp->text()); }

void TfmCurrLoad::log(const QString& line) {
  mmLog->appendPlainText(line);
}

void TfmCurrLoad::logAppend(const QString& text) {
  // Inserted at the end of the text and not through appendPlainText, which would start a new line;
  // so the word for "finished" lands beside the step it belongs to.
  QTextCursor cursor = mmLog->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  mmLog->setTextCursor(cursor);
}

// Puts the present rows into a new source and hands that to the table, leaving the one it has been
// showing untouched. The dates become midnight times because the column is of the DateTime kind.
void TfmCurrLoad::showRows() {
  auto source = std::make_shared<grid::MemorySource>();
  source->addColumn(QStringLiteral("rate_date"), db::FieldKind::DateTime);
  source->addColumn(QStringLiteral("cb_rate"), db::FieldKind::Float);
  source->addColumn(QStringLiteral("rate"), db::FieldKind::Float);
  source->reserve(static_cast<int>(rows_.size()));
  for (const CurrLoadRow& r : rows_) source->addRow({QDateTime(r.rateDate, QTime(0, 0)), r.cbRate, r.rate});
  source_ = source;
  gvResult->setSource(source_);
}

// Returns the body or throws the error text. It looks like a plain call, but the window handles
// events while it waits, so other handlers can run before it returns; running_ and the disabled
// controls keep a second start and closing out.
QByteArray TfmCurrLoad::fetch(const QString& url) {
  HttpProxySettings proxy;
  SetupHTTPProxy(proxy);
  // The transfer runs in a thread of its own while this loop keeps the window alive; its
  // state is shared, so that nothing it touches dies before it ends.
  struct Shared {
    std::atomic<bool> finished{false};
    std::atomic<qint64> received{0};
    std::atomic<qint64> total{0};
    CurrLoadResult result;
  };
  auto shared = std::make_shared<Shared>();
  // Cleared for each transfer; a flag left from an interrupted one would stop this one at once.
  cancel_->store(false);
  auto cancel = cancel_;
  const CurrLoadLimits limits = Limits;
  running_ = true;
  btCancelLoad->setEnabled(true);
  actStart->setEnabled(false);
  frFormOK1->setEnabled(false);
  // An empty range makes the bar show activity without a percentage until the total size is known.
  pbProgress->setRange(0, 0);
  std::thread worker([shared, cancel, url, proxy, limits] {
    shared->result = DownloadRatesFile(url, proxy, limits, cancel.get(), [&](qint64 received, qint64 total) {
      shared->received = received;
      shared->total = total;
    });
    // Set after the result has been stored, as the window takes it for the sign that the worker is
    // done.
    shared->finished = true;
  });
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(30);
  // Widgets may be touched in the window's thread alone, so the worker leaves its numbers in
  // atomics and this timer carries them to the bar.
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    const qint64 total = shared->total;
    if (total > 0) {
      pbProgress->setRange(0, 1000);
      // Counted in thousandths, so that large byte counts fit the bar's int: 500000 of 2000000
      // bytes gives 250. The minimum holds the bar at its end if more arrives than announced.
      pbProgress->setValue(static_cast<int>(std::min<qint64>(1000, shared->received * 1000 / total)));
    }
    if (shared->finished) loop.quit();
  });
  poll.start();
  loop.exec();
  // The result is not atomic, so it is read after the join, when the worker can no longer write
  // it.
  worker.join();
  running_ = false;
  btCancelLoad->setEnabled(false);
  actStart->setEnabled(true);
  frFormOK1->setEnabled(true);
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  // Thrown after the controls are restored, so the window can be used again after an error.
  if (!shared->result.ok) fail(shared->result.error);
  return shared->result.body;
}

CurrLoadRule TfmCurrLoad::rule() const {
  CurrLoadRule rule;
  rule.multiplier = edMultiplier->value();
  rule.addend = edAddend->value();
  rule.places = edPlaces->value();
  return rule;
}

// The currency's number is the file name: 840 gives "840.tsv" right after the base address.
QString TfmCurrLoad::tsvAddress() const { return RatesBaseURL + QString::number(CurrencyID) + QStringLiteral(".tsv"); }

// False means that the answer had no lines at all. Lines that all fall outside the period give
// True with no rows.
bool TfmCurrLoad::loadTsv() {
  log(QStringLiteral("Загрузка данных из Интернета..."));
  const QByteArray body = fetch(tsvAddress());
  const QStringList lines = SplitRateText(QString::fromUtf8(body));
  logAppend(QStringLiteral(" завершена"));

  log(QStringLiteral("Обработка загруженых данных..."));
  // At least 1, because a range of 0 to 0 would turn the bar into its busy form.
  pbProgress->setRange(0, std::max<int>(1, static_cast<int>(lines.size())));
  try {
    ParseRates(lines, Date1, Date2, rule(), rows_, [this](int done) { pbProgress->setValue(done); });
  } catch (...) {
    showRows();  // the rows read before the failing line stay in view
    throw;
  }
  return !lines.isEmpty();
}

// Makes two requests in turn, each a transfer of its own that can be interrupted.
void TfmCurrLoad::loadCbr() {
  log(QStringLiteral("Загрузка данных из Интернета..."));
  // The bank knows currencies by codes of its own: its list of currencies gives the one for
  // the ISO numeric code the program uses.
  const QString code = CbrCurrencyCode(fetch(CbrRatesAddress + QStringLiteral("XML_valFull.asp")), CurrencyID);
  // Without this check the second request would go out with an empty currency code.
  if (code.isEmpty())
    fail(QStringLiteral("Банк России не устанавливает курс валюты с кодом %1: её нет в его списке валют.")
             .arg(CurrencyID));
  const std::vector<CbrRate> rates = ParseCbrDynamics(fetch(CbrDynamicsUrl(CbrRatesAddress, code, Date1, Date2)));
  logAppend(QStringLiteral(" завершена"));

  log(QStringLiteral("Обработка загруженых данных..."));
  pbProgress->setRange(0, std::max<int>(1, static_cast<int>(rates.size())));
  try {
    AppendCbrRates(rates, Date1, Date2, rule(), rows_, [this](int done) { pbProgress->setValue(done); });
  } catch (...) {
    showRows();
    throw;
  }
}

void TfmCurrLoad::actStartExecute() {
  // The event loop inside fetch can bring a call here while the first run is still waiting.
  if (running_) return;
  mmLog->setFocus();
  mmLog->clear();
  log(QStringLiteral("Инициализация..."));
  // Withdrawn before anything can fail, so that after an unsuccessful second run the success of
  // the first is not reported to the caller.
  loaded_ = false;
  pbProgress->setValue(0);
  logAppend(QStringLiteral(" завершена"));

  gvResult->setUpdatesEnabled(false);
  // The destructor turns repainting on again also when the load throws; otherwise the table would
  // stay frozen after an error.
  struct Repaint {
    QWidget* w;
    ~Repaint() { w->setUpdatesEnabled(true); }
  } repaint{gvResult};

  log(QStringLiteral("Очистка..."));
  // The parsers append, so rows of an earlier run would otherwise be mixed with the new ones.
  rows_.clear();
  showRows();
  logAppend(QStringLiteral(" завершена"));

  // The bank answers for the period asked: no records there means no rates in the period.
  bool answered = true;
  if (RatesBaseURL.isEmpty())
    loadCbr();
  else
    answered = loadTsv();
  showRows();
  logAppend(QStringLiteral(" завершена"));
  pbProgress->setValue(pbProgress->maximum());  // all done, an answer without lines too
  // Reached when nothing has thrown, and set also for a run without rows.
  loaded_ = true;
  log(QStringLiteral("--------------------"));
  log(QStringLiteral("ЗАГРУЗКА ЗАВЕРШЕНА"));
  // A run that brings no rows says why, so that an empty table is not taken for the rates.
  if (!answered) {
    log(QStringLiteral("Ответ сервера пуст: курсов в нём нет"));
    ShowWarning(QStringLiteral("Ответ сервера курсов валют пуст: в нём нет ни одного курса валюты с кодом %1.\r\n\r\n"
                               "Адрес запроса: %2")
                    .arg(CurrencyID)
                    .arg(tsvAddress()));
  } else if (rows_.empty()) {
    const QString period = QStringLiteral("с %1 по %2").arg(fmt::date(Date1), fmt::date(Date2));
    log(QStringLiteral("Курсов за период %1 нет").arg(period));
    ShowInfo(QStringLiteral("В ответе сервера курсов валют нет курсов валюты с кодом %1 за период %2.")
                 .arg(CurrencyID)
                 .arg(period));
  }
}
