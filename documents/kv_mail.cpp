/*
 * Builds a mail message as one byte array and hands it to an SMTP server through a libcurl handle.
 * ComposeMessage checks both addresses, brings the header texts into ASCII, folds them, and adds
 * body and attachments as base64. Send composes before it opens the handle, so a message that
 * cannot be built costs no connection. Impl owns the handle, the error buffer and the server's
 * last reply: perform clears the last two, the debug callback fills the reply during a transfer,
 * and failure reads them to choose the MailError kind. An error must therefore be built before the
 * handle is dropped.
 */
#include "documents/kv_mail.h"

#include <QFile>
#include <QSysInfo>
#include <QUuid>

#include <curl/curl.h>

#include <cstring>

#include "platform/codec/cp1251.h"

namespace {

// Must name the encoding that cp1251::encodeLossy produces. Its 12 characters are also counted in
// the 19 that EncodeHeaderText reserves for each encoded word.
const QByteArray kCharset = QByteArrayLiteral("windows-1251");
const QByteArray kCrlf = QByteArrayLiteral("\r\n");

// Every line break of a text as CR LF.
QString crlfText(const QString& text) {
  QString s = text;
  // Pairs are reduced to LF first; otherwise the CR and the LF of one pair would become two
  // breaks. "a\r\nb\rc" turns into "a\nb\nc" and then into "a\r\nb\r\nc".
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(u'\r', u'\n');
  s.replace(u'\n', QLatin1String("\r\n"));
  return s;
}

// A header text on one line: line breaks in a subject or a name would otherwise end the header.
QString oneLine(const QString& text) {
  QString s = text;
  for (QChar& c : s)
    if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
  return s;
}

// Each line, the last included, ends in CR LF, so a boundary can follow directly. 100 bytes give
// 136 characters, sent as lines of 76 and 60; empty input gives empty output.
QByteArray base64Lines(const QByteArray& bytes) {
  const QByteArray b64 = bytes.toBase64();
  QByteArray out;
  out.reserve(b64.size() + b64.size() / 76 * 2 + 2);
  for (qsizetype i = 0; i < b64.size(); i += 76) out += b64.mid(i, 76) + kCrlf;
  return out;
}

// Header lines are kept within 78 characters wherever a blank allows a fold; the mail standard
// refuses lines above 998, which no text may bring about.
constexpr qsizetype kFoldAt = 78;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One header line folded before blanks: the line break goes before a blank that precedes a
// word, never so that a line holds blanks only. Unfolding (dropping each CR LF) gives the line
// back. Folds already in the text stay.
QByteArray folded(const QByteArray& header) {
  QByteArray out;
  const QList<QByteArray> lines = header.split('\n');
  for (qsizetype l = 0; l < lines.size(); ++l) {
    QByteArray line = lines[l];
    // Splitting at LF leaves the CR of an existing fold on the line; it is removed here because
    // kCrlf is put back between lines.
    if (line.endsWith('\r')) line.chop(1);
    if (l) out += kCrlf;
    qsizetype start = 0;
    while (line.size() - start > kFoldAt) {
      qsizetype cut = -1;
      bool word = false;  // a non-blank since start: the line before the cut is no blank line
      // Looks for the last usable blank within 78 characters of start. With blanks at 40, 70 and
      // 90 the cut is at 70. If the first usable blank is at 90, the cut is there, and that line
      // stays longer than 78.
      for (qsizetype i = start; i + 1 < line.size(); ++i) {
        if (!isBlank(line[i])) {
          word = true;
          continue;
        }
        // Skips blanks that cannot take a fold: those before any word, the one at start left by
        // the previous fold, and those followed by another blank. Skipping the one at start also
        // makes each round advance.
        if (!word || i == start || isBlank(line[i + 1])) continue;
        if (cut >= 0 && i - start > kFoldAt) break;
        cut = i;
        if (i - start > kFoldAt) break;
      }
      // No usable blank is left, so the rest goes out as one long line.
      if (cut < 0) break;
      out += line.mid(start, cut - start) + kCrlf;
      // The blank stays and opens the next line, which marks it as a continuation of the header.
      start = cut;
    }
    out += line.mid(start);
  }
  return out;
}

// Tells whether folding alone is enough. A word too long for a line has no blank to fold at and
// makes this false, and the callers then use encoded words, which can be split anywhere.
bool fitsFolded(const QByteArray& header) {
  for (QByteArray line : folded(header).split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.size() > kFoldAt) return false;
  }
  return true;
}

