#include "documents/kv_mail_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "core/kv_globals.h"
#include "documents/kv_parse_text.h"
#include "documents/kv_report_funcs.h"
#include "platform/codec/cp1251.h"
#include "platform/grid/grid_view.h"
#include "tests/documents/smtp_test_server.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_print.h"

namespace {

void typeText(QWidget* w, const QString& text) {
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }
}

void replaceText(QPlainTextEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  typeText(edit, text);
}

// A command of a menu of the bar, chosen with the mouse.
void runMenu(QMenuBar* bar, const QString& title, QAction* action) {
  QAction* menuAction = nullptr;
  for (QAction* a : bar->actions())
    if (a->text() == title) menuAction = a;
  ASSERT_NE(menuAction, nullptr) << title.toStdString();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menuAction).center());
  QMenu* menu = menuAction->menu();
  for (int i = 0; i < 100 && !menu->isVisible(); ++i) QTest::qWait(10);
  ASSERT_TRUE(menu->isVisible());
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
}

class Mailing : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    RegisterUBAddFunc();
    EmailSendFreq = 10000;  // 10 ms between messages
    SmtpServer = QStringLiteral("127.0.0.1");
    SmtpUseAuth = false;
  }
  void exec(const QString& sql) { dm_->dbMain.execute(sql); }
  void addContragent(int id, const QString& name, const QString& email, const QString& group,
                     const QString& birthday = QStringLiteral("NULL")) {
    exec(QStringLiteral("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE, SEX, EMAIL, MAIL_GROUP, BIRTHDAY) "
                        "VALUES (%1, '%2', 2, 0, '%3', '%4', %5)")
             .arg(id)
             .arg(name, email, group, birthday));
  }
  // The window as the mailing command shows it; step acts while it is open.
  bool showMailing(const std::function<void(TfmMail&)>& step) {
    TfmMail w;
    ScriptedModal modal([&](QDialog& d) {
      d.show();
      d.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
      step(static_cast<TfmMail&>(d));
      d.setProperty("tag", 0);
    });
    return w.ShowMailing();
  }
  static QStringList logLines(TfmMail& w) { return w.mLog->toPlainText().split(u'\n'); }
  static void chooseGroup(TfmMail& w, int index) {
    QTest::mouseClick(w.rbGroup, Qt::LeftButton, {}, QPoint(8, w.rbGroup->height() / 2));
    w.cbGroup->setFocus();
    if (index > w.cbGroup->currentIndex()) QTest::keyClick(w.cbGroup, Qt::Key_Down);
  }
};

QByteArray encodedBody(const QString& text) { return cp1251::encode(text).toBase64(); }

}  // namespace

TEST(MailingRules, IntervalValidityAndDayLimits) {
  EXPECT_EQ(MailSendInterval(20), 3000);
  EXPECT_EQ(MailSendInterval(0), 100);
  EXPECT_EQ(MailSendInterval(10000), 10);
  EXPECT_EQ(MailSendInterval(7), 8571);
  EXPECT_FALSE(TfmMail::IsValidEMail(QStringLiteral("@example.com")));
  EXPECT_FALSE(TfmMail::IsValidEMail(QStringLiteral("example.com")));
  EXPECT_TRUE(TfmMail::IsValidEMail(QStringLiteral("a@example.com")));
  EXPECT_EQ(BirthdayDayLimit(2), 29);
  EXPECT_EQ(BirthdayDayLimit(11), 30);
  EXPECT_EQ(BirthdayDayLimit(12), 31);
}

TEST_F(Mailing, NoGroupShowsNothing) {
  addContragent(101, QStringLiteral("Иванов"), QStringLiteral("ivanov@example.com"), QString());
  bool shown = false;
  EXPECT_FALSE(showMailing([&](TfmMail&) { shown = true; }));
  EXPECT_FALSE(shown);
}

