/*
 * Tests how mail messages are composed and then sent over SMTP. The compose tests pass a fixed
 * date, message id and boundary, so the result can be compared byte for byte, and the last one
 * lets the code pick its own id. The client tests talk to a small server on the loopback address
 * and read back the mails and commands it recorded. Failures are expected as MailError, whose kind
 * tells a bad message, a failed connection and a refused send apart. Nearly every case starts from
 * the same sample message and changes only the fields it is about.
 */
#include "documents/kv_mail.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include "tests/documents/smtp_test_server.h"
#include "tests/support/qt_app.h"
#include "tests/support/qt_print.h"

namespace {

// The offset is fixed at +03:00 rather than taken from local time, so the Date header reads the
// same in whatever time zone the tests run.
const QDateTime kDate(QDate(2026, 12, 17), QTime(10, 5, 0), Qt::OffsetFromUTC, 3 * 3600);

// The name, subject and body are Cyrillic, so they have to be encoded, and the body uses a bare
// LF. Tests that need plain ASCII headers or CR LF overwrite these fields.
MailMessage sample() {
  MailMessage m;
  m.fromAddress = QStringLiteral("shop@example.ru");
  m.fromName = QStringLiteral("Автосалон");
  m.to = QStringLiteral("client@example.com");
  m.subject = QStringLiteral("Отчёт");
  m.body = QStringLiteral("Строка 1\nСтрока 2");
  return m;
}

// Authentication and credentials keep their SmtpSettings defaults; a test that needs them sets
// them on the returned copy.
SmtpSettings localServer(quint16 port) {
  SmtpSettings s;
  s.host = QStringLiteral("127.0.0.1");
  s.port = port;
  return s;
}

}  // namespace

// With no attachment the boundary "B" goes unused and the message has a single part. The base64
// body decodes to 18 windows-1251 bytes: two lines of 8 and a CR LF between them, although the
// sample holds only LF. The line break is therefore normalised before encoding.
TEST(MailCompose, PlainMessageIsExactText) {
  EXPECT_EQ(ComposeMessage(sample(), kDate, "1@example.ru", "B"),
            QByteArray("Date: Thu, 17 Dec 2026 10:05:00 +0300\r\n"
                       "Message-ID: <1@example.ru>\r\n"
                       "From: =?windows-1251?B?wOLy7vHg6+7t?= <shop@example.ru>\r\n"
                       "To: <client@example.com>\r\n"
                       "Subject: =?windows-1251?B?zvL3uPI=?=\r\n"
                       "MIME-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=\"windows-1251\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n"
                       "\r\n"
                       "0fLw7urgIDENCtHy8O7q4CAy\r\n"));
}