bool plainAscii(const QString& text) {
  // A mail reader would take a literal "=?" for the start of an encoded word, so such a text is
  // encoded itself.
  if (text.contains(QLatin1String("=?"))) return false;
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() > 0x7E) return false;
  return true;
}

// A display name as it stands before the address: a quoted string when it is plain ASCII and
// folds within the line length, encoded words otherwise.
QByteArray displayName(const QByteArray& field, const QString& name) {
  const QString n = oneLine(name).trimmed();
  // The 2 added to the field name stands for the colon and the blank after it.
  if (!plainAscii(n)) return EncodeHeaderText(n, field.size() + 2);
  QByteArray q = n.toLatin1();
  // Backslashes are doubled before quotes are escaped; in the other order the backslashes added
  // for the quotes would be doubled too.
  q.replace('\\', "\\\\");
  q.replace('"', "\\\"");
  q = '"' + q + '"';
  return fitsFolded(field + ": " + q) ? q : EncodeHeaderText(n, field.size() + 2);
}

QByteArray headerText(const QByteArray& field, const QString& text) {
  const QString t = oneLine(text);
  if (plainAscii(t) && fitsFolded(field + ": " + t.toLatin1())) return t.toLatin1();
  return EncodeHeaderText(t, field.size() + 2);
}

// The value may bring its own folds, as encoded words do; folded keeps them and splits only lines
// that are still too long.
QByteArray header(const QByteArray& field, const QByteArray& value) { return folded(field + ": " + value) + kCrlf; }

// RFC 2231: the name's windows-1251 bytes, %-escaped, split into continuations of at most 60
// characters so that no header line grows long.
QByteArray extendedFileName(const QString& name) {
  const QByteArray bytes = cp1251::encodeLossy(name);
  // Leaves out *, ' and %, which have a meaning of their own in this parameter syntax and are
  // therefore escaped.
  static const QByteArray kPlain = QByteArrayLiteral("!#$&+-.^_`|~");
  QList<QByteArray> chunks{QByteArray()};
  for (const char ch : bytes) {
    const auto u = static_cast<unsigned char>(ch);
    QByteArray piece;
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || kPlain.contains(ch))
      piece = QByteArray(1, ch);
    else
      piece = '%' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
    // Tested before the piece is added, so a %XX escape is never divided between chunks. Of 25
    // Cyrillic letters, three characters each, 20 fill the first chunk with 60 and 5 go into the
    // second.
    if (chunks.back().size() + piece.size() > 60) chunks.push_back({});
    chunks.back() += piece;
  }
  if (chunks.size() == 1) return "filename*=" + kCharset + "''" + chunks.front();
  QByteArray out;
  for (qsizetype i = 0; i < chunks.size(); ++i) {
    if (i) out += ";\r\n ";
    // Only chunk 0 names the charset; the numbers tell the receiver the order in which to join the
    // chunks.
    out += "filename*" + QByteArray::number(i) + "*=" + (i == 0 ? kCharset + "''" : QByteArray()) + chunks[i];
  }
  return out;
}

// Day and month names come from fixed English tables, since the mail format wants them whatever
// the system's language. The date must be valid, because the tables are indexed by its day of week
// and month.
QByteArray rfc5322Date(const QDateTime& date) {
  static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDate d = date.date();
  const QTime t = date.time();
  const int offset = date.offsetFromUtc() / 60;
  // Hours and minutes are taken from the absolute offset and the sign is written apart: -210
  // minutes gives 3 and 30, so "-0330", and 180 gives "+0300".
  const int a = offset < 0 ? -offset : offset;
  return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 %8%9%10")
      .arg(QLatin1String(kDays[d.dayOfWeek() - 1]))
      .arg(d.day())
      .arg(QLatin1String(kMonths[d.month() - 1]))
      .arg(d.year())
      .arg(t.hour(), 2, 10, QLatin1Char('0'))
      .arg(t.minute(), 2, 10, QLatin1Char('0'))
      .arg(t.second(), 2, 10, QLatin1Char('0'))
      .arg(QLatin1Char(offset < 0 ? '-' : '+'))
      .arg(a / 60, 2, 10, QLatin1Char('0'))
      .arg(a % 60, 2, 10, QLatin1Char('0'))
      .toLatin1();
}