TEST_F(Mailing, SendsToTheGroupAndLogsWhoGotIt) {
  TestSmtpServer server({"<refused@example.com>"});
  SmtpPort = server.port();
  addContragent(101, QStringLiteral("Иванов"), QStringLiteral("ivanov@example.com"), QStringLiteral("Клиенты"));
  addContragent(102, QStringLiteral("Петров"), QStringLiteral("refused@example.com"), QStringLiteral("Клиенты"));
  addContragent(103, QStringLiteral("Сидоров"), QStringLiteral("@bad.example.com"), QStringLiteral("Клиенты"));
  addContragent(104, QStringLiteral("Партнёр"), QStringLiteral("partner@example.com"), QStringLiteral("Партнёры"));
  addContragent(105, QStringLiteral("Без почты"), QString(), QStringLiteral("Клиенты"));

  EXPECT_TRUE(showMailing([&](TfmMail& w) {
    EXPECT_EQ(w.gtvCA->shownRowCount(), 4);  // every counterparty with an address
    chooseGroup(w, 0);
    EXPECT_EQ(w.cbGroup->currentText(), QStringLiteral("Клиенты"));
    EXPECT_EQ(w.gtvCA->shownRowCount(), 3);
    w.edFromEMail->setFocus();
    typeText(w.edFromEMail, QStringLiteral("shop@example.ru"));
    replaceText(w.mTemplate, QStringLiteral("Здравствуйте, [ca.\"NAME\"]!"));

    messages_.answers = {MsgAnswer::Yes};
    runMenu(w.mmMain, QStringLiteral("Рассылка"), w.actSendAll);
    const QStringList log = logLines(w);
    EXPECT_EQ(log.count(QStringLiteral("  - отправка на адрес <ivanov@example.com> выполнена")), 1) << w.mLog->toPlainText().toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("  - ОШИБКА отправки на адрес <refused@example.com>: 550")).size(), 1);
    EXPECT_EQ(log.count(QStringLiteral(" - ОШИБКА: неверный E-Mail: <@bad.example.com>")), 1);
    EXPECT_EQ(log.front(), QString(50, u'-'));
    EXPECT_EQ(log.back(), QStringLiteral("  - отключение выполнено"));
    EXPECT_TRUE(w.actSendAll->isEnabled());
    EXPECT_FALSE(w.btStop->isEnabled());
    EXPECT_EQ(w.pcMain->currentWidget(), w.tsLog);
  }));
  const auto mails = server.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, QList<QByteArray>{"<ivanov@example.com>"});
  EXPECT_TRUE(mails[0].data.contains(encodedBody(QStringLiteral("Здравствуйте, Иванов!"))));
  EXPECT_TRUE(mails[0].data.contains("From: =?windows-1251?B?ze7i7vHy6A==?= <shop@example.ru>\r\n"));
}

TEST_F(Mailing, StopEndsTheRun) {
  TestSmtpServer server;
  SmtpPort = server.port();
  for (int i = 1; i <= 3; ++i)
    addContragent(100 + i, QStringLiteral("Клиент %1").arg(i), QStringLiteral("c%1@example.com").arg(i), QStringLiteral("Все"));
  EXPECT_TRUE(showMailing([&](TfmMail& w) {
    typeText(w.edFromEMail, QStringLiteral("shop@example.ru"));
    QString error;
    ParseText(TfmMail::DefaultTemplate(), [&w](const QString& m) { return w.wd1.Calc(m); }, &error);
    EXPECT_EQ(error, QString());
    // "Стоп" pressed as soon as the first message went out.
    QObject::connect(w.mLog, &QPlainTextEdit::textChanged, &w, [&w] {
      if (w.mLog->toPlainText().contains(QStringLiteral("  - отправка на адрес")) && w.btStop->isEnabled()) {
        EXPECT_FALSE(w.pnList->isEnabled());
        QTest::mouseClick(w.btStop, Qt::LeftButton);
      }
    });
    messages_.answers = {MsgAnswer::Yes};
    runMenu(w.mmMain, QStringLiteral("Рассылка"), w.actSendAll);
    const QStringList log = logLines(w);
    EXPECT_EQ(log.back(), QStringLiteral("ПРЕРВАНО ПОЛЬЗОВАТЕЛЕМ")) << w.mLog->toPlainText().toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("выполнена")).size(), 2);  // the set-up and one message
    for (QAction* a : {w.actSendAll, w.actSendTest, w.actSendSelected, w.actOpen, w.actSaveAs})
      EXPECT_TRUE(a->isEnabled());
    EXPECT_FALSE(w.actStop->isEnabled());
    EXPECT_TRUE(w.pnList->isEnabled());
  }));
  EXPECT_EQ(server.mails().size(), 1u);
  EXPECT_EQ(server.commands().count("QUIT"), 1);
}

