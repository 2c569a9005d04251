// A database file with some pages overwritten, as a failing disk or a copy cut short leaves it:
// wherever the program meets the damage first, the login or the main window, it says once, in
// Russian, that the database is damaged and is to be restored from its latest backup, with the
// engine's words below; the same cause shows no further boxes, and a damaged header is not taken
// for a database of another version.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QTest>
#include <memory>

#include "core/helpers/ub_registry.h"
#include "core/kv_access.h"
#include "core/kv_dbpath.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

// Where in the file the damage goes: the first page of a table's pages (its pointer page), or a
// few bytes of the header page.
struct Damage {
  const char* table;   // empty: the header page
  int offset;          // in the header page
  QByteArray bytes;    // written there; a table's page gets 4 KB beginning with them
};

void overwrite(const TestDatabase& db, const Damage& d) {
  qint64 at = d.offset;
  if (d.table[0]) {
    db::Connection c;
    c.open(db.params());
    const qint64 pageSize = c.scalar("SELECT MON$PAGE_SIZE FROM MON$DATABASE").toLongLong();
    const qint64 page = c.scalar(QStringLiteral("SELECT P.RDB$PAGE_NUMBER FROM RDB$PAGES P JOIN RDB$RELATIONS R ON "
                                                "R.RDB$RELATION_ID = P.RDB$RELATION_ID WHERE R.RDB$RELATION_NAME = "
                                                "'%1' AND P.RDB$PAGE_TYPE = 4")
                                     .arg(QLatin1String(d.table)))
                             .toLongLong();
    c.close();
    at = page * pageSize;
  }
  QByteArray bytes = d.bytes;
  if (d.table[0]) {
    // The rest of the 4 KB as a disk's garbage would be, the same in every run.
    quint32 seed = 46;
    while (bytes.size() < 4096) {
      seed = seed * 1103515245u + 12345u;
      bytes.append(char(seed >> 24));
    }
  }
  QFile f(db.file());
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.seek(at));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

}  // namespace

TEST(DamagedDatabase, IsToldOnceWhereverTheProgramMeetsIt) {
  if (testing_support::overServer()) GTEST_SKIP() << "the file is damaged on this machine's disk";
  qputenv("HOME", testing_support::testHome().path().toLocal8Bit());
  testing_support::qtApp();
  const struct {
    const char* what;
    Damage damage;
    bool atLogin;        // met at the login; otherwise in the main window
    const char* engine;  // the engine's words below the message
  } cases[] = {
      {"a page of the users that looks encrypted", {"WORKERS", 0, QByteArray("\x04\x81", 2)}, true,
       "page appears encrypted"},
      {"a page of the cars of the wrong type", {"MAINBASE", 0, QByteArray(16, '\0')}, false, "wrong page type"},
      {"the header's version", {"", 18, QByteArray("\x34\x12", 2)}, true, "unsupported on-disk structure"},
      {"the header's page size", {"", 16, QByteArray("\x34\x12", 2)}, true, "page appears encrypted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestDatabase db;
    db.connection().close();
    SetAppDirForTesting(db.dir());
    WriteDatabaseList({{"Склад", db.path()}});
    RegistrySettings().clear();
    overwrite(db, c.damage);
    ScriptedMessages messages;
    auto checkTold = [&] {
      ASSERT_EQ(messages.shown.size(), 1u) << messages.texts().join("\n----\n").toStdString();
      const auto& shown = messages.shown.front();
      EXPECT_EQ(shown.kind, MsgKind::Error);
      EXPECT_EQ(shown.caption, "Ошибка");
      EXPECT_TRUE(shown.text.contains("База данных «Склад» повреждена")) << shown.text.toStdString();
      EXPECT_TRUE(shown.text.contains("из последней резервной копии в Менеджере баз данных")) << shown.text.toStdString();
      EXPECT_TRUE(shown.text.contains(QLatin1String(c.engine))) << shown.text.toStdString();
      EXPECT_FALSE(shown.text.contains("другой версии")) << shown.text.toStdString();
    };

    {
      auto dm = std::make_unique<TdmMain>(true);
      dmMain = dm.get();
      auto fm = std::make_unique<TfmAccess>();
      fm->show();
      testing_support::pumpFor(50);
      if (c.atLogin) {
        checkTold();
        EXPECT_EQ(fm->cbWorker->count(), 0);
      } else {
        EXPECT_TRUE(messages.shown.empty()) << messages.texts().join("\n----\n").toStdString();
        EXPECT_GT(fm->cbWorker->count(), 0);
      }
      fm->close();
      fm.reset();
      dmMain = nullptr;
    }
    if (!c.atLogin) {
      // The main window reads the cars: told once, and "Обновить" twice more shows nothing.
      CurrentUserID = 1;
      CurrentDBName = "Склад";
      auto w = std::make_unique<TfmMain>();
      dmMain->SetDBPath(db.path());
      dmMain->Connect();
      w->resize(1100, 700);
      w->show();
      testing_support::pumpFor(50);
      for (int i = 0; i < 2; ++i) {
        QTest::keyClick(w.get(), Qt::Key_F5);
        testing_support::pumpFor(20);
      }
      checkTold();
      w->close();
      w.reset();
      delete dmMain;
      dmMain = nullptr;
      CurrentUserID = 0;
      CurrentDBName.clear();
    }
    SetAppDirForTesting({});
  }
}