// An address as an error message may quote it: control characters shown as "?".
QString quoted(const QString& address) {
  QString s = address.left(200);
  for (QChar& c : s)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u'?';
  return s;
}

// Throws before the address reaches a header. What passes is printable ASCII, so the later
// toLatin1 calls lose nothing.
void requireAddress(const QString& address, const QString& what) {
  if (!IsSafeMailAddress(address))
    throw MailError(MailError::Kind::Message, QStringLiteral("Недопустимый адрес %1: <%2>").arg(what, quoted(address)));
}

QByteArray textPartHeaders() {
  return "Content-Type: text/plain; charset=\"" + kCharset + "\"\r\nContent-Transfer-Encoding: base64\r\n";
}

// The static local makes the global initialisation run once, even when several threads arrive
// together. It has to come before the first handle is created.
void initCurlOnce() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// Reports all bytes as taken; a smaller number would make libcurl abort the transfer with a write
// error.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct Upload {
  QByteArray data;
  qsizetype pos = 0;
};

// Copies the next piece, at most what the buffer holds, and moves pos on. Once everything is sent
// n is 0, which tells libcurl that the message has ended.
std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* u = static_cast<Upload*>(user);
  const auto n = std::min<qsizetype>(static_cast<qsizetype>(size * count), u->data.size() - u->pos);
  std::memcpy(buffer, u->data.constData() + u->pos, static_cast<std::size_t>(n));
  u->pos += n;
  return static_cast<std::size_t>(n);
}

// The server's last reply, kept from the lines it sent. Only what the server says is kept:
// what the client sends (the login among it) is never looked at.
struct ServerReply {
  QStringList lines;
  // Starts as true so that the first line received opens a new reply.
  bool complete = true;
  QString refusal;  // the last reply of code 4xx or 5xx: a QUIT that follows must not hide it
};

int onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type != CURLINFO_HEADER_IN) return 0;
  auto* reply = static_cast<ServerReply*>(user);
  const QString line = QString::fromLatin1(data, static_cast<qsizetype>(size)).trimmed();
  // A finished reply is cleared only when the next one begins, so the last reply remains readable
  // after the transfer. For "250-SIZE" then "250 OK" the first line clears the list and the second
  // joins it.
  if (reply->complete) reply->lines.clear();
  if (reply->lines.size() < 8) reply->lines << line;
  // "250-..." continues a reply, "250 ..." ends it.
  reply->complete = line.size() < 4 || line[3] != u'-';
  if (reply->complete && !reply->lines.isEmpty() &&
      (reply->lines.front().startsWith(u'4') || reply->lines.front().startsWith(u'5')))
    reply->refusal = reply->lines.join(u' ');
  return 0;
}

// Gives the name used in the URL and, if need be, in the Message-ID. One character other than an
// ASCII letter, digit, dot or hyphen replaces the whole name: "office_pc" becomes "localhost".
QString localDomain() {
  QString host = QSysInfo::machineHostName();
  for (const QChar c : host)
    if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'.' && c != u'-') return QStringLiteral("localhost");
  return host.isEmpty() ? QStringLiteral("localhost") : host;
}