TEST_F(Mailing, FailingTemplateSendsNothing) {
  TestSmtpServer server;
  SmtpPort = server.port();
  EmailTestAddress = QStringLiteral("test@example.com");
  addContragent(101, QStringLiteral("Иванов"), QStringLiteral("ivanov@example.com"), QStringLiteral("Клиенты"));
  EXPECT_TRUE(showMailing([&](TfmMail& w) {
    typeText(w.edFromEMail, QStringLiteral("shop@example.ru"));
    replaceText(w.mTemplate, QStringLiteral("Текст [nosuch_function(1)]"));
    QTest::mouseClick(w.pcMain->tabBar(), Qt::LeftButton, {}, w.pcMain->tabBar()->tabRect(1).center());
    EXPECT_EQ(w.mPreview->toPlainText(), QString());
    runMenu(w.mmMain, QStringLiteral("Рассылка"), w.actSendTest);
    EXPECT_EQ(logLines(w).mid(1), (QStringList{QStringLiteral("Отправка на тестовый адрес: <test@example.com>"),
                                               QStringLiteral("  - ОШИБКА подготовки сообщения")}));
    EXPECT_EQ(w.pbSend->text(), "0%");  // nothing went out

    replaceText(w.mTemplate, QStringLiteral("Текст для [ca.\"NAME\"]"));
    runMenu(w.mmMain, QStringLiteral("Рассылка"), w.actSendTest);
    EXPECT_EQ(logLines(w).mid(4), (QStringList{QStringLiteral("Отправка на тестовый адрес: <test@example.com>"),
                                               QStringLiteral("  - настройка подключения выполнена"),
                                               QStringLiteral("  - подключение выполнено"),
                                               QStringLiteral("  - отправка на адрес <test@example.com> выполнена"),
                                               QStringLiteral("  - отключение выполнено")}))
        << w.mLog->toPlainText().toStdString();
    EXPECT_EQ(w.pbSend->text(), "100%");  // the test letter is the whole run
  }));
  ASSERT_EQ(server.mails().size(), 1u);
  EXPECT_TRUE(server.mails()[0].data.contains(encodedBody(QStringLiteral("Текст для Иванов"))));
}

