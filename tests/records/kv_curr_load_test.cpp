// The exchange-rate download: the strict reading of the ".tsv" file and of the central bank's
// XML answers, the rounding of the internal rate, and the transfer against a small HTTP server
// on 127.0.0.1 (direct, through a proxy that wants Basic authorisation, stalled, refused) that
// answers as both services do, errors and malformed bodies included. Nothing reaches the
// internet.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDoubleSpinBox>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTest>

#include "core/helpers/ubFormOK.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/kv_globals.h"
#include "core/kv_options.h"
#include "platform/codec/cp1251.h"
#include "records/kv_curr_load.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"

namespace {

// ---- rounding and reading

TEST(CurrLoadRounding, HalfEvenAtEveryScale) {
  struct Case {
    long double value;
    int places;
    double expected;
  };
  // The halfway cases use fractions that binary holds exactly, such as 0.125 and 1.0625, so they
  // are true ties: 0.125 to two places is 12.5 steps and goes to the even 12. The cases with 16
  // places count steps of 1e-16: 4e-17 is 0.4 of a step and drops to zero, 1.6e-16 is 1.6 steps
  // and becomes 2. 1e12 at 16 places scales to 1e28, which no 64-bit integer holds.
  const Case cases[] = {
      {2.5L, 0, 2},          {3.5L, 0, 4},          {-2.5L, 0, -2},       {0.125L, 2, 0.12},
      {0.375L, 2, 0.38},     {1.0625L, 3, 1.062},   {1.0635L, 3, 1.064},  {32.4004L, 4, 32.4004},
      {123456789012.5L, 0, 123456789012.0},         {1e12L, 16, 1e12},    {0.00000000000000004L, 16, 0},
      {0.00000000000000016L, 16, 0.0000000000000002}, {7, 0, 7},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(RoundHalfEven(c.value, c.places), c.expected) << (double)c.value << " " << c.places;
  // Far beyond any integer type: still no overflow.
  EXPECT_DOUBLE_EQ(RoundHalfEven(1e300L, 16), 1e300);
  // The accepted number of places is 0 to 16. One step outside at either end throws, and so does a
  // value that is not finite, so a bad rule cannot turn into a rate unnoticed.
  EXPECT_THROW(RoundHalfEven(1, 17), std::runtime_error);
  EXPECT_THROW(RoundHalfEven(1, -1), std::runtime_error);
  EXPECT_THROW(RoundHalfEven(std::numeric_limits<long double>::infinity(), 2), std::runtime_error);
}

TEST(CurrLoadRounding, InternalRateByTheRule) {
  // Takes one line through the whole of ParseRates, so reading and rule are tested together. The
  // braces hold multiplier, addend and places in that order. The period spans a century to keep
  // the date filter out of the way; if the line were dropped, at(0) would throw and the test would
  // fail.
  const auto internal = [](const QString& line, double multiplier, double addend, int places) {
    std::vector<CurrLoadRow> rows;
    ParseRates({line}, QDate(2000, 1, 1), QDate(2100, 1, 1), {multiplier, addend, places}, rows);
    return rows.at(0).rate;
  };
  // 31.4567 * 1.03 = 32.400401, which gives 32.4004 at four places and 32.40 at two.
  EXPECT_DOUBLE_EQ(internal("20240110\t1\t31.4567", 1.03, 0, 4), 32.4004);
  EXPECT_DOUBLE_EQ(internal("20240110\t1\t31.4567", 1.03, 0, 2), 32.4);
  // Exactly halfway after the addend: to the even step.
  EXPECT_DOUBLE_EQ(internal("20240110\t1\t10.125", 1, 0, 2), 10.12);
  // 10.375 is 1037.5 hundredths, a tie between 1037 and 1038, so the even 1038 wins; 10.125 above
  // goes down to 1012 by the same rule.
  EXPECT_DOUBLE_EQ(internal("20240110\t1\t10.375", 1, 0, 2), 10.38);
  // The addend goes in before the rounding: 10 * 1 + 0.5 = 10.5, a tie that falls to 10. Rounding
  // first and adding afterwards would give 10.5.
  EXPECT_DOUBLE_EQ(internal("20240110\t1\t10", 1, 0.5, 0), 10);
}

TEST(CurrLoadParse, FieldsAndSeparators) {
  // Tabs, blanks and commas all separate fields, but not alike: a run of blanks counts as one
  // separator, while two commas in a row keep the empty field between them. Quotes protect a blank
  // inside a field and are themselves removed.
  EXPECT_EQ(SplitRateLine("20240110\t1\t31.4567"), (QStringList{"20240110", "1", "31.4567"}));
  EXPECT_EQ(SplitRateLine("20240110 1  31.4567"), (QStringList{"20240110", "1", "31.4567"}));
  EXPECT_EQ(SplitRateLine("\"20240110\",\"a b\",31"), (QStringList{"20240110", "a b", "31"}));
  EXPECT_EQ(SplitRateLine("a,,b"), (QStringList{"a", "", "b"}));
  // Both CRLF and a bare LF end a line, and the final line end does not produce an extra empty
  // line. This matters because ParseRateLine refuses an empty line.
  EXPECT_EQ(SplitRateText("a\r\nb\n"), (QStringList{"a", "b"}));
  EXPECT_TRUE(SplitRateText("").isEmpty());
}

TEST(CurrLoadParse, GoodLines) {
  QDate d;
  double rate = 0;
  // The second argument is the line's number and serves the error text; the date and the rate come
  // back through the last two arguments. 29 February is accepted here because 2024 is a leap year.
  ParseRateLine("20240229\t1\t91.2345", 1, d, rate);
  EXPECT_EQ(d, QDate(2024, 2, 29));
  EXPECT_DOUBLE_EQ(rate, 91.2345);
  // The middle field is not applied to the rate: with 100 in it the result is still 7, not 0.07.
  // The bank's XML answers differ, there the rate is divided by the nominal.
  ParseRateLine("19991231,100,7", 1, d, rate);
  EXPECT_EQ(d, QDate(1999, 12, 31));
  EXPECT_DOUBLE_EQ(rate, 7);
  // Sixteen decimal places are still read in full and the result counts as greater than zero,
  // although the value is tiny.
  ParseRateLine("20240101\t1\t0.0000000000000001", 1, d, rate);
  EXPECT_DOUBLE_EQ(rate, 1e-16);
}

TEST(CurrLoadParse, BadLinesAreRefusedWithTheirNumber) {
  // The entries fall into groups: something that is no table at all, cut lines, dates that do not
  // exist, rates that are not above zero, and number spellings that a general conversion routine
  // would let through, such as an exponent, inf, a hexadecimal value, a leading plus or a bare
  // point.
  const char* const bad[] = {
      "",                                      // empty line
      "<!DOCTYPE html>",                       // a web page instead of the table
      "<html><body>Not found</body></html>",
      "20240110\t1",                           // truncated: no rate
      "2024011\t1\t30.5",                      // truncated date
      "20241301\t1\t30.5",                     // month 13
      "20240230\t1\t30.5",                     // 30 February
      "2024-01-10\t1\t30.5",
      "20240110\t1\t0",                        // zero
      "20240110\t1\t0.0000",
      "20240110\t1\t-1",                       // negative
      "20240110\t1\t1e309",                    // exponent, out of range
      "20240110\t1\t1e3",
      "20240110\t1\tinf",
      "20240110\t1\tnan",
      "20240110\t1\t30,5",                     // the comma splits the field: "30" would pass, "5" is no rate of this line
      "20240110\t1\t31.123456789012345678901234567890",  // 30 decimal places
      "20240110\t1\t1234567890123.5",          // 13 digits before the point
      "20240110\t1\t.5",
      "20240110\t1\t5.",
      "20240110\t1\t+5",
      "20240110\t1\t0x1A",
  };
  // A line that is accepted reaches the EXPECT_STREQ, which passes for the "30,5" entry alone; any
  // other accepted line fails the test there. A refused line must throw, and the message must
  // carry the 7 handed in as the line number.
  for (const char* line : bad) {
    QDate d;
    double rate = 0;
    try {
      ParseRateLine(QString::fromLatin1(line), 7, d, rate);
      // "30,5" reads 30 as the rate: it is a well-formed line of three fields and more.
      EXPECT_STREQ(line, "20240110\t1\t30,5") << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Ошибка в строке 7 загруженных данных")) << line << e.what();
    }
  }
}

TEST(CurrLoadParse, PeriodBoundsAndRowsKeptBeforeAFailure) {
  // Five consecutive days against a period of the 10th to the 12th: both bounds belong to the
  // period, so three rows remain and the 9th and the 13th are dropped without an error.
  const QStringList lines = {"20240109\t1\t30", "20240110\t1\t31", "20240111\t1\t32", "20240112\t1\t33",
                             "20240113\t1\t34"};
  std::vector<CurrLoadRow> rows;
  int progress = 0;
  // The callback reports lines dealt with, not rows kept. It ends at 5 although only three rows
  // came out, so a progress bar fed from it can reach its end.
  ParseRates(lines, QDate(2024, 1, 10), QDate(2024, 1, 12), {}, rows, [&](int done) { progress = done; });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.front().rateDate, QDate(2024, 1, 10));
  EXPECT_EQ(rows.back().rateDate, QDate(2024, 1, 12));
  EXPECT_EQ(progress, 5);

  rows.clear();
  // The second line throws, so the third is never turned into a row. Rows are appended to the
  // caller's vector as reading goes on, and a caller that wants all or nothing has to discard them
  // after an exception.
  EXPECT_THROW(ParseRates({"20240110\t1\t31", "20240111\t1\t1e309", "20240112\t1\t33"}, QDate(2024, 1, 1),
                          QDate(2024, 12, 31), {}, rows),
               std::runtime_error);
  ASSERT_EQ(rows.size(), 1u);  // the rows before the bad line stay
  // No lines: an empty result, no error.
  rows.clear();
  ParseRates({}, QDate(2024, 1, 1), QDate(2024, 12, 31), {}, rows);
  EXPECT_TRUE(rows.empty());
}

// ---- a small HTTP server on 127.0.0.1

class TestServer {
 public:
  // Answers one request per connection with the handler's raw response; an empty response
  // keeps the connection open without a word until the server stops.
  explicit TestServer(std::function<QByteArray(const QByteArray& request)> handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so several servers can run side by side in one
    // test. The number chosen is read back with getsockname below.
    a.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("test server");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread starts last, once the socket is listening and port_ is set. A client may connect
    // as soon as the constructor returns: the listen queue holds it until accept is reached.
    thread_ = std::thread([this] { run(); });
  }
  ~TestServer() {
    // The order matters. stop_ goes first so that a connection being stalled leaves its polling
    // loop within about 20 ms; shutting down the listening socket then wakes a blocked accept,
    // whose error makes run() return. The join has to finish before the members go, because the
    // thread uses them to its end.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  // The path is appended to the port directly, so it must begin with a slash.
  QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
  // Hands out a copy taken under the lock, since the server's thread may be adding to the list at
  // the same moment.
  QList<QByteArray> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    // Connections are served one after another on a single thread. While one of them is stalled,
    // the next waits in the listen queue until the first client hangs up.
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      QByteArray request;
      char buf[4096];
      // Reading stops at the blank line that ends the request headers; a request body is not
      // waited for, which is enough for the GET requests used here. If the client hangs up
      // earlier, whatever had arrived is still recorded and passed to the handler.
      while (!request.contains("\r\n\r\n")) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, n);
      }
      {
        // The request is recorded before it is answered, so a test that has its response in hand
        // will find the request in the list.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_ << request;
      }
      // The handler runs on the server's thread, not the test's. Anything it captures by reference
      // must therefore outlive the server.
      const QByteArray response = handler_(request);
      // In the polling loop recv gives 0 once the client has closed and -1 while it is merely
      // silent, so the loop goes on for as long as the client waits. In the other branch
      // MSG_NOSIGNAL matters: a client that stops reading early, as at the size cap, would
      // otherwise kill the test process with SIGPIPE.
      if (response.isEmpty()) {
        // A server that stalls: nothing until the client gives up or the test ends.
        while (!stop_ && ::recv(c, buf, sizeof buf, MSG_DONTWAIT) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else {
        ::send(c, response.constData(), response.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }

  std::function<QByteArray(const QByteArray&)> handler_;
  int fd_ = -1;
  int port_ = 0;
  // Written by the destructor on the test's thread and read by the server's thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards requests_, which both threads touch.
  std::mutex mutex_;
  QList<QByteArray> requests_;
};

// Builds a complete raw response. extra goes in among the headers, so every line in it must bring
// its own CRLF; without it the blank line before the body would be lost. The length is taken from
// the body: "<html>no</html>" is announced as 15 bytes.
QByteArray http(int status, const QByteArray& reason, const QByteArray& body, const QByteArray& extra = {}) {
  return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

// Three days, 9 to 11 January 2024, in the layout of the service. The window tests ask for the
// 10th and 11th and so expect two rows of the three.
const QByteArray kFile = "20240109\t1\t90.1\r\n20240110\t1\t91.2345\r\n20240111\t1\t92.5\r\n";

// Short limits for a server on the same machine. The total limit is below the connection limit, so
// a stalled transfer ends after about a second and a half.
CurrLoadLimits quick() {
  CurrLoadLimits l;
  l.connectTimeoutMs = 2000;
  l.totalTimeoutMs = 1500;
  return l;
}

TEST(CurrLoadTransfer, OkNotFoundAndStall) {
  // The blank after ".tsv" in each comparison ties the match to the end of the path, as the
  // request line goes on with " HTTP/1.1".
  TestServer server([](const QByteArray& request) -> QByteArray {
    if (request.startsWith("GET /tsv/cb/840.tsv ")) return http(200, "OK", kFile);
    if (request.startsWith("GET /tsv/cb/978.tsv ")) return {};  // stalls
    return http(404, "Not Found", "<html>no</html>");
  });
  const HttpProxySettings direct;
  CurrLoadResult r = DownloadRatesFile(server.url("/tsv/cb/840.tsv"), direct, quick(), nullptr);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.body, kFile);

  r = DownloadRatesFile(server.url("/tsv/cb/1.tsv"), direct, quick(), nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Сервер курсов валют ответил ошибкой HTTP 404");

  // The bound of ten seconds is far above the 1.5 seconds of the limit, which leaves room for a
  // slow machine yet still catches a transfer that ignores the limit.
  const auto started = std::chrono::steady_clock::now();
  r = DownloadRatesFile(server.url("/tsv/cb/978.tsv"), direct, quick(), nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Сервер не ответил за отведённое время. Загрузка остановлена.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // A cancelled transfer stops at once.
  std::atomic<bool> cancel{true};
  // The flag is already set when the call begins, and this address would stall. The error text
  // tells the two endings apart: a timeout would leave a different message.
  r = DownloadRatesFile(server.url("/tsv/cb/978.tsv"), direct, quick(), &cancel);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.error, "Загрузка прервана пользователем");
}

// A failure of the network is told in Russian first, naming the server; the library's own
// words follow on a line of their own.
TEST(CurrLoadTransfer, NetworkErrorsNameTheServerInRussian) {
  // Port 1 on the loopback address normally has no listener, so the connection is refused at once
  // and no server is needed.
  const CurrLoadResult r = DownloadRatesFile(QStringLiteral("http://127.0.0.1:1/tsv/cb/840.tsv"), {}, quick(), nullptr);
  EXPECT_FALSE(r.ok);
  const QStringList parts = r.error.split(QStringLiteral("\r\n\r\n"));
  ASSERT_EQ(parts.size(), 2) << r.error.toStdString();
  EXPECT_TRUE(parts[0].startsWith("Не удалось соединиться с сервером 127.0.0.1.")) << r.error.toStdString();
  EXPECT_FALSE(parts[1].isEmpty());
}

TEST(CurrLoadTransfer, SizeCap) {
  // 307200 bytes against a cap of 102400. Both servers capture this array by reference, so it is
  // declared before them and destroyed after them.
  const QByteArray big(300 * 1024, '1');
  TestServer declared([&](const QByteArray&) { return http(200, "OK", big); });
  // Without a length: the cap stops the stream itself.
  TestServer streamed([&](const QByteArray&) { return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big; });
  CurrLoadLimits limits = quick();
  limits.maxBytes = 100 * 1024;
  // With a declared length the excess is known from the headers; without one the answer ends when
  // the connection closes, and the client has to count as it reads. Both ways must give the same
  // error and an empty body, never the part that had already arrived.
  for (TestServer* s : {&declared, &streamed}) {
    const CurrLoadResult r = DownloadRatesFile(s->url("/tsv/cb/840.tsv"), {}, limits, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.startsWith("Ответ сервера слишком велик")) << r.error.toStdString();
    EXPECT_TRUE(r.body.isEmpty());
  }
}

TEST(CurrLoadTransfer, ProxyWithBasicAuthorisation) {
  // "Basic " + base64("agent:secret")
  TestServer proxy([](const QByteArray& request) -> QByteArray {
    // A client that talks to a proxy puts the full address in the request line, not just the path.
    // The name rates.test is under a reserved domain and need not resolve, because the connection
    // goes to the proxy.
    if (!request.startsWith("GET http://rates.test/tsv/cb/840.tsv HTTP/1.1\r\n")) return http(400, "Bad Request", "");
    if (!request.contains("\r\nProxy-Authorization: Basic YWdlbnQ6c2VjcmV0\r\n"))
      return http(407, "Proxy Authentication Required", "", "Proxy-Authenticate: Basic realm=\"t\"\r\n");
    return http(200, "OK", kFile);
  });
  HttpProxySettings p;
  p.host = QStringLiteral("127.0.0.1");
  p.port = proxy.port();
  p.basicAuth = true;
  p.user = QStringLiteral("agent");
  p.password = QStringLiteral("secret");
  CurrLoadResult r = DownloadRatesFile(QStringLiteral("http://rates.test/tsv/cb/840.tsv"), p, quick(), nullptr);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.body, kFile);

  p.password = QStringLiteral("wrong");
  // With the wrong password the header no longer matches and the handler answers 407, which must
  // be reported as the proxy's refusal and not as an HTTP error of the rates server.
  r = DownloadRatesFile(QStringLiteral("http://rates.test/tsv/cb/840.tsv"), p, quick(), nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.startsWith("Прокси-сервер отказал в доступе")) << r.error.toStdString();
}

TEST(CurrLoadTransfer, ProxyOffIgnoresTheEnvironment) {
  // Any request that goes astray ends here: it would get a 500 and also show up in the trap's
  // list.
  TestServer trap([](const QByteArray&) { return http(500, "Trap", ""); });
  TestServer origin([](const QByteArray& request) -> QByteArray {
    return request.startsWith("GET /tsv/cb/840.tsv ") ? http(200, "OK", kFile) : http(400, "Bad", "");
  });
  const QByteArray trapUrl = QStringLiteral("http://127.0.0.1:%1").arg(trap.port()).toLatin1();
  qputenv("http_proxy", trapUrl);
  qputenv("HTTP_PROXY", trapUrl);
  qputenv("ALL_PROXY", trapUrl);
  // The settings say no proxy: the address that SetupHTTPProxy makes of them.
  UseProxy = false;
  // The host and port settings name the trap too, so UseProxy alone decides. SetupHTTPProxy must
  // leave p as a direct connection even though a proxy address is filled in.
  ProxyServer = QStringLiteral("127.0.0.1");
  ProxyPort = trap.port();
  HttpProxySettings p;
  SetupHTTPProxy(p);
  const CurrLoadResult r = DownloadRatesFile(origin.url("/tsv/cb/840.tsv"), p, quick(), nullptr);
  // The variables are removed before the first ASSERT. A failing ASSERT leaves the function at
  // once, and they would stay set for every later test in the process.
  qunsetenv("http_proxy");
  qunsetenv("HTTP_PROXY");
  qunsetenv("ALL_PROXY");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_TRUE(trap.requests().isEmpty());
  EXPECT_EQ(origin.requests().size(), 1);
}

// ---- the central bank's answers, as its service writes them (Windows-1251)

QByteArray cbr(const QString& xml) {
  // The declaration and the bytes agree: the text is encoded to Windows-1251 and the header says
  // so. The reader has to follow the header, or the Cyrillic names come out wrong.
  return cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>") + xml);
}

QString cbrItem(const QString& id, const QString& name, int nominal, const QString& iso, const QString& letters) {
  // ParentCode repeats the ID with trailing blanks, so a reader that took the code from there
  // would return text that does not equal the ID the tests expect.
  return QStringLiteral("<Item ID=\"%1\"><Name>%2</Name><EngName>-</EngName><Nominal>%3</Nominal>"
                        "<ParentCode>%1    </ParentCode><ISO_Num_Code>%4</ISO_Num_Code><ISO_Char_Code>%5</ISO_Char_Code></Item>")
      .arg(id, name)
      .arg(nominal)
      .arg(iso, letters);
}

const QByteArray kCbrList = cbr(QStringLiteral("<Valuta name=\"Foreign Currency Market Lib\">") +
                                cbrItem("R01010", "Австралийский доллар", 1, "36", "AUD") +
                                cbrItem("R01235", "Доллар США", 1, "840", "USD") +
                                cbrItem("R01239", "Евро", 1, "978", "EUR") +
                                cbrItem("R01436", "Литовский лит", 1, "", "") +  // a currency of the past
                                cbrItem("R01820", "Японская иена", 100, "392", "JPY") + "</Valuta>");

// Nominal and value are passed as text so that a test can put malformed ones in. The bank writes
// the decimal point as a comma.
QString cbrRecord(const QString& date, const QString& id, const QString& nominal, const QString& value) {
  return QStringLiteral("<Record Date=\"%1\" Id=\"%2\"><Nominal>%3</Nominal><Value>%4</Value></Record>")
      .arg(date, id, nominal, value);
}

QByteArray cbrDynamics(const QString& id, const QString& records) {
  return cbr(QStringLiteral("<ValCurs ID=\"%1\" DateRange1=\"09.01.2024\" DateRange2=\"11.01.2024\" "
                            "name=\"Foreign Currency Market Dynamic\">%2</ValCurs>")
                 .arg(id, records));
}

const QByteArray kCbrUsd = cbrDynamics("R01235", cbrRecord("09.01.2024", "R01235", "1", "90,1000") +
                                                     cbrRecord("10.01.2024", "R01235", "1", "91,2345") +
                                                     cbrRecord("11.01.2024", "R01235", "1", "92,5000"));
const QByteArray kCbrYen = cbrDynamics("R01820", cbrRecord("10.01.2024", "R01820", "100", "62,5678"));

TEST(CbrAnswers, TheListGivesTheBanksOwnCode) {
  EXPECT_EQ(CbrCurrencyCode(kCbrList, 840), "R01235");
  EXPECT_EQ(CbrCurrencyCode(kCbrList, 392), "R01820");
  EXPECT_EQ(CbrCurrencyCode(kCbrList, 36), "R01010");
  EXPECT_EQ(CbrCurrencyCode(kCbrList, 440), "") << "a currency the bank lists without its code";
  EXPECT_EQ(CbrCurrencyCode(kCbrList, 0), "");
  // Finding the Cyrillic name shows that the body was decoded by its declared encoding; a wrong
  // one would give other letters and a count of zero.
  EXPECT_EQ(XmlBodyText(kCbrList).count(QStringLiteral("Японская иена")), 1);
  // The same list written in UTF-8 reads the same.
  EXPECT_EQ(CbrCurrencyCode(XmlBodyText(kCbrList).replace("windows-1251", "utf-8").toUtf8(), 978), "R01239");

  // Two kinds of failure are told apart. Text that is no XML, or a list cut in half, cannot be
  // read at all; a web page or the dynamics answer is well formed but has the wrong content, and
  // gets the message about not looking like a list.
  const std::pair<QByteArray, QString> bad[] = {
      {"", "Ответ Банка России не удалось прочитать"},
      {"Error in parameters", "Ответ Банка России не удалось прочитать"},
      {"<html><body>Сервис недоступен</body></html>", "Ответ сервера не похож на список валют Банка России."},
      {kCbrUsd, "Ответ сервера не похож на список валют Банка России."},
      {kCbrList.left(kCbrList.size() / 2), "Ответ Банка России не удалось прочитать"},
  };
  // Only the start of the message is compared, which allows further detail to follow it.
  for (const auto& [body, message] : bad) {
    SCOPED_TRACE(body.left(40).toStdString());
    try {
      CbrCurrencyCode(body, 840);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(QString::fromStdString(e.what()).startsWith(message)) << e.what();
    }
  }
}

TEST(CbrAnswers, TheDynamicsGiveTheRateOfOneUnit) {
  // The service wants day, month and year with slashes. With 9 January and 1 February a swap of
  // day and month would show in the address.
  EXPECT_EQ(CbrDynamicsUrl("https://www.cbr.ru/scripts/", "R01235", QDate(2024, 1, 9), QDate(2024, 2, 1)),
            "https://www.cbr.ru/scripts/XML_dynamic.asp?date_req1=09/01/2024&date_req2=01/02/2024&VAL_NM_RQ=R01235");
  std::vector<CbrRate> rates = ParseCbrDynamics(kCbrUsd);
  ASSERT_EQ(rates.size(), 3u);
  EXPECT_EQ(rates[1].date, QDate(2024, 1, 10));
  EXPECT_DOUBLE_EQ(rates[1].rate, 91.2345);
  rates = ParseCbrDynamics(kCbrYen);
  ASSERT_EQ(rates.size(), 1u);
  EXPECT_DOUBLE_EQ(rates[0].rate, 0.625678) << "100 yen for 62,5678 roubles";
  EXPECT_TRUE(ParseCbrDynamics(cbrDynamics("R01235", "")).empty()) << "no rates in the period";

  struct Bad {
    QString record;
    QString message;
  };
  // A good record goes in front of each bad one, so the error must name record 2. This proves that
  // records are counted from one and that the number is not a constant.
  const QString second = cbrRecord("10.01.2024", "R01235", "1", "91,2345");
  // A rate of "0,0000" reads as a number and is refused by a check of its own, with its own text.
  // The last entry leaves Record open, so the XML itself is broken and the message has no record
  // number.
  const Bad bad[] = {
      {cbrRecord("32.01.2024", "R01235", "1", "90,1"), "Ошибка в записи 2 ответа Банка России: неверная дата \"32.01.2024\""},
      {cbrRecord("11.01.2024", "R01235", "0", "90,1"), "Ошибка в записи 2 ответа Банка России: неверный номинал \"0\""},
      {cbrRecord("11.01.2024", "R01235", "", "90,1"), "Ошибка в записи 2 ответа Банка России: неверный номинал \"\""},
      {cbrRecord("11.01.2024", "R01235", "1", "-90,1"), "Ошибка в записи 2 ответа Банка России: неверный курс \"-90,1\""},
      {cbrRecord("11.01.2024", "R01235", "1", "9e9"), "Ошибка в записи 2 ответа Банка России: неверный курс \"9e9\""},
      {cbrRecord("11.01.2024", "R01235", "1", "0,0000"), "Ошибка в записи 2 ответа Банка России: курс должен быть больше нуля"},
      {QStringLiteral("<Record Date=\"11.01.2024\"><Nominal>1</Nominal></Record>"),
       "Ошибка в записи 2 ответа Банка России: неверный курс \"\""},
      {QStringLiteral("<Record Date=\"11.01.2024\"><Nominal>1</Nominal><Value>90,1</Value>"),
       "Ответ Банка России не удалось прочитать"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.record.toStdString());
    try {
      ParseCbrDynamics(cbrDynamics("R01235", second + b.record));
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(QString::fromStdString(e.what()).startsWith(b.message)) << e.what();
    }
  }
  // The period and the rule apply as to the file's lines; the rows before a bad one stay.
  std::vector<CurrLoadRow> rows;
  // The record of the 9th lies before the period and is dropped. For the 10th, 91.2345 * 1.03 =
  // 93.971535, which rounds to 93.97.
  AppendCbrRates(ParseCbrDynamics(kCbrUsd), QDate(2024, 1, 10), QDate(2024, 1, 11), {1.03, 0, 2}, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].rate, 93.97);
  // The source rate is fine, but the rule gives 1 * 1 - 2 = -1. An internal rate that is not
  // positive is refused, and the two rows already in the vector are untouched.
  EXPECT_THROW(AppendCbrRates({{QDate(2024, 1, 10), 1}}, QDate(2024, 1, 1), QDate(2024, 1, 31), {1, -2, 2}, rows),
               std::runtime_error);
  EXPECT_EQ(rows.size(), 2u);
}

// ---- the window

class CurrLoadWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Qt application has to exist before a test creates its window.
    testing_support::qtApp();
    UseProxy = false;
    // These settings are globals that the tests overwrite. TearDown also runs after a failed
    // ASSERT, so they are put back whichever way a test ends.
    saved_ = RatesBaseURL;
    savedCbr_ = CbrRatesAddress;
  }
  void TearDown() override {
    RatesBaseURL = saved_;
    CbrRatesAddress = savedCbr_;
  }
  // The window for the currency and the period, its download run by the user's click.
  void run(TfmCurrLoad& w, int currency, const QDate& first, const QDate& last) {
    // The limits and the request are set before the click, because the click starts the download.
    w.Limits = quick();
    w.CurrencyID = currency;
    w.Date1 = first;
    w.Date2 = last;
    // The click is aimed at the place of the action on the menu bar, so the window must be on
    // screen. A second run in the same test reuses the open window and keeps the multiplier and
    // places entered there.
    if (!w.isVisible()) w.show();
    // Cleared for each run, so that a count of messages speaks of this run alone.
    messages_.shown.clear();
    QTest::mouseClick(w.mbMain, Qt::LeftButton, {}, w.mbMain->actionGeometry(w.actStart).center());
  }
  QString lastMessage() const { return messages_.shown.empty() ? QString() : messages_.shown.back().text; }
  QString saved_, savedCbr_;
  // Collects the text and kind of each message box and supplies prepared answers, so the tests can
  // check what the user would have been told.
  ScriptedMessages messages_;
};