TEST(MailCompose, AttachmentNameIsEncodedAndReducedToItsBaseName) {
  QTemporaryDir dir;
  // The file sits in a subfolder so that a directory part leaking into the attachment name would
  // change the expected text.
  QDir().mkpath(dir.filePath(QStringLiteral("sub")));
  const QString path = dir.filePath(QStringLiteral("sub/отчет.txt"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("a;b\r\n");
  f.close();
  MailMessage m = sample();
  // The expected base64 equals that of the LF body in the plain message, so an existing CR is not
  // doubled.
  m.body = QStringLiteral("Строка 1\r\nСтрока 2");  // CR LF stays CR LF
  m.subject = QStringLiteral("Report");
  // An ASCII name stays a quoted string instead of an encoded word, and its inner quotes are
  // escaped with backslashes.
  m.fromName = QStringLiteral("Shop \"A\"");
  m.attachments.push_back({path});
  // The attachment name appears in two forms: as an encoded word in name and filename, and
  // percent-encoded in filename*, where %EE%F2%F7%E5%F2 are the windows-1251 bytes of the five
  // Cyrillic letters. The five file bytes, CR LF included, become YTtiDQo= unchanged.
  EXPECT_EQ(ComposeMessage(m, kDate, "1@example.ru", "B"),
            QByteArray("Date: Thu, 17 Dec 2026 10:05:00 +0300\r\n"
                       "Message-ID: <1@example.ru>\r\n"
                       "From: \"Shop \\\"A\\\"\" <shop@example.ru>\r\n"
                       "To: <client@example.com>\r\n"
                       "Subject: Report\r\n"
                       "MIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"B\"\r\n"
                       "\r\n"
                       "--B\r\n"
                       "Content-Type: text/plain; charset=\"windows-1251\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n"
                       "\r\n"
                       "0fLw7urgIDENCtHy8O7q4CAy\r\n"
                       "--B\r\n"
                       "Content-Type: text/plain;charset=\"windows-1251\";\r\n"
                       " name=\"=?windows-1251?B?7vL35fIudHh0?=\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n"
                       "Content-Disposition: attachment;\r\n"
                       " filename*=windows-1251''%EE%F2%F7%E5%F2.txt;\r\n"
                       " filename=\"=?windows-1251?B?7vL35fIudHh0?=\"\r\n"
                       "\r\n"
                       "YTtiDQo=\r\n"
                       "--B--\r\n"));
}

TEST(MailCompose, HeadersCannotBeInjected) {
  // A line break in a subject or a name stays inside its header.
  MailMessage m = sample();
  m.subject = QStringLiteral("Hi\r\nBcc: victim@example.com");
  const QByteArray text = ComposeMessage(m, kDate, "1@example.ru", "B");
  // CR and LF each turn into one blank, hence the two blanks after "Hi".
  EXPECT_TRUE(text.contains("Subject: Hi  Bcc: victim@example.com\r\n"));
  EXPECT_FALSE(text.contains("\r\nBcc:"));

  // Long text is split into encoded words of at most 75 characters on folded lines.
  const QByteArray long_ = EncodeHeaderText(QString(100, QChar(0x0416)));
  // Splitting at LF leaves the CR and the folding blank on the pieces; trimming removes both, so
  // only the encoded word is measured.
  for (const QByteArray& word : long_.split('\n')) EXPECT_LE(word.trimmed().size(), 75);
  // The charset prefix and the closing mark take 19 of the 75 characters, leaving 56 base64
  // characters or 42 bytes. A hundred one-byte letters therefore need three words.
  EXPECT_EQ(long_.count("=?windows-1251?B?"), 3);

  // Addresses that could end a command or a header early are refused before anything is made.
  for (const QString& bad : {QStringLiteral("a@b.ru\r\nRCPT TO:<x@y.ru>"), QStringLiteral("a@b.ru\n"),
                             QStringLiteral("a@b.ru\r"), QStringLiteral("a b@c.ru"), QStringLiteral("a@b.ru>"),
                             QStringLiteral(""), QStringLiteral("адрес@b.ru")}) {
    EXPECT_FALSE(IsSafeMailAddress(bad)) << bad.toStdString();
    MailMessage to = sample();
    to.to = bad;
    try {
      ComposeMessage(to, kDate, "1@example.ru", "B");
      // Does not leave the test, so the remaining addresses are still tried.
      ADD_FAILURE() << "accepted " << bad.toStdString();
    } catch (const MailError& e) {
      EXPECT_EQ(e.kind(), MailError::Kind::Message);
      // The error text stays on one line even when the refused address contains a line break.
      EXPECT_FALSE(e.text().contains(u'\n'));
    }
  }
  // The sender is checked by the same rule as the recipient.
  MailMessage from = sample();
  from.fromAddress = QStringLiteral("shop@example.ru\r\n");
  EXPECT_THROW(ComposeMessage(from, kDate, "1@example.ru", "B"), MailError);
  EXPECT_TRUE(IsSafeMailAddress(QStringLiteral("first.last+tag@mail.example.ru")));
}

TEST(MailCompose, AttachmentBaseName) {
  EXPECT_EQ(AttachmentBaseName(QStringLiteral("/tmp/x/отчет.txt")), QStringLiteral("отчет.txt"));
  // Backslashes count as separators on every platform, and a path that ends in a separator gives
  // an empty name.
  EXPECT_EQ(AttachmentBaseName(QStringLiteral("..\\..\\etc\\passwd")), QStringLiteral("passwd"));
  EXPECT_EQ(AttachmentBaseName(QStringLiteral("../secret.txt")), QStringLiteral("secret.txt"));
  EXPECT_EQ(AttachmentBaseName(QStringLiteral("plain.txt")), QStringLiteral("plain.txt"));
  EXPECT_EQ(AttachmentBaseName(QStringLiteral("dir/")), QString());
}

TEST(SmtpClientTest, ClosedPortCannotConnect) {
  testing_support::qtApp();
  SmtpSettings s = localServer(ClosedLocalPort());
  s.auth = SmtpSettings::Auth::Default;
  s.user = QStringLiteral("user");
  // Set only so that the check below can show that the password does not get into the error text.
  s.password = QStringLiteral("Pa55-secret");
  SmtpClient client(s);
  try {
    client.Connect();
    FAIL() << "connected to a closed port";
  } catch (const MailError& e) {
    EXPECT_EQ(e.kind(), MailError::Kind::Connect);
    EXPECT_FALSE(e.text().contains(QStringLiteral("Pa55-secret")));
  }
  EXPECT_FALSE(client.Connected());
  // Sending connects first and fails the same way.
  try {
    client.Send(sample());
    FAIL() << "sent through a closed port";
  } catch (const MailError& e) {
    EXPECT_EQ(e.kind(), MailError::Kind::Connect);
  }
}

// Connect is called once and both messages share that session: the server must count one
// connection and one QUIT, the latter sent by Disconnect.
TEST(SmtpClientTest, MessagesGoOutOverOneConnection) {
  testing_support::qtApp();
  TestSmtpServer server;
  SmtpClient client(localServer(server.port()));
  client.Connect();
  EXPECT_TRUE(client.Connected());
  MailMessage m = sample();
  client.Send(m);
  m.to = QStringLiteral("second@example.com");
  client.Send(m);
  client.Disconnect();
  EXPECT_FALSE(client.Connected());

  const auto mails = server.mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].from, "<shop@example.ru>");
  EXPECT_EQ(mails[0].to, QList<QByteArray>{"<client@example.com>"});
  EXPECT_EQ(mails[1].to, QList<QByteArray>{"<second@example.com>"});
  EXPECT_TRUE(mails[0].data.contains("Subject: =?windows-1251?B?zvL3uPI=?=\r\n"));
  EXPECT_TRUE(mails[0].data.endsWith("0fLw7urgIDENCtHy8O7q4CAy\r\n"));
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.commands().count("QUIT"), 1);
}

