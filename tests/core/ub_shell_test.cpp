#include "core/helpers/ub_shell.h"
#include "tests/support/recording_shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    root_ = QFileInfo(dir_.path()).canonicalFilePath();
  }
  QString make(const QString& name, QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner) {
    const QString path = root_ + u'/' + name;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("#!/bin/sh\necho hi\n");
    f.close();
    f.setPermissions(perms);
    return path;
  }
  QTemporaryDir dir_;
  QString root_;
  RecordingShell shell_;
};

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
    shell_.opened.clear();
    EXPECT_EQ(shell_.open(QString::fromUtf8(c.target)), c.result);
    if (c.result == R::Opened) {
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
  ASSERT_GT(longDoc.size(), 254);
  const QString script = make(QStringLiteral("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString shellScript = make(QStringLiteral("tool.sh"));
  const QString launcher = make(QStringLiteral("app.desktop"));
  const QString linkToScript = root_ + QStringLiteral("/invoice.pdf");
  ASSERT_TRUE(QFile::link(script, linkToScript));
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
  QDir::setCurrent(saved);
  ASSERT_EQ(shell_.opened.size(), 1);
  EXPECT_EQ(shell_.opened[0].toLocalFile(), doc);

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

  Shell* desktop = &Shell::instance();
  Shell::setInstance(&shell_);
  EXPECT_EQ(&Shell::instance(), &shell_);
  Shell::setInstance(nullptr);
  EXPECT_EQ(&Shell::instance(), desktop);

  EXPECT_TRUE(Shell::isAddress(QStringLiteral("https://x")));
  EXPECT_TRUE(Shell::isAddress(QStringLiteral("mailto:a@b")));
  EXPECT_FALSE(Shell::isAddress(QStringLiteral("C:\\x")));
  EXPECT_FALSE(Shell::isAddress(QStringLiteral("/srv/x")));
}

}  // namespace
