/*
 * Drives the result window through its own menu bar and edit fields, then checks what leaves it: a
 * saved file, a printed PDF or a mail received by a local SMTP server. File and print dialogs are
 * replaced by static hooks on the window class, and message boxes by scripted answers, so no test
 * waits for a person. The mail settings are globals, which each sending test sets before it clicks
 * Send.
 */
#include "documents/kv_result.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "core/kv_globals.h"
#include "platform/codec/cp1251.h"
#include "tests/documents/smtp_test_server.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/qt_print.h"

namespace {

class ResultWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::qtApp();
    w = std::make_unique<TfmResult>();
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  }
  void TearDown() override {
    // The save hook is static and outlives the window, while the lambda given to it refers to a
    // test's locals, so it is emptied after every test.
    w.reset();
    TfmResult::setSaveDialog({});
  }

  // A click on a command of the menu bar, as the user gives it.
  void click(QAction* action) {
    // The click lands at the centre of the action's rectangle on the bar, so the window must
    // already be laid out and shown, as SetUp ensures.
    QTest::mouseClick(w->mmMain, Qt::LeftButton, {}, w->mmMain->actionGeometry(action).center());
  }
  void type(QLineEdit* edit, const QString& text) {
    edit->clear();
    edit->setFocus();
    // Each character is sent as text with no key code, so Cyrillic letters arrive whatever the
    // keyboard layout.
    for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }

  ScriptedMessages messages;
  std::unique_ptr<TfmResult> w;
};

QByteArray readAll(const QString& path) {
  QFile f(path);
  // The marker keeps a file that was never written apart from an empty one.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

TEST_F(ResultWindow, SaveWritesWindows1251WithCrLf) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("итог.txt"));
  TfmResult::setSaveDialog([&](QWidget*, const QString&) { return file; });
  w->mResult->setPlainText(QStringLiteral("Итого:\t5 шт.\n\nвторая строка"));
  click(w->actSave);
  // The empty line survives, and the last line gets a CRLF although the text had none.
  EXPECT_EQ(readAll(file), cp1251::encode(QStringLiteral("Итого:\t5 шт.\r\n\r\nвторая строка\r\n")));

  EXPECT_EQ(ResultFileBytes({}), QByteArray());
  // CRLF, a lone CR and a lone LF each count as one line end, and the closing LF adds no fourth,
  // empty line.
  EXPECT_EQ(ResultFileBytes(QStringLiteral("a\r\nb\rc\n")), QByteArray("a\r\nb\r\nc\r\n"));
}

TEST_F(ResultWindow, PrintsTheText) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("print.pdf"));
  QString docName;
  TfmResult::setPrintDialog([&](QWidget*, QPrinter& printer) {
    docName = printer.docName();
    // Output goes to a PDF file, so no real printer is needed; returning true stands for an
    // accepted dialog.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    return true;
  });
  w->mResult->setPlainText(QStringLiteral("Итого: 5"));
  click(w->actPrint);
  TfmResult::setPrintDialog({});
  EXPECT_EQ(docName, QStringLiteral("Отчёт"));
  EXPECT_TRUE(readAll(pdf).startsWith("%PDF"));
}

TEST_F(ResultWindow, SendsTheResultAsAnAttachment) {
  TestSmtpServer server;
  SmtpServer = QStringLiteral("127.0.0.1");
  SmtpPort = server.port();
  SmtpUseAuth = false;
  w->mResult->setPlainText(QStringLiteral("Отчёт\nза день"));

  // Without a recipient nothing is asked and nothing is sent.
  type(w->edTo, QStringLiteral("   "));
  click(w->actSend);
  EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Не указан адрес получателя (поле \"Кому\")")});

  type(w->edTo, QStringLiteral("boss@example.com"));
  type(w->edSubject, QStringLiteral("Отчёт"));
  type(w->edFromEMail, QStringLiteral("shop@example.ru"));
  // A path typed as the name cannot take the file out of the temporary folder.
  type(w->edFileName, QStringLiteral("../отчет.txt"));
  messages.shown.clear();
  // Answers follow the order of the boxes: first the confirmation, then the notice of the outcome.
  messages.answers = {MsgAnswer::Yes, MsgAnswer::Ok};
  click(w->actSend);
  ASSERT_EQ(messages.texts(), (QStringList{QStringLiteral("Отправить сообщение на адрес <boss@example.com>?"),
                                           QStringLiteral("Отправка на адрес <boss@example.com> выполнена")}));
  const QString temp = QDir::tempPath() + QStringLiteral("/отчет.txt");
  EXPECT_EQ(readAll(temp), cp1251::encode(QStringLiteral("Отчёт\r\nза день\r\n")));
  QFile::remove(temp);
  const auto mails = server.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, QList<QByteArray>{"<boss@example.com>"});
  // The name arrives as percent-encoded Windows-1251 bytes, EE F2 F7 E5 F2 for the five letters,
  // with the "../" gone.
  EXPECT_TRUE(mails[0].data.contains(" filename*=windows-1251''%EE%F2%F7%E5%F2.txt;\r\n"));
  EXPECT_TRUE(mails[0].data.contains(cp1251::encode(QStringLiteral("Отчёт\r\nза день\r\n")).toBase64()));

  // Unticked: the result itself is the body.
  QTest::mouseClick(w->chAttach, Qt::LeftButton);
  EXPECT_FALSE(w->edFileName->isEnabled());
  messages.shown.clear();
  messages.answers = {MsgAnswer::Yes, MsgAnswer::Ok};
  click(w->actSend);
  ASSERT_EQ(server.mails().size(), 2u);
  EXPECT_FALSE(server.mails()[1].data.contains("multipart"));
  // Unlike the attachment, the body has no final CRLF: its 14 bytes encode with one "=" at the
  // end, so a longer body would not match.
  EXPECT_TRUE(server.mails()[1].data.contains(cp1251::encode(QStringLiteral("Отчёт\r\nза день")).toBase64()));
}

TEST_F(ResultWindow, TellsConnectFailureFromSendFailure) {
  SmtpServer = QStringLiteral("127.0.0.1");
  SmtpPort = ClosedLocalPort();
  SmtpUseAuth = false;
  QTest::mouseClick(w->chAttach, Qt::LeftButton);  // the result as the body
  type(w->edTo, QStringLiteral("boss@example.com"));
  type(w->edFromEMail, QStringLiteral("shop@example.ru"));
  messages.answers = {MsgAnswer::Yes, MsgAnswer::Ok};
  click(w->actSend);
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_TRUE(messages.shown[1].text.startsWith(QStringLiteral("Ошибка соединения с сервером исходящей почты (SMTP)\r\r")))
      << messages.shown[1].text.toStdString();

  // This server accepts the connection but refuses the listed recipient, so the same window now
  // fails at a later stage and shows the 550 reply.
  TestSmtpServer server({"<boss@example.com>"});
  SmtpPort = server.port();
  messages.shown.clear();
  messages.answers = {MsgAnswer::Yes, MsgAnswer::Ok};
  click(w->actSend);
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_TRUE(messages.shown[1].text.startsWith(QStringLiteral("Ошибка отправки на адрес <boss@example.com>\r\r550")))
      << messages.shown[1].text.toStdString();

  // Cancel in the confirmation sends nothing.
  messages.shown.clear();
  messages.answers = {MsgAnswer::Cancel};
  click(w->actSend);
  EXPECT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(w->edTo->text(), QStringLiteral("boss@example.com"));
}