// The bank's service on 127.0.0.1: its list, the dynamics of the dollar and the yen, and what
// else a test wants said.
class CbrServer : public TestServer {
 public:
  explicit CbrServer(std::function<QByteArray(const QByteArray&)> other = {})
      : TestServer([other](const QByteArray& request) -> QByteArray {
          if (other) {
            // The test's own answer comes first. A null array means it has nothing to say and the
            // usual answers follow; an array that is empty but not null would be passed on and
            // make the server stall.
            const QByteArray answer = other(request);
            if (!answer.isNull()) return answer;
          }
          if (request.startsWith("GET /scripts/XML_valFull.asp ")) return http(200, "OK", kCbrList);
          // The currency code is the last parameter of the address, so the blank after it marks
          // its end and a longer code would not match.
          if (request.startsWith("GET /scripts/XML_dynamic.asp?") && request.contains("VAL_NM_RQ=R01235 "))
            return http(200, "OK", kCbrUsd);
          if (request.startsWith("GET /scripts/XML_dynamic.asp?") && request.contains("VAL_NM_RQ=R01820 "))
            return http(200, "OK", kCbrYen);
          return http(404, "Not Found", "<html>no</html>");
        }) {}
};

TEST_F(CurrLoadWindow, TheCentralBankIsTheServiceByDefault) {
  CbrServer server;
  // An empty RatesBaseURL is what selects the central bank.
  RatesBaseURL.clear();
  CbrRatesAddress = server.url("/scripts/");
  TfmCurrLoad w;
  w.edMultiplier->setValue(1.03);
  w.edPlaces->setValue(2);
  run(w, 840, QDate(2024, 1, 10), QDate(2024, 1, 11));
  ASSERT_TRUE(w.Loaded()) << lastMessage().toStdString();
  ASSERT_EQ(w.Rows().size(), 2u);
  EXPECT_EQ(w.Rows()[0].rateDate, QDate(2024, 1, 10));
  EXPECT_DOUBLE_EQ(w.Rows()[0].cbRate, 91.2345);
  EXPECT_DOUBLE_EQ(w.Rows()[0].rate, 93.97);
  EXPECT_EQ(w.mmLog->toPlainText(),
            "Инициализация... завершена\nОчистка... завершена\nЗагрузка данных из Интернета... завершена\n"
            "Обработка загруженых данных... завершена\n--------------------\nЗАГРУЗКА ЗАВЕРШЕНА");
  const QList<QByteArray> requests = server.requests();
  // One run takes two requests: the list first, to turn 840 into R01235, and then the dynamics
  // with that code and the period.
  ASSERT_EQ(requests.size(), 2);
  EXPECT_TRUE(requests[0].startsWith("GET /scripts/XML_valFull.asp HTTP/1.1\r\n"));
  EXPECT_TRUE(requests[1].startsWith(
      "GET /scripts/XML_dynamic.asp?date_req1=10/01/2024&date_req2=11/01/2024&VAL_NM_RQ=R01235 HTTP/1.1\r\n"));

  // A hundred yen: the rate of one.
  run(w, 392, QDate(2024, 1, 1), QDate(2024, 1, 31));
  ASSERT_TRUE(w.Loaded()) << lastMessage().toStdString();
  ASSERT_EQ(w.Rows().size(), 1u);
  // 62.5678 / 100 = 0.625678 for one yen. The multiplier of 1.03 is still in the window, so the
  // internal rate is 0.64444834, rounded to 0.64.
  EXPECT_DOUBLE_EQ(w.Rows()[0].cbRate, 0.625678);
  EXPECT_DOUBLE_EQ(w.Rows()[0].rate, 0.64);
}

