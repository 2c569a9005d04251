// A mail message built as the mailing window and the result window build one. The input gives,
// one per line, the sender's address, the sender's name, the recipient, the subject and the
// name of an attachment (empty: none), and then the body. An address may be refused with an
// error; a message that is built must keep the mail standard: lines ended by CR LF, header
// lines of printable ASCII within 998 bytes, folded lines never blank, each header the message
// needs exactly once (Message-ID and Date among them), and the name, subject and body reading
// back as they were given.

#include <QDir>
#include <QFile>

#include <map>

#include "documents/kv_mail.h"
#include "fuzz/fuzz_support.h"
#include "platform/codec/cp1251.h"

namespace {

QString oneLine(QString s) {
  for (QChar& c : s)
    if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
  return s;
}

// As the message can carry it: Windows-1251, with what the code page lacks as "?".
QString carried(const QString& s) { return cp1251::decode(cp1251::encodeLossy(s)); }

QByteArray unfolded(const QByteArray& value) {
  QByteArray v = value;
  v.replace("\r\n", "");
  return v;
}

// A header text: plain, or encoded words only (blanks between them do not count).
QString decodedText(const QByteArray& value) {
  static const QByteArray prefix = "=?windows-1251?B?";
  if (!value.contains("=?")) return QString::fromLatin1(value);
  QByteArray bytes;
  for (const QByteArray& word : value.split(' ')) {
    if (word.isEmpty()) continue;
    if (!word.startsWith(prefix) || !word.endsWith("?=") || word.size() > 75)
      fuzz::Fail("a header mixes encoded words with other text", QString::fromLatin1(value));
    bytes += QByteArray::fromBase64(word.mid(prefix.size(), word.size() - prefix.size() - 2));
  }
  return cp1251::decode(bytes);
}

// The headers of one part: name -> unfolded values, with every line checked.
std::multimap<QByteArray, QByteArray> headers(const QByteArray& block) {
  std::multimap<QByteArray, QByteArray> out;
  QByteArray name, value;
  const auto flush = [&] {
    if (name.isEmpty()) return;
    const QByteArray v = unfolded(value);
    FUZZ_CHECK(v.startsWith(' '), QString::fromLatin1(name + ':' + value.left(200)));
    out.emplace(name.toLower(), v.mid(1));
  };
  for (const QByteArray& line : block.split('\n')) {
    QByteArray l = line;
    if (l.endsWith('\r')) l.chop(1);
    if (l.isEmpty()) continue;
    FUZZ_CHECK(l.size() <= 998, QString::fromLatin1(l.left(200)) + QStringLiteral("... (%1 bytes)").arg(l.size()));
    for (const char c : l)
      FUZZ_CHECK((c >= 0x20 && c <= 0x7E) || c == '\t', QStringLiteral("byte %1 in a header").arg(int(uchar(c))));
    if (l[0] == ' ' || l[0] == '\t') {
      FUZZ_CHECK(!l.trimmed().isEmpty(), QStringLiteral("a folded header line of blanks only"));
      FUZZ_CHECK(!name.isEmpty(), QString::fromLatin1(l));
      value += "\r\n" + l;
      continue;
    }
    flush();
    const qsizetype colon = l.indexOf(':');
    FUZZ_CHECK(colon > 0, QString::fromLatin1(l.left(200)));
    name = l.left(colon);
    for (const char c : name) FUZZ_CHECK(c > 0x20 && c < 0x7F, QString::fromLatin1(l.left(200)));
    // The value follows a blank, on this line or, folded, on the next.
    value = l.mid(colon + 1);
    FUZZ_CHECK(value.isEmpty() || value.startsWith(' '), QString::fromLatin1(l.left(200)));
  }
  flush();
  return out;
}

QByteArray single(const std::multimap<QByteArray, QByteArray>& h, const char* name) {
  FUZZ_CHECK(h.count(name) == 1, QStringLiteral("%1 headers named %2").arg(h.count(name)).arg(QLatin1String(name)));
  return h.find(name)->second;
}

QString bodyText(const QByteArray& base64Lines) {
  for (const QByteArray& line : base64Lines.split('\n'))
    FUZZ_CHECK(line.size() <= 78, QStringLiteral("a body line of %1 bytes").arg(line.size()));
  return cp1251::decode(QByteArray::fromBase64(unfolded(base64Lines)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  const QString text = QString::fromUtf8(fuzz::Bytes(data, size));
  QStringList fields = text.split(u'\n');
  while (fields.size() < 6) fields << QString();
  MailMessage m;
  m.fromAddress = fields[0];
  m.fromName = fields[1];
  m.to = fields[2];
  m.subject = fields[3];
  m.body = fields.mid(5).join(u'\n');
  QString attachment = fields[4];
  attachment.replace(u'/', u'_').replace(QChar(0), u'_');
  if (attachment == QLatin1String(".") || attachment == QLatin1String("..")) attachment.clear();
  if (!attachment.isEmpty() && attachment.toUtf8().size() < 200) {
    QDir(fuzz::ScratchDir()).mkpath(QStringLiteral("att"));
    const QString path = fuzz::ScratchPath(QStringLiteral("att/") + attachment);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
      f.write("a;b\r\n");
      f.close();
      m.attachments.push_back({path});
    }
  }

  QByteArray message;
  try {
    message = ComposeMessage(m);
  } catch (const MailError& e) {
    fuzz::Refused(e);
    FUZZ_CHECK(e.kind() == MailError::Kind::Message, e.text());
    fuzz::EndRun();
    return 0;
  }
  for (qsizetype i = 0; i < message.size(); ++i) {
    if (message[i] == '\n') FUZZ_CHECK(i > 0 && message[i - 1] == '\r', QStringLiteral("a bare LF at %1").arg(i));
    if (message[i] == '\r') FUZZ_CHECK(i + 1 < message.size() && message[i + 1] == '\n', QStringLiteral("a bare CR"));
  }
  const qsizetype end = message.indexOf("\r\n\r\n");
  FUZZ_CHECK(end > 0, QStringLiteral("no end of the headers"));
  const auto h = headers(message.left(end + 2));
  for (const char* name : {"date", "message-id", "mime-version", "content-type", "to"}) single(h, name);
  FUZZ_CHECK(single(h, "to") == '<' + m.to.toLatin1() + '>', QString::fromLatin1(single(h, "to")));
  const QByteArray id = single(h, "message-id");
  FUZZ_CHECK(id.startsWith('<') && id.endsWith('>') && id.count('@') == 1 && !id.contains(' '), QString::fromLatin1(id));
  FUZZ_CHECK(decodedText(single(h, "subject")) == carried(oneLine(m.subject)), m.subject);

  const QByteArray from = single(h, "from");
  const QByteArray address = '<' + m.fromAddress.toLatin1() + '>';
  FUZZ_CHECK(from.endsWith(address), QString::fromLatin1(from));
  const QString name = oneLine(m.fromName).trimmed();
  if (!name.isEmpty()) {
    QByteArray shown = from.left(from.size() - address.size());
    FUZZ_CHECK(shown.endsWith(' '), QString::fromLatin1(from));
    shown.chop(1);
    QString read;
    if (shown.startsWith('"')) {
      FUZZ_CHECK(shown.size() >= 2 && shown.endsWith('"'), QString::fromLatin1(shown));
      for (qsizetype i = 1; i + 1 < shown.size(); ++i) {
        if (shown[i] == '\\') ++i;
        read += QLatin1Char(shown[i]);
      }
    } else {
      read = decodedText(shown);
    }
    FUZZ_CHECK(read == carried(name), name + QStringLiteral(" | ") + read);
  }

  const QString body = carried(QString(m.body).replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n').replace(
      u'\n', QLatin1String("\r\n")));
  if (m.attachments.empty()) {
    FUZZ_CHECK(bodyText(message.mid(end + 4)) == body, QStringLiteral("the body changed"));
  } else {
    const QByteArray type = single(h, "content-type");
    const qsizetype b = type.indexOf("boundary=\"");
    FUZZ_CHECK(b > 0, QString::fromLatin1(type));
    const QByteArray boundary = "--" + type.mid(b + 10, type.indexOf('"', b + 10) - b - 10);
    // The parts: the text, then the attachment, each with headers of its own.
    QByteArray rest = message.mid(end + 4);
    int count = 0;
    for (qsizetype at = rest.indexOf(boundary + "\r\n"); at >= 0; at = rest.indexOf(boundary + "\r\n", at + 1)) {
      const qsizetype start = at + boundary.size() + 2;
      const qsizetype headEnd = rest.indexOf("\r\n\r\n", start);
      FUZZ_CHECK(headEnd > 0, QStringLiteral("a part without headers"));
      const auto ph = headers(rest.mid(start, headEnd + 2 - start));
      single(ph, "content-type");
      single(ph, "content-transfer-encoding");
      const qsizetype next = rest.indexOf(boundary, headEnd);
      FUZZ_CHECK(next > 0, QStringLiteral("a part without its end"));
      const QString content = bodyText(rest.mid(headEnd + 4, next - headEnd - 4));
      if (count == 0) FUZZ_CHECK(content == body, QStringLiteral("the body changed"));
      ++count;
    }
    FUZZ_CHECK(count == 2, QStringLiteral("%1 parts").arg(count));
    FUZZ_CHECK(rest.endsWith(boundary + "--\r\n"), QStringLiteral("no closing boundary"));
  }
  fuzz::EndRun();
  return 0;
}
