/*
 * Checks what a shell helper does with a target: which addresses and files it hands to the
 * desktop, and which result and message it gives otherwise. The first fixture opens targets
 * through a recording shell and compares its list of opened URLs with the expected one. The second
 * builds a small desktop of its own from XDG folders and asks whether some program there takes a
 * file. The current folder, the environment and the shell instance belong to the whole process, so
 * a test that changes one puts it back.
 */
#include "core/helpers/ub_shell.h"
#include "tests/support/recording_shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include "tests/support/qt_print.h"

using testing_support::RecordingShell;

namespace {

// Records what would be opened instead of opening it.
using R = Shell::Result;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The canonical form matters because opened paths come back with links resolved. If the
    // temporary folder were reached through a link, the paths built from root_ would not match
    // them.
    root_ = QFileInfo(dir_.path()).canonicalFilePath();
  }
  // Every file gets the same script text, whatever its name. A .docx made here is still expected
  // to open, so the cases differ by name, permissions and links, not by content.
  QString make(const QString& name, QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner) {
    const QString path = root_ + u'/' + name;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("#!/bin/sh\necho hi\n");
    f.close();
    // Set after writing, so the final mode is exactly perms, whatever default mode the file was
    // created with.
    f.setPermissions(perms);
    return path;
  }
  QTemporaryDir dir_;
  QString root_;
  RecordingShell shell_;
};