TEST_F(CurrLoadWindow, TheCentralBanksRefusalsAndBrokenAnswersEndTheRun) {
  struct Case {
    const char* name;
    int currency;
    std::function<QByteArray(const QByteArray&)> answer;
    QString message;  // how the error box starts
  };
  // Each answer function replaces one of the two requests and returns a null array for the other,
  // which then gets the server's normal answer. That places the failure at a known step. For the
  // broken dynamics, 300 bytes end inside the second record. Currency 8 needs no function, as the
  // normal list does not contain it.
  const Case cases[] = {
      {"currency the bank does not list", 8, {}, "Банк России не устанавливает курс валюты с кодом 8"},
      {"list unavailable", 840,
       [](const QByteArray& r) { return r.contains("XML_valFull") ? http(503, "Unavailable", "") : QByteArray(); },
       "Сервер курсов валют ответил ошибкой HTTP 503"},
      {"dynamics refused", 840,
       [](const QByteArray& r) { return r.contains("XML_dynamic") ? http(500, "Error", "") : QByteArray(); },
       "Сервер курсов валют ответил ошибкой HTTP 500"},
      {"a page instead of the list", 840,
       [](const QByteArray& r) {
         return r.contains("XML_valFull") ? http(200, "OK", "<html><body>Технические работы</body></html>") : QByteArray();
       },
       "Ответ сервера не похож на список валют Банка России."},
      {"broken dynamics", 840,
       [](const QByteArray& r) { return r.contains("XML_dynamic") ? http(200, "OK", kCbrUsd.left(300)) : QByteArray(); },
       "Ответ Банка России не удалось прочитать"},
      {"a record without a value", 840,
       [](const QByteArray& r) {
         return r.contains("XML_dynamic")
                    ? http(200, "OK", cbrDynamics("R01235", cbrRecord("10.01.2024", "R01235", "1", "91,2") +
                                                                "<Record Date=\"11.01.2024\"><Nominal>1</Nominal></Record>"))
                    : QByteArray();
       },
       "Ошибка в записи 2 ответа Банка России: неверный курс"},
  };
  RatesBaseURL.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own server and window, so nothing of an earlier failure carries over.
    CbrServer server(c.answer);
    CbrRatesAddress = server.url("/scripts/");
    TfmCurrLoad w;
    run(w, c.currency, QDate(2024, 1, 10), QDate(2024, 1, 11));
    EXPECT_FALSE(w.Loaded());
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].kind, MsgKind::Error);
    EXPECT_TRUE(lastMessage().startsWith(c.message)) << lastMessage().toStdString();
    EXPECT_TRUE(w.isVisible()) << "the window stays for another attempt";
    // Start must be enabled again after a failure, otherwise the window would stay open with no
    // way to try once more.
    EXPECT_TRUE(w.actStart->isEnabled());
  }
}