TEST(SmtpClientTest, RefusedRecipientCouldNotSend) {
  testing_support::qtApp();
  // The refused address is given in angle brackets, the form in which this server also records
  // recipients.
  TestSmtpServer server({"<nobody@example.com>"});
  SmtpClient client(localServer(server.port()));
  client.Connect();
  MailMessage m = sample();
  m.to = QStringLiteral("nobody@example.com");
  try {
    client.Send(m);
    FAIL() << "a refused recipient was sent to";
  } catch (const MailError& e) {
    EXPECT_EQ(e.kind(), MailError::Kind::Send);
    // The server's reply code and wording must reach the caller, since they tell why the recipient
    // was refused.
    EXPECT_TRUE(e.text().contains(QStringLiteral("550"))) << e.text().toStdString();
    EXPECT_TRUE(e.text().contains(QStringLiteral("Recipient address rejected"))) << e.text().toStdString();
  }
  // The next recipient still gets the message.
  client.Send(sample());
  client.Disconnect();
  ASSERT_EQ(server.mails().size(), 1u);
  EXPECT_EQ(server.mails()[0].to, QList<QByteArray>{"<client@example.com>"});
}

TEST(SmtpClientTest, RequiredTlsRefusesAPlainServer) {
  testing_support::qtApp();
  TestSmtpServer server;
  // The second argument makes TLS mandatory. Send connects by itself here, so the failure is of
  // kind Connect and comes before any message is handed over.
  SmtpClient client(localServer(server.port()), true);
  try {
    client.Send(sample());
    FAIL() << "sent without TLS";
  } catch (const MailError& e) {
    EXPECT_EQ(e.kind(), MailError::Kind::Connect);
    EXPECT_EQ(e.text(), QStringLiteral("Сервер не поддерживает защищённое соединение (STARTTLS)"));
  }
  EXPECT_TRUE(server.mails().empty());
  EXPECT_FALSE(server.commands().contains("MAIL FROM:<shop@example.ru>"));
}