TEST_F(Mailing, BirthdayFilterAndTemplateFile) {
  addContragent(101, QStringLiteral("Иванов"), QStringLiteral("ivanov@example.com"), QStringLiteral("Клиенты"),
                QStringLiteral("'1990-12-27'"));
  addContragent(102, QStringLiteral("Петров"), QStringLiteral("petrov@example.com"), QStringLiteral("Клиенты"),
                QStringLiteral("'1985-03-10'"));
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("шаблон.xml"));
  TfmMail::setFileDialog([&](QWidget*, bool) { return file; });
  EXPECT_TRUE(showMailing([&](TfmMail& w) {
    QTest::mouseClick(w.rbBirthday, Qt::LeftButton, {}, QPoint(8, w.rbBirthday->height() / 2));
    EXPECT_TRUE(w.rbBirthday->isChecked());
    EXPECT_EQ(messages_.texts(), QStringList());
    EXPECT_FALSE(w.cbGroup->isEnabled());
    // From 25 December to 5 January: the start lies after the end, so nobody.
    w.cbMonth1->setCurrentIndex(11);
    w.seDay1->setValue(25);
    w.seDay2->setValue(5);
    EXPECT_EQ(w.gtvCA->shownRowCount(), 0);
    // From 1 December to 31 December.
    w.seDay1->setValue(1);
    w.cbMonth2->setCurrentIndex(11);
    w.seDay2->setValue(31);
    EXPECT_EQ(w.gtvCA->shownRowCount(), 1);
    // February lowers day 31 to 29.
    w.cbMonth2->setCurrentIndex(1);
    EXPECT_EQ(w.seDay2->value(), 29);

    // The template goes to a file and comes back.
    w.edSubject->setText(QStringLiteral("Поздравляем"));
    replaceText(w.mTemplate, QStringLiteral("С днём рождения, [ca.\"NAME\"]!"));
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    w.edSubject->clear();
    w.mTemplate->clear();
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(w.edSubject->text(), QStringLiteral("Поздравляем"));
    EXPECT_EQ(w.mTemplate->toPlainText(), QStringLiteral("С днём рождения, [ca.\"NAME\"]!"));
  }));
  // A record of another kind is refused.
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("<?xml version=\"1.0\"?>\r\n<RECORD data_type=\"{other}\"><subject>x</subject></RECORD>\r\n");
  f.close();
  messages_.shown.clear();
  EXPECT_TRUE(showMailing([&](TfmMail& w) { QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier); }));
  EXPECT_EQ(messages_.texts(), QStringList{QStringLiteral("Неверные входные данные")});
  TfmMail::setFileDialog({});
}

// Before the user clicks a row, the preview and the letter to the chosen recipient are the
// highlighted row's: the first by name, whatever order the database returns the rows in.
TEST_F(Mailing, UntouchedListSendsToTheHighlightedRow) {
  TestSmtpServer server;
  SmtpPort = server.port();
  addContragent(101, QStringLiteral("Яковлев"), QStringLiteral("yakovlev@example.com"), QStringLiteral("Клиенты"));
  addContragent(102, QStringLiteral("Борисов"), QStringLiteral("borisov@example.com"), QStringLiteral("Клиенты"));
  addContragent(103, QStringLiteral("Петров"), QStringLiteral("petrov@example.com"), QStringLiteral("Клиенты"));
  EXPECT_TRUE(showMailing([&](TfmMail& w) {
    typeText(w.edFromEMail, QStringLiteral("shop@example.ru"));
    replaceText(w.mTemplate, QStringLiteral("Для [ca.\"NAME\"]"));
    const int row = w.gtvCA->currentSourceRow();
    ASSERT_GE(row, 0);
    EXPECT_EQ(w.gtvCA->selectedSourceRows(), QList<int>{row});
    EXPECT_EQ(w.gtvCA->value(row, QStringLiteral("NAME")).toString(), QStringLiteral("Борисов"));
    QTest::mouseClick(w.pcMain->tabBar(), Qt::LeftButton, {}, w.pcMain->tabBar()->tabRect(1).center());
    EXPECT_EQ(w.mPreview->toPlainText(), QStringLiteral("Для Борисов"));
    messages_.answers = {MsgAnswer::Yes};
    runMenu(w.mmMain, QStringLiteral("Рассылка"), w.actSendSelected);
    EXPECT_EQ(logLines(w).at(1), QStringLiteral("Отправка на выбранный адрес: <borisov@example.com>"));
    EXPECT_EQ(w.pbSend->text(), "100%");
  }));
  ASSERT_EQ(server.mails().size(), 1u);
  EXPECT_EQ(server.mails()[0].to, QList<QByteArray>{"<borisov@example.com>"});
}