// The host is pasted into a URL, so characters such as / or @, which would change how the URL is
// divided, are refused. The colon is admitted for IPv6 addresses, which ServerUrl puts in
// brackets.
bool safeHost(const QString& host) {
  if (host.isEmpty()) return false;
  for (const QChar c : host)
    if (!(c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_' || c == u':')))
      return false;
  return true;
}

}  // namespace

// The text is held as UTF-8 in the base class, which is why text() reads what() back with
// fromUtf8.
MailError::MailError(Kind kind, const QString& text) : std::runtime_error(text.toStdString()), kind_(kind) {}

bool IsSafeMailAddress(const QString& address) {
  if (address.isEmpty() || address.size() > 320) return false;
  for (const QChar c : address) {
    const char16_t u = c.unicode();
    if (u <= 0x20 || u >= 0x7F || u == u'<' || u == u'>') return false;
  }
  return true;
}

QString AttachmentBaseName(const QString& path) {
  QString name = path;
  name.replace(u'\\', u'/');
  // Without a separator lastIndexOf gives -1, so mid starts at 0 and the whole text is the name.
  name = name.mid(name.lastIndexOf(u'/') + 1);
  return oneLine(name).trimmed();
}

// The charset has one byte per character, so a split between bytes never cuts a character in two.
QByteArray EncodeHeaderText(const QString& text, qsizetype used) {
  const QByteArray bytes = cp1251::encodeLossy(text);
  // 42 bytes make 56 base64 characters: with "=?windows-1251?B?" and "?=" a word of 75. The
  // first word takes what is left of its line.
  const qsizetype first = std::max<qsizetype>(3, std::min<qsizetype>(42, (kFoldAt - used - 19) / 4 * 3));
  QByteArray out;
  // The test for i == 0 lets an empty text still produce one word with nothing in it.
  for (qsizetype i = 0; i < bytes.size() || i == 0;) {
    const qsizetype n = i == 0 ? first : 42;
    if (i) out += "\r\n ";
    out += "=?" + kCharset + "?B?" + bytes.mid(i, n).toBase64() + "?=";
    i += n;
  }
  return out;
}

QByteArray ComposeMessage(const MailMessage& m, const QDateTime& date, const QByteArray& messageId,
                          const QByteArray& boundary) {
  // Both addresses are checked before an attachment is opened or a header written.
  requireAddress(m.fromAddress, QStringLiteral("отправителя"));
  requireAddress(m.to, QStringLiteral("получателя"));

  QByteArray out;
  out += header("Date", rfc5322Date(date));
  out += header("Message-ID", '<' + messageId + '>');
  QByteArray from;
  if (!m.fromName.trimmed().isEmpty()) from = displayName("From", m.fromName) + ' ';
  out += header("From", from + '<' + m.fromAddress.toLatin1() + '>');
  out += header("To", '<' + m.to.toLatin1() + '>');
  out += header("Subject", headerText("Subject", m.subject));
  out += "MIME-Version: 1.0\r\n";
  // Line ends are settled before encoding, as base64 hides them from anything that handles the
  // message later.
  const QByteArray body = base64Lines(cp1251::encodeLossy(crlfText(m.body)));
  // Without attachments the text part's headers belong to the message itself and the boundary is
  // not used.
  if (m.attachments.empty()) return out + textPartHeaders() + kCrlf + body;

  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  out += "--" + boundary + kCrlf + textPartHeaders() + kCrlf + body;
  for (const MailAttachment& a : m.attachments) {
    QFile f(a.path);
    if (!f.open(QIODevice::ReadOnly))
      throw MailError(MailError::Kind::Message,
                      QStringLiteral("Не удалось прочитать вложение %1: %2").arg(a.path, f.errorString()));
    // The whole file is held in memory, and its base64 form is added to the message on top of
    // that.
    const QByteArray data = f.readAll();
    const QString name = AttachmentBaseName(a.path);
    out += "--" + boundary + kCrlf;
    // The fold before name= is written here and kept by folded. The 7 passed on is the length of
    // the blank, name= and the opening quote.
    out += header("Content-Type", oneLine(a.contentType).toLatin1() + ";\r\n name=\"" + EncodeHeaderText(name, 7) + '"');
    out += "Content-Transfer-Encoding: base64\r\n";
    // The name is sent in two forms, as RFC 2231 continuations and as encoded words in a plain
    // filename, for mail programs that read only one of them.
    out += "Content-Disposition: attachment;\r\n " + extendedFileName(name) + ";\r\n filename=\"" +
           EncodeHeaderText(name, 11) + "\"\r\n";
    out += kCrlf + base64Lines(data);
  }
  out += "--" + boundary + "--" + kCrlf;
  return out;
}

// Called before ComposeMessage has checked the address, so it has to cope with any text: with no @
// the domain is empty and the machine's name is used.
QByteArray NewMessageId(const QString& fromAddress) {
  // The sender's own domain when the address has a plain one, else this machine's name.
  const qsizetype at = fromAddress.lastIndexOf(u'@');
  QString domain = at >= 0 ? fromAddress.mid(at + 1) : QString();
  bool plain = !domain.isEmpty() && domain.size() <= 253 && !domain.startsWith(u'.') && !domain.endsWith(u'.');
  for (const QChar c : domain)
    if (!(c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'.' || c == u'-'))) plain = false;
  if (!plain) domain = localDomain();
  return QUuid::createUuid().toByteArray(QUuid::Id128) + '@' + domain.toLatin1();
}

QByteArray ComposeMessage(const MailMessage& message) {
  // Base64 contains neither a hyphen nor an underscore, so no line of an encoded part can be
  // mistaken for this boundary.
  const QByteArray boundary = "=_" + QUuid::createUuid().toByteArray(QUuid::Id128);
  return ComposeMessage(message, QDateTime::currentDateTime(), NewMessageId(message.fromAddress), boundary);
}