TEST_F(CurrLoadWindow, AnAddressInTheSettingsSelectsTheTsvService) {
  CbrServer bank;
  CbrRatesAddress = bank.url("/scripts/");
  TestServer tsv([](const QByteArray& request) -> QByteArray {
    return request.startsWith("GET /tsv/cb/840.tsv ") ? http(200, "OK", kFile) : http(404, "Not Found", "");
  });
  // Both addresses are set, and the one for the ".tsv" service wins. The file is named after the
  // numeric currency code, so a single request is enough and the bank's server is not asked.
  RatesBaseURL = tsv.url("/tsv/cb/");
  TfmCurrLoad w;
  run(w, 840, QDate(2024, 1, 10), QDate(2024, 1, 11));
  ASSERT_TRUE(w.Loaded()) << lastMessage().toStdString();
  EXPECT_EQ(w.Rows().size(), 2u);
  EXPECT_TRUE(bank.requests().isEmpty());
  EXPECT_EQ(tsv.requests().size(), 1);
}

TEST_F(CurrLoadWindow, RunShowsThePeriodAndCompletes) {
  TestServer server([](const QByteArray& request) -> QByteArray {
    return request.startsWith("GET /tsv/cb/840.tsv ") ? http(200, "OK", kFile) : http(404, "Not Found", "");
  });
  RatesBaseURL = server.url("/tsv/cb/");
  TfmCurrLoad w;
  w.Limits = quick();
  w.CurrencyID = 840;
  w.Date1 = QDate(2024, 1, 10);
  w.Date2 = QDate(2024, 1, 11);
  w.edMultiplier->setValue(1.03);
  w.edPlaces->setValue(2);
  w.show();
  QTest::mouseClick(w.mbMain, Qt::LeftButton, {}, w.mbMain->actionGeometry(w.actStart).center());
  ASSERT_TRUE(w.Loaded()) << messages_.texts().join("|").toStdString();
  ASSERT_EQ(w.Rows().size(), 2u);
  EXPECT_EQ(w.Rows()[0].rateDate, QDate(2024, 1, 10));
  EXPECT_DOUBLE_EQ(w.Rows()[0].cbRate, 91.2345);
  EXPECT_DOUBLE_EQ(w.Rows()[0].rate, 93.97);  // 93.969535 to two places
  EXPECT_TRUE(w.mmLog->toPlainText().endsWith("--------------------\nЗАГРУЗКА ЗАВЕРШЕНА"));
  EXPECT_TRUE(w.mmLog->toPlainText().startsWith("Инициализация... завершена\nОчистка... завершена\n"));

  // A second run against a missing file fails with the error box; the flag is cleared.
  w.CurrencyID = 1;
  // Triggers the action directly; the limits, the period and the address stay as the first run
  // left them. Loaded() was true until now, so the check that follows shows that a failed run
  // resets it.
  w.actStart->trigger();
  EXPECT_FALSE(w.Loaded());
  ASSERT_FALSE(messages_.shown.empty());
  EXPECT_EQ(messages_.shown.back().text, "Сервер курсов валют ответил ошибкой HTTP 404");
}