// Schemes match in any letter case. A mailto with an attach or attachment parameter is refused
// although a plain one passes, and so are an http address without a host and a file address that
// names a server.
TEST_F(ShellTest, AddressesOnlyOfTheThreeKinds) {
  struct Case {
    const char* target;
    R result;
  } cases[] = {
      {"https://example.com/a?b=1", R::Opened},
      {"HTTP://example.com", R::Opened},
      {"mailto:info@example.com?subject=%D0%94", R::Opened},
      {"mailto:info@example.com?attach=/etc/passwd", R::Refused},
      {"mailto:info@example.com?Attachment=~/.ssh/id_rsa", R::Refused},
      {"http:///no-host", R::Refused},
      {"ftp://example.com/x", R::Refused},
      {"javascript:alert(1)", R::Refused},
      {"smb://server/share", R::Refused},
      {"file://server/share/doc.pdf", R::Refused},
      {"vbscript:msgbox", R::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // The list grows with each opened target, so without this the size check below would count
    // earlier cases.
    shell_.opened.clear();
    EXPECT_EQ(shell_.open(QString::fromUtf8(c.target)), c.result);
    if (c.result == R::Opened) {
      // Fatal on purpose: with an empty list the index on the next line would be out of range.
      ASSERT_EQ(shell_.opened.size(), 1);
      EXPECT_EQ(shell_.opened[0], QUrl(QString::fromUtf8(c.target)));
    } else {
      EXPECT_TRUE(shell_.opened.isEmpty());
    }
  }
}

TEST_F(ShellTest, FilesThatAreNotPrograms) {
  const QString doc = make(QStringLiteral("Договор купли-продажи.docx"));
  // Far longer than the 254 characters the Windows shell call was cut to.
  const QString longDoc = make(QString(100, u'п') + u'/' + QString(100, u'р') + u'/' + QString(100, u'о') +
                               QStringLiteral("/отчет с пробелами.pdf"));
  // The three folders and their separators give 302 characters and the file name with its slash 22
  // more, so the path passes 254 even before root_ is counted. Each folder name is 200 bytes in
  // UTF-8, which still fits the usual limit of 255 bytes per name.
  ASSERT_GT(longDoc.size(), 254);
  // Three ways to count as a program: an execute permission without any extension, then a .sh and
  // a .desktop name without that permission.
  const QString script = make(QStringLiteral("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString shellScript = make(QStringLiteral("tool.sh"));
  const QString launcher = make(QStringLiteral("app.desktop"));
  // A harmless name on a link to the script. It is expected to be refused, so the decision has to
  // follow the link's target and not its name.
  const QString linkToScript = root_ + QStringLiteral("/invoice.pdf");
  ASSERT_TRUE(QFile::link(script, linkToScript));
  // The opposite case: the link has no extension, but its target is a document, and the document's
  // own path is what reaches the desktop.
  const QString linkToDoc = root_ + QStringLiteral("/link");
  ASSERT_TRUE(QFile::link(doc, linkToDoc));

  struct Case {
    QString target;
    R result;
    QString opens;  // the local file handed to the desktop
  } cases[] = {
      {doc, R::Opened, doc},
      {QUrl::fromLocalFile(doc).toString(), R::Opened, doc},
      {longDoc, R::Opened, longDoc},
      {root_, R::Opened, root_},
      {linkToDoc, R::Opened, doc},
      {script, R::Refused, {}},
      {shellScript, R::Refused, {}},
      {launcher, R::Refused, {}},
      {linkToScript, R::Refused, {}},
      {QStringLiteral("/bin/sh"), R::Refused, {}},
      {QStringLiteral("/dev/null"), R::Refused, {}},
      {root_ + QStringLiteral("/missing.pdf"), R::NotFound, {}},
      {QStringLiteral("C:\\Docs\\dogovor.doc"), R::NotFound, {}},
      {QStringLiteral("rm -rf ~; ls"), R::NotFound, {}},
      {QString(), R::NotFound, {}},
      {QStringLiteral("   "), R::NotFound, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.toStdString());
    shell_.opened.clear();
    EXPECT_EQ(shell_.open(c.target), c.result);
    // An empty opens marks the cases that must hand over nothing. Missing files, blank text and a
    // Windows path give NotFound, while things that exist but may not be opened, such as
    // /dev/null, give Refused.
    if (c.opens.isEmpty()) {
      EXPECT_TRUE(shell_.opened.isEmpty());
    } else {
      ASSERT_EQ(shell_.opened.size(), 1);
      EXPECT_EQ(shell_.opened[0].toLocalFile(), c.opens);
    }
  }
}

TEST_F(ShellTest, RelativePathsFromTheCurrentFolderAndFailures) {
  const QString doc = make(QStringLiteral("docs/шаблон.xlsx"));
  const QString saved = QDir::currentPath();
  QDir::setCurrent(root_);
  EXPECT_EQ(shell_.open(QStringLiteral("docs/шаблон.xlsx")), R::Opened);
  // Restored before the fatal check below, which would leave the function early and keep later
  // tests in a folder that is about to be deleted.
  QDir::setCurrent(saved);
  ASSERT_EQ(shell_.opened.size(), 1);
  EXPECT_EQ(shell_.opened[0].toLocalFile(), doc);

  // Makes the recorder report that opening failed. The same document passed the checks above, so
  // Failed here can come only from that last step.
  shell_.answer = false;
  EXPECT_EQ(shell_.open(doc), R::Failed);
}

TEST_F(ShellTest, MessagesAndTheReplaceableInstance) {
  EXPECT_EQ(Shell::message(R::Opened, QStringLiteral("x")), QString());
  for (R r : {R::NotFound, R::Refused, R::Failed}) {
    const QString m = Shell::message(r, QStringLiteral("/tmp/отчет.pdf"));
    EXPECT_TRUE(m.contains(QStringLiteral("/tmp/отчет.pdf"))) << m.toStdString();
  }
  EXPECT_NE(Shell::message(R::NotFound, QStringLiteral("x")), Shell::message(R::Refused, QStringLiteral("x")));

  // The default instance is remembered first, to show that setInstance(nullptr) brings back the
  // same object. The reset is also needed because shell_ dies with the fixture.
  Shell* desktop = &Shell::instance();
  Shell::setInstance(&shell_);
  EXPECT_EQ(&Shell::instance(), &shell_);
  Shell::setInstance(nullptr);
  EXPECT_EQ(&Shell::instance(), desktop);

  EXPECT_TRUE(Shell::isAddress(QStringLiteral("https://x")));
  EXPECT_TRUE(Shell::isAddress(QStringLiteral("mailto:a@b")));
  // A drive letter followed by a colon has the form of a URL scheme, yet it must count as a path.
  EXPECT_FALSE(Shell::isAddress(QStringLiteral("C:\\x")));
  EXPECT_FALSE(Shell::isAddress(QStringLiteral("/srv/x")));
}

// The desktop's programs, as its opener finds them, in a desktop of the test's own.
class DesktopPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Saved before anything is changed. qgetenv gives a null array for an unset variable and an
    // empty one for a variable set to nothing, and TearDown relies on that difference.
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
      saved_.append({name, qgetenv(name)});
    // The system's MIME database stays in reach; its programs do not.
    const QString mime = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("mime"),
                                                QStandardPaths::LocateDirectory);
    ASSERT_FALSE(mime.isEmpty()) << "no MIME database on this machine";
    QDir().mkpath(path("mime/share"));
    // Only the mime folder is linked, so the share folder around it has no applications. The
    // lookup above has to run before XDG_DATA_DIRS is replaced, or it would search the empty test
    // folders.
    ASSERT_TRUE(QFile::link(mime, path("mime/share/mime")));
    qputenv("XDG_DATA_HOME", path("home/share").toLocal8Bit());
    qputenv("XDG_DATA_DIRS", (path("system/share") + u':' + path("mime/share")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", path("home/config").toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", path("system/config").toLocal8Bit());
    pdf_ = write("docs/Руководство пользователя.pdf", "%PDF-1.4\n");
  }
  void TearDown() override {
    // Runs even when SetUp stopped at a failed check; the list then holds just what was saved by
    // that point.
    for (const auto& [name, value] : saved_)
      if (value.isNull())
        qunsetenv(name);
      else
        qputenv(name, value);
  }
  QString path(const QString& relative) const { return dir_.filePath(relative); }
  QString write(const QString& relative, const QByteArray& text) {
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    return file;
  }
  // A program's desktop entry in the system's applications.
  void program(const QString& id, const QByteArray& lines, const char* where = "system/share") {
    // The caller's lines follow the common header, so they land in the same [Desktop Entry] group.
    write(QString::fromLatin1(where) + QStringLiteral("/applications/") + id,
          "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\n" + lines);
  }

  QTemporaryDir dir_;
  QList<QPair<const char*, QByteArray>> saved_;
  QString pdf_;
};

// The steps build on one another: entries written earlier stay in place, so each expectation is
// about all of them together and the order matters.
TEST_F(DesktopPrograms, APdfOpensOnlyWhereAProgramTakesIt) {
  EXPECT_FALSE(DesktopHasProgramFor(pdf_));  // nothing installed
  EXPECT_FALSE(DesktopHasProgramFor(dir_.path()));

  // Programs that do not count: one for other kinds, one whose program is missing, a link.
  program(QStringLiteral("images.desktop"), "MimeType=image/png;image/jpeg;\n");
  program(QStringLiteral("gone.desktop"), "TryExec=/nonexistent/viewer\nMimeType=application/pdf;\n");
  write(QStringLiteral("system/share/applications/site.desktop"),
        "[Desktop Entry]\nType=Link\nURL=https://example.com\nMimeType=application/pdf;\n");
  EXPECT_FALSE(DesktopHasProgramFor(pdf_));

  // Declared by its entry, in a folder of its vendor.
  program(QStringLiteral("kde/okular.desktop"), "MimeType=application/x-ps;application/pdf;\n");
  // An entry in a subfolder gets an id with a dash for the slash: kde/okular.desktop becomes
  // kde-okular.desktop, the name the user's entry below has to carry to hide it.
  EXPECT_TRUE(DesktopHasProgramFor(pdf_));
  // The user's entry of that id hides the system's.
  write(QStringLiteral("home/share/applications/kde-okular.desktop"), "[Desktop Entry]\nType=Application\nHidden=true\n");
  EXPECT_FALSE(DesktopHasProgramFor(pdf_));

  // Associated by the user's list with a program that does not declare the kind.
  program(QStringLiteral("reader.desktop"), "MimeType=text/plain;\n");
  write(QStringLiteral("home/config/mimeapps.list"), "[Added Associations]\napplication/pdf=missing.desktop;reader.desktop;\n");
  // The first program in the list, missing.desktop, has no entry, so the search must go on to
  // reader.desktop instead of giving up.
  EXPECT_TRUE(DesktopHasProgramFor(pdf_));

  // A file whose kind is unknown is left to the opener.
  EXPECT_TRUE(DesktopHasProgramFor(write(QStringLiteral("docs/data"), QByteArray("\x01\x02\x03\x04", 4))));
}

TEST_F(DesktopPrograms, TheShellSaysSoAndHandsNothingToTheDesktop) {
  // A shell that answers for the desktop as the program's own does.
  class Desktop : public Shell {
   public:
    QList<QUrl> opened;

   protected:
    // Replaces just the final step, so the search for a program in open() still runs before it.
    bool openUrl(const QUrl& url) override {
      opened << url;
      return true;
    }
  } shell;
  EXPECT_EQ(shell.open(pdf_), R::NoProgram);
  EXPECT_TRUE(shell.opened.isEmpty());
  EXPECT_EQ(Shell::message(R::NoProgram, pdf_), "Не найдена программа, которая открывает \"" + pdf_ + "\"");
  program(QStringLiteral("viewer.desktop"), "MimeType=application/pdf;\n");
  // The same shell object is asked again after the entry appears, so an earlier NoProgram must not
  // be remembered.
  EXPECT_EQ(shell.open(pdf_), R::Opened);
  ASSERT_EQ(shell.opened.size(), 1);
  // dir_.filePath may contain links, unlike root_ in the other fixture, so the expected path is
  // made canonical here.
  EXPECT_EQ(shell.opened[0].toLocalFile(), QFileInfo(pdf_).canonicalFilePath());
}

}  // namespace