// ---- SmtpClient

struct SmtpClient::Impl {
  SmtpSettings server;
  bool requireTls = false;
  CURL* curl = nullptr;
  char errors[CURL_ERROR_SIZE] = {};
  ServerReply reply;

  // Runs while the members still exist, because the QUIT sent on cleanup can reach onDebug, which
  // writes into reply.
  ~Impl() { drop(); }

  void drop() {
    if (curl) curl_easy_cleanup(curl);  // a kept connection says QUIT here
    curl = nullptr;
  }

  void open(int connectTimeoutMs, int transferTimeoutMs) {
    // An existing handle is kept with its settings, so changed timeouts take effect only after a
    // drop.
    if (curl) return;
    if (!safeHost(server.host))
      throw MailError(MailError::Kind::Connect,
                      server.host.isEmpty() ? QStringLiteral("Не указан сервер исходящей почты (SMTP)")
                                            : QStringLiteral("Недопустимое имя сервера исходящей почты: %1").arg(quoted(server.host)));
    if (server.port < 1 || server.port > 65535)
      throw MailError(MailError::Kind::Connect, QStringLiteral("Недопустимый порт сервера исходящей почты: %1").arg(server.port));
    initCurlOnce();
    curl = curl_easy_init();
    if (!curl) throw MailError(MailError::Kind::Connect, QStringLiteral("Не удалось создать SMTP-клиент"));
    CURLcode rc = CURLE_OK;
    // After the first failure the remaining options are skipped, and rc keeps the code that
    // explains it.
    const auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
    };
    const QByteArray url = ServerUrl(server).toLatin1();
    set(CURLOPT_URL, url.constData());
    set(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    set(CURLOPT_USE_SSL, static_cast<long>(requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY, "");  // mail goes straight to its server, whatever the environment says
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(transferTimeoutMs));
    set(CURLOPT_ERRORBUFFER, errors);
    set(CURLOPT_WRITEFUNCTION, &discard);
    set(CURLOPT_DEBUGFUNCTION, &onDebug);
    set(CURLOPT_DEBUGDATA, &reply);
    set(CURLOPT_VERBOSE, 1L);  // feeds onDebug only; nothing is printed
    // With any other auth value no user name or password is set, so no login is attempted with
    // them.
    if (server.auth == SmtpSettings::Auth::Default) {
      QByteArray user = server.user.toUtf8();
      QByteArray password = server.password.toUtf8();
      set(CURLOPT_USERNAME, user.constData());
      set(CURLOPT_PASSWORD, password.constData());  // libcurl keeps its own copy
      password.fill('\0');
    }
    if (rc != CURLE_OK) {
      // Without this the next open would find a handle, return early and use it half configured.
      drop();
      throw MailError(MailError::Kind::Connect,
                      QStringLiteral("Ошибка настройки SMTP-клиента: ") + QString::fromLatin1(curl_easy_strerror(rc)));
    }
  }

  CURLcode perform() {
    errors[0] = '\0';
    // Clears what an earlier transfer left, so a refusal of one message is not reported for the
    // next.
    reply = {};
    return curl_easy_perform(curl);
  }

  // A refusal goes before the last reply, which may be the harmless answer to a closing command.
  QString replyText() const { return (reply.refusal.isEmpty() ? reply.lines.join(u' ') : reply.refusal).trimmed(); }

  // What went wrong, as the kind the callers tell apart: could not connect, or could not send.
  MailError failure(CURLcode rc, bool connecting) const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    const QString detail = (errors[0] ? QString::fromLocal8Bit(errors) : QString::fromLatin1(curl_easy_strerror(rc))).trimmed();
    // This local is the server's reply text and hides the settings member of the same name.
    const QString server = replyText();
    const auto withServer = [&](const QString& text) { return server.isEmpty() ? text : text + QStringLiteral(": ") + server; };
    using K = MailError::Kind;
    // These codes concern reaching the server, the secure channel or the login, so they are
    // Connect errors even when they arise during Send.
    switch (rc) {
      case CURLE_LOGIN_DENIED:
      case CURLE_AUTH_ERROR:
        return {K::Connect, withServer(QStringLiteral("Сервер не принял имя пользователя или пароль"))};
      case CURLE_USE_SSL_FAILED:
        return {K::Connect, QStringLiteral("Сервер не поддерживает защищённое соединение (STARTTLS)")};
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
        return {K::Connect, QStringLiteral("Сертификат сервера не прошёл проверку: ") + detail};
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        return {K::Connect, detail};
      default:
        break;
    }
    if (connecting) return {K::Connect, server.isEmpty() ? detail : server};
    // Tested before the codes below, because libcurl can report a refused command as a send error.
    // CURLE_SEND_ERROR with a 550 reply is a Send error; without any refusal it means a broken
    // connection.
    if (code >= 400 || !reply.refusal.isEmpty()) return {K::Send, server.isEmpty() ? detail : server};
    switch (rc) {
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_OPERATION_TIMEDOUT:
        return {K::Connect, withServer(detail)};
      default:
        return {K::Send, withServer(detail)};
    }
  }
};