// A run that brings no rates says so: an empty answer of the service, and an answer whose
// rates all lie outside the period. The run itself completes (its rows, none, may be taken).
TEST_F(CurrLoadWindow, AnAnswerWithoutRatesSaysSo) {
  // The raw response for 840 still has its status line and headers, so the server sends it and
  // does not stall.
  TestServer server([](const QByteArray& request) -> QByteArray {
    if (request.startsWith("GET /tsv/cb/840.tsv ")) return http(200, "OK", "");
    return request.startsWith("GET /tsv/cb/978.tsv ") ? http(200, "OK", kFile) : http(404, "Not Found", "");
  });
  RatesBaseURL = server.url("/tsv/cb/");
  TfmCurrLoad w;
  run(w, 840, QDate(2024, 1, 1), QDate(2024, 1, 31));
  EXPECT_TRUE(w.Loaded());
  EXPECT_TRUE(w.Rows().empty());
  ASSERT_EQ(messages_.shown.size(), 1u);
  // A body with nothing in it is a warning that shows the requested address. Rates that merely
  // miss the period, as below, are plain information.
  EXPECT_EQ(messages_.shown[0].kind, MsgKind::Warning);
  EXPECT_EQ(lastMessage(), "Ответ сервера курсов валют пуст: в нём нет ни одного курса валюты с кодом 840.\r\n\r\n"
                           "Адрес запроса: " + server.url("/tsv/cb/840.tsv"));
  EXPECT_TRUE(w.mmLog->toPlainText().endsWith("ЗАГРУЗКА ЗАВЕРШЕНА\nОтвет сервера пуст: курсов в нём нет"))
      << w.mmLog->toPlainText().toStdString();
  EXPECT_EQ(w.pbProgress->text(), "100%");  // the run is complete, though it brought nothing

  // The file has rates for January alone, so a period in February filters out all three rows.
  run(w, 978, QDate(2024, 2, 1), QDate(2024, 2, 29));
  EXPECT_TRUE(w.Loaded());
  EXPECT_TRUE(w.Rows().empty());
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].kind, MsgKind::Information);
  EXPECT_EQ(lastMessage(), "В ответе сервера курсов валют нет курсов валюты с кодом 978 за период с 01.02.2024 по 29.02.2024.");

  // Rates in the period: not a word.
  run(w, 978, QDate(2024, 1, 1), QDate(2024, 1, 31));
  EXPECT_EQ(w.Rows().size(), 3u);
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join("|").toStdString();
}

TEST_F(CurrLoadWindow, OkWithoutARunAsksAndReturnsFalse) {
  // No server is needed here: OK is pressed without starting a download, so nothing is requested
  // from this address.
  RatesBaseURL = QStringLiteral("http://127.0.0.1:1/tsv/cb/");
  TfmCurrLoad w;
  // The modal loop blocks inside Execute, so the press of OK and the Yes for the question are both
  // prepared before the call.
  ScriptedModal modal([&](QDialog&) { w.frFormOK1->actFormOK->trigger(); });
  messages_.answers.push_back(MsgAnswer::Yes);
  // Yes lets the window close without a download, but the result is still false: confirming the
  // question does not count as a load.
  EXPECT_FALSE(w.Execute(840, QDate(2024, 1, 1), QDate(2024, 1, 31)));
  EXPECT_EQ(w.property("tag").toInt(), 1);
  EXPECT_EQ(messages_.texts(), QStringList{"Загрузка не была выполнена.\r\n\r\nПродолжить?"});
}

}  // namespace
