/*
 * Serves a small SMTP dialogue on a thread of its own and records what clients sent. The
 * constructor starts the thread and returns once the port is known. The loop then alternates
 * between accepting sockets and passing complete lines to `serve`, which moves a client between
 * command and message mode. Mails and commands cross to the test's thread as copies taken under
 * the mutex. The destructor raises the stop flag and joins the thread.
 */
#pragma once
// A mail server on 127.0.0.1 for the tests: plain SMTP without TLS or login, just enough for
// a client to connect, send and quit. It runs in its own thread, since the client under test
// blocks the test's thread while it talks. Refused recipients get 550 at RCPT.

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <memory>
#include <semaphore>
#include <vector>

class TestSmtpServer : public QThread {
 public:
  struct Mail {
    QByteArray from;
    QList<QByteArray> to;
    QByteArray data;  // as received, dots unstuffed, without the final "."
  };

  explicit TestSmtpServer(QList<QByteArray> refused = {}) : refused_(std::move(refused)) {
    start();
    // `run` stores the port before it releases the semaphore, so `port()` is valid once
    // construction ends, although `port_` is a plain field.
    ready_.acquire();
  }
  ~TestSmtpServer() override {
    // The flag comes first, or `wait()` would not return. The join belongs in this destructor
    // because `run` uses the members destroyed after it.
    stop_ = true;
    wait();
  }

  quint16 port() const { return port_; }
  std::vector<Mail> mails() const {
    QMutexLocker lock(&mutex_);
    return mails_;
  }
  QList<QByteArray> commands() const {
    QMutexLocker lock(&mutex_);
    return commands_;
  }
  int connections() const { return connections_; }

 protected:
  void run() override {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    port_ = server.serverPort();
    ready_.release();
    // Declared after the server, so the sockets are deleted first. They are the server's children,
    // and it would otherwise delete them too.
    std::vector<std::unique_ptr<Client>> clients;
    while (!stop_) {
      if (server.waitForNewConnection(5)) {
        while (QTcpSocket* s = server.nextPendingConnection()) {
          ++connections_;
          auto c = std::make_unique<Client>();
          c->socket.reset(s);
          reply(*c, "220 test ESMTP");
          clients.push_back(std::move(c));
        }
      }
      for (auto& c : clients) {
        if (c->socket->bytesAvailable() == 0) c->socket->waitForReadyRead(1);
        while (c->socket->canReadLine()) serve(*c, c->socket->readLine());
      }
      std::erase_if(clients, [](const auto& c) { return c->socket->state() == QAbstractSocket::UnconnectedState; });
    }
  }

 private:
  struct Client {
    std::unique_ptr<QTcpSocket> socket;
    bool inData = false;
    Mail mail;
  };

  void reply(Client& c, const QByteArray& line) {
    c.socket->write(line + "\r\n");
    c.socket->flush();
    // The thread runs no event loop, so the reply is pushed out here.
    c.socket->waitForBytesWritten(1000);
  }

  void serve(Client& c, QByteArray line) {
    if (c.inData) {
      if (line == ".\r\n") {
        c.inData = false;
        {
          // The lock ends before the reply, which may block for a second. Storing first means a
          // client that has read the 250 finds its mail in `mails()`.
          QMutexLocker lock(&mutex_);
          mails_.push_back(c.mail);
        }
        c.mail = {};
        reply(c, "250 2.0.0 queued");
        return;
      }
      // The end test above sees the raw line, so "..\r\n" does not end the message and is stored
      // as ".\r\n".
      if (line.startsWith('.')) line.remove(0, 1);
      c.mail.data += line;
      return;
    }
    const QByteArray command = line.trimmed();
    {
      QMutexLocker lock(&mutex_);
      commands_ << command;
    }
    const QByteArray verb = command.left(4).toUpper();
    if (verb == "EHLO")
      reply(c, "250-test\r\n250 8BITMIME");
    else if (verb == "HELO" || verb == "NOOP" || verb == "RSET")
      reply(c, "250 OK");
    else if (verb == "MAIL") {
      c.mail = {};
      // "MAIL FROM:<x>" gives "<x>", brackets included. Without a colon `indexOf` returns -1 and
      // the whole command is kept.
      c.mail.from = command.mid(command.indexOf(':') + 1);
      reply(c, "250 OK");
    } else if (verb == "RCPT") {
      const QByteArray to = command.mid(command.indexOf(':') + 1);
      // The comparison is exact, so refused entries need the angle brackets and the same letter
      // case.
      if (refused_.contains(to)) {
        reply(c, "550 5.1.1 " + to + ": Recipient address rejected");
      } else {
        c.mail.to << to;
        reply(c, "250 OK");
      }
    } else if (verb == "DATA") {
      c.inData = true;
      reply(c, "354 End data with <CR><LF>.<CR><LF>");
    } else if (verb == "QUIT") {
      reply(c, "221 Bye");
      c.socket->disconnectFromHost();
    } else {
      reply(c, "502 Command not implemented");
    }
  }

  QList<QByteArray> refused_;
  std::binary_semaphore ready_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  quint16 port_ = 0;
  mutable QMutex mutex_;
  std::vector<Mail> mails_;
  QList<QByteArray> commands_;
};

// A port on 127.0.0.1 where nothing listens: bound, then released.
inline quint16 ClosedLocalPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}