SmtpClient::SmtpClient(const SmtpSettings& server, bool requireTls) : d_(std::make_unique<Impl>()) {
  d_->server = server;
  d_->requireTls = requireTls;
}

SmtpClient::~SmtpClient() = default;

QString SmtpClient::ServerUrl(const SmtpSettings& server) {
  // In a URL the colons of an IPv6 address would clash with the one before the port, hence the
  // brackets.
  const QString host = server.host.contains(u':') ? u'[' + server.host + u']' : server.host;
  return QStringLiteral("%1://%2:%3/%4")
      .arg(server.port == 465 ? QStringLiteral("smtps") : QStringLiteral("smtp"), host)
      .arg(server.port)
      .arg(localDomain());
}

void SmtpClient::Connect() {
  d_->open(connectTimeoutMs, transferTimeoutMs);
  // A harmless command brings the connection up through greeting, STARTTLS and login; libcurl
  // keeps it for the messages that follow.
  curl_easy_setopt(d_->curl, CURLOPT_UPLOAD, 0L);
  // The handle may come from an earlier Send; its recipient and sender are cleared so that the
  // custom command is sent instead of a message.
  curl_easy_setopt(d_->curl, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(d_->curl, CURLOPT_MAIL_FROM, static_cast<const char*>(nullptr));
  curl_easy_setopt(d_->curl, CURLOPT_CUSTOMREQUEST, "NOOP");
  const CURLcode rc = d_->perform();
  // Cleared whether or not the command worked, as options stay on the handle for later transfers.
  curl_easy_setopt(d_->curl, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  if (rc != CURLE_OK) {
    // Built first: drop sets curl to null, and the closing dialogue could overwrite the reply.
    const MailError error = d_->failure(rc, true);
    connected_ = false;
    d_->drop();
    throw error;
  }
  connected_ = true;
}

void SmtpClient::Send(const MailMessage& message) {
  // Message errors are thrown here, before a connection is opened or used. upload must outlive
  // perform, since libcurl reads it through a bare pointer.
  Upload upload{ComposeMessage(message)};
  d_->open(connectTimeoutMs, transferTimeoutMs);
  const QByteArray from = '<' + message.fromAddress.toLatin1() + '>';
  const QByteArray to = '<' + message.to.toLatin1() + '>';
  curl_slist* recipients = curl_slist_append(nullptr, to.constData());
  curl_easy_setopt(d_->curl, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  curl_easy_setopt(d_->curl, CURLOPT_MAIL_FROM, from.constData());
  curl_easy_setopt(d_->curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(d_->curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(d_->curl, CURLOPT_READFUNCTION, &readUpload);
  curl_easy_setopt(d_->curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(d_->curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.data.size()));
  const CURLcode rc = d_->perform();
  // The list and upload end with this call while the handle lives on, so its pointers to both are
  // cleared before the list is freed.
  curl_easy_setopt(d_->curl, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(d_->curl, CURLOPT_READDATA, static_cast<void*>(nullptr));
  curl_slist_free_all(recipients);
  if (rc != CURLE_OK) {
    const MailError error = d_->failure(rc, false);
    // Only a broken connection is dropped, and the next Send then opens a new one. After a refusal
    // the handle stays, so the next message can use the same connection.
    if (error.kind() == MailError::Kind::Connect) {
      connected_ = false;
      d_->drop();
    }
    throw error;
  }
  connected_ = true;
}

// Can be called repeatedly: drop does nothing once the handle is gone. A later Connect or Send
// opens a new one.
void SmtpClient::Disconnect() {
  d_->drop();
  connected_ = false;
}