TEST(SmtpClientTest, ServerUrl) {
  SmtpSettings s;
  s.host = QStringLiteral("smtp.example.ru");
  // Port 465 selects smtps, with TLS from the first byte; 587 gives plain smtp.
  s.port = 465;
  EXPECT_TRUE(SmtpClient::ServerUrl(s).startsWith(QStringLiteral("smtps://smtp.example.ru:465/")));
  s.port = 587;
  EXPECT_TRUE(SmtpClient::ServerUrl(s).startsWith(QStringLiteral("smtp://smtp.example.ru:587/")));
  // The host becomes part of a URL, where a slash, question mark or at sign would end it or start
  // another part. Such a host is refused on connecting.
  s.host = QStringLiteral("evil.ru/x?@other");
  SmtpClient client(s);
  try {
    client.Connect();
    FAIL();
  } catch (const MailError& e) {
    EXPECT_EQ(e.kind(), MailError::Kind::Connect);
  }
}

// The mail standard allows no header line above 998 bytes: long names and subjects are folded
// before blanks within 78 characters, or sent as encoded words when no blank allows it.
TEST(MailCompose, LongHeadersAreFoldedWithinTheLineLimit) {
  MailMessage m = sample();
  m.fromName = QString(900, u'"');  // 1,816 bytes on one line as a quoted string
  m.subject = QStringLiteral("Price list for December: new cars in stock, prices valid until the end of the month");
  const QByteArray text = ComposeMessage(m, kDate, "1@example.ru", "B");
  // The added 2 keeps the CR LF of the last header, so that line is checked in its complete form
  // too.
  const QByteArray headers = text.left(text.indexOf("\r\n\r\n") + 2);
  // Splitting at LF leaves the CR in place, so 79 here means 78 characters of text.
  for (const QByteArray& line : headers.split('\n')) EXPECT_LE(line.size(), 79) << line.constData();
  // Up to "until the" the line has 75 characters; " end" would make it 79, so the fold falls
  // before that blank, which then opens the next line.
  EXPECT_TRUE(headers.contains("Subject: Price list for December: new cars in stock, prices valid until the\r\n"
                               " end of the month\r\n"))
      << headers.constData();
  // "From: " takes 6 characters of the first line. A word of 42 bytes is 75 long and would reach
  // 81, while 39 bytes give 71 and fit at 77. The remaining 861 bytes fill 21 more words, rounded
  // up.
  EXPECT_TRUE(headers.contains("From: =?windows-1251?B?IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIi?=\r\n"
                               " =?windows-1251?B?"))
      << headers.constData();
  EXPECT_TRUE(headers.contains("IiIiIiIiIiIi?= <shop@example.ru>\r\nTo: <client@example.com>\r\n")) << headers.constData();
  // The first word takes 39 bytes of the name, every other one 42.
  EXPECT_EQ(headers.count("=?windows-1251?B?"), 1 + (900 - 39 + 41) / 42);

  // A word too long for one line goes into encoded words as well; short texts stay as they are.
  m.fromName = QStringLiteral("Shop");
  m.subject = QString(100, u'x');
  // "Subject: " takes 9 characters, so the first word holds only 36 bytes: 48 base64 characters
  // and 19 of framing make 76 in all.
  EXPECT_TRUE(ComposeMessage(m, kDate, "1@example.ru", "B")
                  .contains("From: \"Shop\" <shop@example.ru>\r\nTo: <client@example.com>\r\n"
                            "Subject: =?windows-1251?B?eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4?=\r\n"
                            " =?windows-1251?B?"));
}

TEST(MailCompose, EveryMessageHasItsOwnMessageIdAndADate) {
  const QByteArray a = ComposeMessage(sample());
  const QByteArray b = ComposeMessage(sample());
  const auto id = [](const QByteArray& text) {
    const qsizetype at = text.indexOf("\r\nMessage-ID: <");
    // 15 is the length of the searched text, CR LF and opening bracket included. A missing header
    // gives an empty id, which fails the checks below.
    return at < 0 ? QByteArray() : text.mid(at + 15, text.indexOf('>', at) - at - 15);
  };
  EXPECT_TRUE(a.startsWith("Date: ")) << a.constData();
  EXPECT_TRUE(id(a).endsWith("@example.ru")) << a.constData();
  // 32 characters of unique part, then the 11 of "@example.ru", taken from the sender's address.
  EXPECT_EQ(id(a).size(), 32 + 11);
  EXPECT_NE(id(a), id(b));
  // An address without a plain domain takes this machine's name instead.
  EXPECT_FALSE(NewMessageId(QStringLiteral("shop@[127.0.0.1]")).contains('['));
}
