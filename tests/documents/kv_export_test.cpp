/*
 * Runs the XML export against a real database and real files, from a single transformation up to
 * the export window. TransformXml applies one stylesheet to XML bytes; ExportRunner takes a row of
 * EXPORTS, follows its SOURCE_ID back to the cars' XML, transforms the result on the way and
 * writes the file; TfmExport does the same from a dialog driven with keys and clicks. The cars'
 * XML and the choice of a file come from callbacks. Those of the window are static, so they are
 * set before Execute and cleared after it. What the user would be told is collected in messages_
 * and compared as whole texts.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QAbstractButton>
#include <QToolButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/helpers/ub_shell.h"
#include "core/kv_globals.h"
#include "documents/kv_export.h"
#include "platform/codec/cp1251.h"
#include "tests/support/dm_fixture.h"

namespace {

// A listening socket on the loopback that tells whether anybody tried to connect.
class Listener {
 public:
  // The port in the address stays 0, so the system picks a free one and getsockname reads it back.
  // If a step fails, the ones after it are skipped and port() returns 0, which the test checks
  // before it uses the address.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      port_ = 0;
    else
      port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  // The system completes a connection into the queue of a listening socket without accept, and the
  // socket then polls as readable. So an attempt made earlier is still seen here; the wait of 100
  // ms leaves room for a late one.
  bool contacted() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 100) > 0;
  }

 private:
  int fd_;
  int port_;
};

const QByteArray kSource = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><exp><car id=\"1\"><vin>XTA1</vin></car>"
                           "<car id=\"2\"><vin>XTA2</vin></car></exp>";

class XmlExport : public testing_support::DataModuleTest {
 protected:
  // The folder is made here because write() and the exports create files but are given no folder.
  void SetUp() override {
    openDataModule();
    QDir(db_.dir()).mkpath(QStringLiteral("exports"));
  }
  QString exportsFile(const QString& name) { return QDir(GetExportsDir()).filePath(name); }
  // A failed ASSERT returns from this helper only, and the test goes on. The file is flushed and
  // closed when f goes out of scope.
  void write(const QString& name, const QByteArray& bytes) {
    QFile f(exportsFile(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // The marker keeps a file that cannot be opened apart from an empty one.
  QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  // Source 0 means the cars' XML, another number the ID of the export whose result is taken. One
  // arg(id) fills both places of %1, so export 10001 is named e10001. OPEN_AFTER_EXPORT is 0,
  // which is why a finished export reports its file in a message.
  void addExport(int id, int source, const QString& xslt, const QString& out, int xml) {
    db_.connection().execute(QStringLiteral("INSERT INTO EXPORTS (ID, NAME, SOURCE_ID, XSLT_FILE, OUT_TYPE, OUT_FILE, "
                                            "IS_XML_RESULT, OPEN_AFTER_EXPORT) VALUES (%1, 'e%1', %2, '%3', 1, '%4', %5, 0)")
                                 .arg(id)
                                 .arg(source)
                                 .arg(xslt, out)
                                 .arg(xml));
  }
  QStringList exportFiles() { return QDir(GetExportsDir()).entryList(QDir::Files, QDir::Name); }
};

TEST_F(XmlExport, StylesheetsCannotWriteFilesOrReachTheNetwork) {
  // A listening socket shows whether anything tried to connect.
  Listener server;
  // With port 0 the address would lead nowhere, and the check that nobody connected would prove
  // nothing.
  ASSERT_NE(server.port(), 0);
  const QString url = QStringLiteral("http://127.0.0.1:%1/x.xml").arg(server.port());
  const QString planted = exportsFile(QStringLiteral("planted.txt"));
  // The prefix has to be declared as an extension, otherwise XSLT treats exsl:document as a plain
  // element to copy into the result. The template is left open for the body and tail to follow.
  const QByteArray head =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
      "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\"><xsl:template match=\"/\">";
  const QByteArray tail = "<r/></xsl:template></xsl:stylesheet>";
  write("exsl.xsl", head + "<exsl:document href=\"" + planted.toUtf8() + "\" method=\"text\">x</exsl:document>" + tail);
  // xsl:document comes from XSLT 1.1, so this stylesheet states that version and cannot use head.
  write("xsldoc.xsl", "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                      "<xsl:template match=\"/\"><xsl:document href=\"" + planted.toUtf8() +
                      "\">x</xsl:document><r/></xsl:template></xsl:stylesheet>");
  // document() is evaluated while the template runs, whereas the import in the next stylesheet is
  // resolved while the stylesheet is being loaded. Both moments have to be covered.
  write("net.xsl", head + "<xsl:copy-of select=\"document('" + url.toUtf8() + "')\"/>" + tail);
  write("netimport.xsl", "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                         "<xsl:import href=\"" + url.toUtf8() + "\"/></xsl:stylesheet>");
  for (const char* name : {"exsl.xsl", "xsldoc.xsl", "net.xsl", "netimport.xsl"}) {
    try {
      TransformXml(kSource, exportsFile(QStringLiteral("s.xml")), exportsFile(QLatin1String(name)), true);
      ADD_FAILURE() << name;
    } catch (const std::exception& e) {
      // The text is checked too, so that a stylesheet failing for another reason, such as a typing
      // error in it, does not pass as refused.
      EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    }
  }
  // An exception alone could come after the file was written or the connection made, so the
  // effects are checked as well, after all four stylesheets.
  EXPECT_FALSE(QFile::exists(planted));
  EXPECT_FALSE(server.contacted());

  // A stylesheet may read a lookup file beside it.
  write("lookup.xml", "<names><n>Склад 1</n></names>");
  // The relative name is resolved against the stylesheet's folder. This body closes the template
  // itself, since tail would add a second root element.
  write("read.xsl", head + "<r><xsl:value-of select=\"document('lookup.xml')/names/n\"/></r></xsl:template></xsl:stylesheet>");
  EXPECT_TRUE(TransformXml(kSource, {}, exportsFile(QStringLiteral("read.xsl")), true).contains("<r>Склад 1</r>"));
}

TEST_F(XmlExport, ChainOfTwoTransformationsIntoATextFile) {
  // The first keeps the VINs as XML, the second makes HTML of them with characters that
  // Windows-1251 lacks.
  write("vins.xsl", "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                    "<xsl:template match=\"/\"><vins><xsl:for-each select=\"exp/car\"><v><xsl:value-of select=\"vin\"/>"
                    "</v></xsl:for-each></vins></xsl:template></xsl:stylesheet>");
  // The bytes are UTF-8 for U+2713, U+4E2D and the euro sign. Windows-1251 has only the last of
  // them.
  write("html.xsl", "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                    "<xsl:output method=\"html\"/><xsl:template match=\"/\"><html><head><title>Т</title></head><body>"
                    "<xsl:for-each select=\"vins/v\"><p><xsl:value-of select=\".\"/> \xE2\x9C\x93 \xE4\xB8\xAD \xE2\x82\xAC</p>"
                    "</xsl:for-each></body></html></xsl:template></xsl:stylesheet>");
  // An intermediate result is handed on in memory: this export names no output file, and only
  // 10002 is executed.
  addExport(10001, 0, QStringLiteral("vins.xsl"), QString(), 1);
  // The stored path has a Windows separator; the file is expected in the subfolder "out", not
  // under a name with a backslash in it.
  addExport(10002, 10001, QStringLiteral("html.xsl"), QStringLiteral("out\\cars.html"), 0);
  QDir(GetExportsDir()).mkpath(QStringLiteral("out"));
  int carsAsked = 0;
  ExportRunner runner(db_.connection(), [&] {
    ++carsAsked;
    return kSource;
  });
  // No file callback is needed, as the export names its file.
  const QString written = runner.Execute(10002, {});
  EXPECT_EQ(written, exportsFile(QStringLiteral("out/cars.html")));
  // One run asks for the cars once, however long the chain is.
  EXPECT_EQ(carsAsked, 1);
  const QByteArray html = read(written);
  EXPECT_FALSE(html.startsWith("<?xml")) << html.constData();
  EXPECT_TRUE(html.contains("charset=windows-1251")) << html.constData();
  // 0x2713 is 10003 and 0x4E2D is 20013, written as references; the euro sign has its own byte in
  // Windows-1251, 0x88, and stays a character.
  EXPECT_TRUE(html.contains("<p>XTA1 &#10003; &#20013; \x88</p>\r\n") || html.contains("<p>XTA1 &#10003; &#20013; \x88</p>"))
      << html.constData();
  EXPECT_TRUE(html.contains("<p>XTA2 "));
  // Decoding the whole file proves that the title was written in the encoding the page declares,
  // not left as UTF-8.
  EXPECT_EQ(cp1251::decode(html).count(QStringLiteral("Т")), 1);

  // A text result of the text method: references as well, CR LF line ends.
  write("text.xsl", "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                    "<xsl:output method=\"text\"/><xsl:template match=\"/\">Авто \xE2\x9C\x93&#10;конец</xsl:template>"
                    "</xsl:stylesheet>");
  // With false as the last argument the result is Windows-1251 text: the check mark becomes a
  // reference even though the text method knows no markup, and the line feed from &#10; becomes CR
  // LF.
  EXPECT_EQ(TransformXml(kSource, {}, exportsFile(QStringLiteral("text.xsl")), false),
            cp1251::encode(QStringLiteral("Авто &#10003;\r\nконец")));

  // Without a stylesheet an XML result is the source itself; the save dialog is asked for a
  // file when the export names none, and cancelling it writes nothing.
  addExport(10003, 0, QString(), QString(), 1);
  const QString chosen = exportsFile(QStringLiteral("chosen.xml"));
  // The callback stands for the save dialog, and Execute returns the path that was written.
  EXPECT_EQ(runner.Execute(10003, [&] { return chosen; }), chosen);
  EXPECT_EQ(read(chosen), kSource);
  // An empty name is how the callback reports a cancelled dialog; Execute then returns an empty
  // path.
  EXPECT_TRUE(runner.Execute(10003, [] { return QString(); }).isEmpty());
  // exports that open nothing afterwards say where their file went
  const QString wrote = QStringLiteral("Экспорт выполнен. Результат записан в файл\r\n");
  // One message for each Execute above, in order. TransformXml called directly shows none.
  EXPECT_EQ(messages_.texts(),
            (QStringList{wrote + written, wrote + chosen, QStringLiteral("Экспорт выполнен, но в файл не записан")}));
  EXPECT_EQ(messages_.shown[0].kind, MsgKind::Information);
}

// Stylesheets often declare entities of their own: their text is kept, never dropped.
TEST(XsltEntities, DeclaredEntitiesAreExpandedAndOthersRefuseTheStylesheet) {
  QTemporaryDir dir;
  // Writes a stylesheet with the given doctype and template body and returns its path. The file is
  // closed when the lambda returns, so it is complete before it is read.
  const auto stylesheet = [&](const QString& name, const QByteArray& doctype, const QByteArray& body) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(doctype + "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                      "<xsl:output method=\"text\"/><xsl:template match=\"/\">" + body +
            "</xsl:template></xsl:stylesheet>");
    return path;
  };
  // The second entity uses the first, so the expansion has to be nested: &price; gives the word,
  // the colon and U+00A0.
  const QByteArray nbsp = "<!DOCTYPE xsl:stylesheet [<!ENTITY nbsp \"&#160;\"><!ENTITY price \"Цена:&nbsp;\">]>";
  EXPECT_EQ(TransformXml(kSource, {}, stylesheet(QStringLiteral("nbsp.xsl"), nbsp, "Цена:&nbsp;100 &price;200"), false),
            cp1251::encode(QStringLiteral("Цена:\u00A0100 Цена:\u00A0200")));

  // A stylesheet it imports is read the same way.
  stylesheet(QStringLiteral("base.xsl"), nbsp, "Цена:&nbsp;<xsl:value-of select=\"count(exp/car)\"/>");
  const QString importing = dir.filePath(QStringLiteral("importing.xsl"));
  QFile f(importing);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // It has no template or output method of its own; both come from base.xsl, so the expected text
  // proves that the import was read with its entities expanded. The source has two cars, hence the
  // 2.
  f.write("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
          "<xsl:import href=\"base.xsl\"/></xsl:stylesheet>");
  // Closed before the transformation, otherwise the text could still be in the buffer.
  f.close();
  EXPECT_EQ(TransformXml(kSource, {}, importing, false), cp1251::encode(QStringLiteral("Цена:\u00A02")));

  // An entity whose text is not in the stylesheet is refused with the stylesheet, not dropped.
  const QString secret = dir.filePath(QStringLiteral("secret.txt"));
  QFile s(secret);
  ASSERT_TRUE(s.open(QIODevice::WriteOnly));
  s.write("тайна");
  s.close();
  const QString external = stylesheet(QStringLiteral("external.xsl"),
                                      "<!DOCTYPE xsl:stylesheet [<!ENTITY s SYSTEM \"" + secret.toUtf8() + "\">]>", "[&s;]");
  // When a document names an external DTD, XML lets a parser that does not read it pass over an
  // undeclared entity instead of reporting an error. The text would then lose its space without
  // notice, so a refusal is demanded.
  const QString undeclared =
      stylesheet(QStringLiteral("undeclared.xsl"), "<!DOCTYPE xsl:stylesheet SYSTEM \"xslt.dtd\">", "Цена:&nbsp;100");
  const struct {
    QString file;
    QString message;
  } refused[] = {
      {external, QStringLiteral("Ошибка разбора XML: %1\r\nВнешняя сущность не загружается: %2").arg(external, secret)},
      {undeclared, QStringLiteral("Ошибка разбора XML: %1\r\nСущность &nbsp; не объявлена в документе").arg(undeclared)},
  };
  for (const auto& c : refused) {
    try {
      TransformXml(kSource, {}, c.file, false);
      ADD_FAILURE() << c.file.toStdString();
    } catch (const std::exception& e) {
      // The whole message is compared: it names the stylesheet and the entity's file or name, and
      // nothing of the file's content.
      EXPECT_EQ(QString::fromUtf8(e.what()), c.message);
    }
  }
}

TEST_F(XmlExport, LoopsMissingStylesheetsAndNoCarsWriteNothing) {
  // 10001 takes its data from 10002 and 10002 from 10001, so following the sources would never
  // reach the cars.
  addExport(10001, 10002, QString(), QStringLiteral("a.xml"), 1);
  addExport(10002, 10001, QString(), QStringLiteral("b.xml"), 1);
  ExportRunner runner(db_.connection(), [] { return kSource; });
  try {
    runner.Execute(10001, {});
    ADD_FAILURE() << "no loop reported";
  } catch (const std::exception& e) {
    // A loop is thrown to the caller, while the missing stylesheet below is told in a message and
    // gives an empty path.
    EXPECT_EQ(QString::fromStdString(e.what()),
              QStringLiteral("Ошибка в значении источника для экспорта.\r\rИсточники данных зациклены"));
  }
  addExport(10003, 0, QStringLiteral("nothere.xsl"), QStringLiteral("c.xml"), 1);
  EXPECT_TRUE(runner.Execute(10003, {}).isEmpty());
  EXPECT_EQ(messages_.texts(), QStringList{QStringLiteral("Неверно указан путь до файла XSLT")});
  // Empty XML from the callback means there are no cars to export; the run ends with an empty
  // path.
  ExportRunner noCars(db_.connection(), [] { return QByteArray(); });
  addExport(10004, 0, QString(), QStringLiteral("d.xml"), 1);
  EXPECT_TRUE(noCars.Execute(10004, {}).isEmpty());
  // Each of the exports names a file, so a run that created its output before its checks would
  // leave one here.
  EXPECT_TRUE(exportFiles().isEmpty()) << exportFiles().join(u',').toStdString();
}

TEST_F(XmlExport, WindowAddsRefusesAnEmptyNameAndRunsTheExport) {
  const QString chosen = exportsFile(QStringLiteral("из окна.xml"));
  TfmExport::SetCarsXmlSource([] { return kSource; });
  std::vector<TfmExport::FileDialogKind> asked;
  TfmExport::SetFileChooser([&](QWidget*, TfmExport::FileDialogKind kind, const QString&) {
    asked.push_back(kind);
    return chosen;
  });
  // The script has to be in place before Execute, which does not return until its dialog closes.
  // The cast relies on that dialog being a TfmExport.
  ScriptedModal modal([&](QDialog& dialog) {
    auto& w = static_cast<TfmExport&>(dialog);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    EXPECT_FALSE(w.actDoExport->isEnabled());  // nothing to run in an empty list
    // The new row is in the database at once with a name to replace, before anything is saved by
    // hand.
    QTest::keyClick(&dialog, Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(db_.connection().scalar("SELECT NAME FROM EXPORTS").toString(), QStringLiteral("Введите название"));
    EXPECT_TRUE(w.actDoExport->isEnabled());

    // An emptied name is not written.
    w.edName->setFocus();
    w.edName->selectAll();
    QTest::keyClick(w.edName, Qt::Key_Delete);
    // F9 saves first and then runs the export. The refused save stops it, so no file is asked for.
    QTest::keyClick(&dialog, Qt::Key_F9);
    EXPECT_EQ(messages_.texts(), QStringList{QStringLiteral("Ошибка сохранения информации\r\n\r\nНе введено название")});
    EXPECT_TRUE(asked.empty());

    QTest::keyClicks(w.edName, QStringLiteral("Cars"));
    // The box is on for a new export; the space turns it off, and the 0 read back below confirms
    // it.
    QTest::keyClick(w.cbOpenAfter, Qt::Key_Space);  // nothing to open afterwards
    // The name is valid now, so the same key saves the row and runs the export. No output file was
    // named, which brings up the chooser.
    QTest::keyClick(&dialog, Qt::Key_F9);
    EXPECT_EQ(db_.connection().scalar("SELECT NAME FROM EXPORTS").toString(), QStringLiteral("Cars"));
    EXPECT_EQ(db_.connection().scalar("SELECT OPEN_AFTER_EXPORT FROM EXPORTS").toInt(), 0);
    // Closes the dialog so that Execute can return.
    dialog.reject();
  });
  TfmExport::Execute();
  EXPECT_EQ(asked, std::vector<TfmExport::FileDialogKind>{TfmExport::FileDialogKind::SaveResult});
  EXPECT_EQ(read(chosen), kSource);
  // The first message is the refusal of the empty name. value() gives an empty string if the
  // second one is absent, so the comparison fails instead of reading past the end.
  EXPECT_EQ(messages_.texts().value(1), QStringLiteral("Экспорт выполнен. Результат записан в файл\r\n") + chosen);
  // The hooks are static and capture locals of this test, so they must not outlive it.
  TfmExport::SetCarsXmlSource({});
  TfmExport::SetFileChooser({});
}

// The "Файл" button names the output file in a dialog for a file to write: a new name is
// taken, an existing file is replaced only after the dialog's question; the export then writes
// that file and, opening nothing, says where.
TEST_F(XmlExport, TheOutputFileCanBeANewFile) {
  TfmExport::SetCarsXmlSource([] { return kSource; });
  // An empty chooser brings back the real file dialog, which this test drives.
  TfmExport::SetFileChooser({});
  const QString folder = QDir(db_.dir()).filePath(QStringLiteral("выгрузка"));
  QDir().mkpath(folder);
  const QString existing = QDir(folder).filePath(QStringLiteral("старый.xml"));
  {
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<old/>");
  }
  const QString fresh = QDir(folder).filePath(QStringLiteral("новый.xml"));
  QStringList questions;
  int dialogs = 0;
  QString typeName;
  QObject pending;  // the steps still waiting end with the test
  // The question appears some time after the key press, so this step tries again every 20 ms until
  // a message box is the active modal window.
  std::function<void()> answerNo = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return QTimer::singleShot(20, &pending, answerNo);
    questions << box->text();
    box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click() : box->reject();
  };
  // Finds the name field by the object name Qt gives it in its own file dialog; a native dialog of
  // the desktop has no such child. Until the dialog is up, the step puts itself off by 20 ms.
  std::function<void()> useDialog = [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    if (!name) return QTimer::singleShot(20, &pending, useDialog);
    ++dialogs;
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->setDirectory(folder);
    name->setText(typeName);
    const bool replacing = QFile::exists(QDir(folder).filePath(typeName));
    // Set before the key press: Return opens the question in a nested event loop, and keyClick
    // comes back only once it is answered.
    if (replacing) QTimer::singleShot(0, &pending, answerNo);
    QTest::keyClick(name, Qt::Key_Return);
    if (replacing) {
      EXPECT_TRUE(dialog->isVisible());  // "No": the dialog stays for another name
      dialog->reject();
    }
  };
  ScriptedModal modal([&](QDialog& d) {
    auto& w = static_cast<TfmExport&>(d);
    d.show();
    QApplication::setActiveWindow(&d);
    QTest::keyClick(&d, Qt::Key_Insert, Qt::ControlModifier);
    QTest::keyClick(w.cbOpenAfter, Qt::Key_Space);
    // The new name goes first and is taken. The existing one is answered with "No" and the dialog
    // cancelled, so the field has to keep the first choice.
    for (const QString& typed : {QStringLiteral("новый.xml"), QStringLiteral("старый.xml")}) {
      typeName = typed;
      // The click blocks until the file dialog closes, so the step that drives it is scheduled
      // beforehand.
      QTimer::singleShot(0, &pending, useDialog);
      QTest::mouseClick(w.btOutFileChoose, Qt::LeftButton);
    }
    EXPECT_EQ(w.edOutFile->text(), fresh);
    QApplication::setActiveWindow(&d);  // back from the file dialog
    QTest::keyClick(&d, Qt::Key_F9);
    d.reject();
  });
  TfmExport::Execute();
  TfmExport::SetCarsXmlSource({});

  EXPECT_EQ(dialogs, 2);
  // One question for two dialogs: the new name raises none.
  ASSERT_EQ(questions.size(), 1);
  EXPECT_TRUE(questions[0].contains(QStringLiteral("старый.xml"))) << questions[0].toStdString();
  // The folder lies outside the exports folder, so the full path is stored.
  EXPECT_EQ(db_.connection().scalar("SELECT OUT_FILE FROM EXPORTS").toString(), fresh);
  EXPECT_EQ(read(fresh), kSource);
  // Naming the old file and then declining leaves its content as it was.
  EXPECT_EQ(read(existing), "<old/>");
  EXPECT_EQ(messages_.texts(), QStringList{QStringLiteral("Экспорт выполнен. Результат записан в файл\r\n") + fresh});
}

}  // namespace
