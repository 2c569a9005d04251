#pragma once
// Outgoing mail over SMTP (libcurl): plain-text messages in Windows-1251 with encoded headers
// and optional text attachments, sent one recipient at a time.
//
// A message travels through STARTTLS whenever the server offers it, with the server's
// certificate checked; port 465 speaks TLS from the first byte. With requireTls a server
// without STARTTLS is refused before anything is sent. The mail password goes to libcurl
// only: it never appears in an error text or a log.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/kv_options.h"

// A file sent with the message; the receiver sees only its base name.
struct MailAttachment {
  QString path;
  QString contentType = QStringLiteral("text/plain;charset=\"windows-1251\"");
};

struct MailMessage {
  QString fromAddress;
  QString fromName;
  QString to;  // one recipient per message
  QString subject;
  QString body;
  std::vector<MailAttachment> attachments;
};

class MailError : public std::runtime_error {
 public:
  // Message: the message cannot be made (an address refused, an attachment unreadable);
  // Connect: the server could not be reached, refused the secure channel or the login, or the
  // connection broke; Send: the server is there but refused this message.
  enum class Kind { Message, Connect, Send };
  MailError(Kind kind, const QString& text);
  Kind kind() const { return kind_; }
  QString text() const { return QString::fromUtf8(what()); }

 private:
  Kind kind_;
};

// An address that may go into an envelope and a header: not empty, printable ASCII, with no
// line break, blank or angle bracket that could end the command or the header early.
bool IsSafeMailAddress(const QString& address);

// The name a file is sent under: the last part of the path, whichever separator it uses.
QString AttachmentBaseName(const QString& path);

// A header text as RFC 2047 encoded words in windows-1251 (base64), folded between words.
// used: the characters already on the line of the first word, which is made short enough to
// keep that line within 78.
QByteArray EncodeHeaderText(const QString& text, qsizetype used = 0);

// The message as it goes on the wire: headers (Date, Message-ID, From, To, Subject, folded
// within 78 characters wherever a blank allows and never above the standard's 998), the body in
// windows-1251 with CR LF line ends, and each attachment, all parts in base64. date, messageId
// (what stands between the angle brackets of Message-ID) and boundary are fixed by the caller
// so that the text is reproducible; throws MailError(Message).
QByteArray ComposeMessage(const MailMessage& message, const QDateTime& date, const QByteArray& messageId,
                          const QByteArray& boundary);
// The same with the current time, a new Message-ID and a fresh boundary.
QByteArray ComposeMessage(const MailMessage& message);

// A Message-ID of its own for every message: a random unique part, "@" and the sender's
// domain (this machine's name when the address has no plain one).
QByteArray NewMessageId(const QString& fromAddress);

class SmtpClient {
 public:
  // server: as SetupSmtp filled it. requireTls: refuse a server that offers no STARTTLS.
  explicit SmtpClient(const SmtpSettings& server, bool requireTls = false);
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  // Opens the connection (greeting, EHLO, STARTTLS, login) and keeps it for the sends that
  // follow. Throws MailError(Connect).
  void Connect();
  // Sends to message.to alone, connecting first when not connected. Throws MailError: Message
  // before anything is sent, Connect when the connection failed or broke, Send when the
  // server refused the message.
  void Send(const MailMessage& message);
  // Says goodbye to the server; nothing happens when not connected.
  void Disconnect();
  bool Connected() const { return connected_; }

  int connectTimeoutMs = 30000;
  int transferTimeoutMs = 120000;

  // The address libcurl is given: smtps:// for port 465, smtp:// otherwise, with the local
  // host name as the EHLO domain.
  static QString ServerUrl(const SmtpSettings& server);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
  bool connected_ = false;
};
