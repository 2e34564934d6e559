/*
 * Pins down how UserDirectory answers from its cache: a load fills it from the Users table,
 * GetUserId adds a row for a login the cache lacks, and findUserId only looks. The tests store
 * rows through TestDatabase, load the cache and then ask, since a row stored after the load stays
 * unseen. Tests that would store one login twice, or in two spellings, are skipped on a server.
 */
#include "data/DbError.h"
#include "data/UserDirectory.h"
#include "support/TestDatabase.h"

#include <QTest>

class tst_UserDirectory : public QObject
{
    Q_OBJECT
private slots:
    void emptyTableCreatesOnFirstUse();
    void repeatedLoginCreatesOneUser();
    void comparisonIsExact_data();
    void comparisonIsExact();
    void otherCaseGetsTheInsertedRowsId();
    void firstEntryWins();
    void loadsKeepTheirOrder();
    void loadForImportLeavesDisplayEmpty();
    void clearEmpties();
    void findNeverCreates();
    void cacheDoesNotFollowTheTable();
};

void tst_UserDirectory::emptyTableCreatesOnFirstUse()
{
    TestDatabase t;
    UserDirectory dir(t.db());
    dir.LoadUserCacheForImport();
    QCOMPARE(dir.UserCount, 0);
    // The count goes from 0 to 1 without another load: a new login enters the cache as well as the
    // table, and serves as its own display name.
    const auto id = dir.GetUserId("IVANOV");
    QCOMPARE(dir.UserCount, 1);
    QCOMPARE(t.scalar("SELECT name || '|' || display FROM Users WHERE id = ?1", {id}), "IVANOV|IVANOV");
}

void tst_UserDirectory::repeatedLoginCreatesOneUser()
{
    TestDatabase t;
    UserDirectory dir(t.db());
    dir.LoadUserCacheForImport();
    const auto id = dir.GetUserId("PETROV");
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(dir.GetUserId("PETROV"), id);
    QCOMPARE(t.count("Users"), 1);
}

void tst_UserDirectory::comparisonIsExact_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");
    QTest::newRow("same") << "USER1"
                          << "USER1" << true;
    QTest::newRow("latin case") << "USER1"
                                << "user1" << false;
    QTest::newRow("cyrillic case") << "ИВАН"
                                   << "Иван" << false;
    QTest::newRow("trailing blank") << "USER1"
                                    << "USER1 " << false;
    QTest::newRow("empty login") << ""
                                 << "" << true;
}

void tst_UserDirectory::comparisonIsExact()
{
    if (TestDatabase::onServer())
        QSKIP("a server holds one user per login, letter case folded");
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    QFETCH(bool, found);
    TestDatabase t;
    const auto id = t.addUser(stored);
    UserDirectory dir(t.db());
    dir.LoadUserCacheForImport();
    const auto got = dir.GetUserId(asked);
    // An equal id means that the stored row was reused and the table keeps 1 row. "USER1" asked
    // for as "user1" gets another id, because GetUserId inserts that spelling as a second row.
    QCOMPARE(got == id, found);
    QCOMPARE(t.count("Users"), found ? 1 : 2);
}

void tst_UserDirectory::otherCaseGetsTheInsertedRowsId()
{
    if (TestDatabase::onServer())
        QSKIP("a server holds one user per login, letter case folded");
    // A look-up by name after the insert would find the older "user1" under the engine's
    // case-blind comparison and split one login's traffic between two users.
    TestDatabase t;
    const auto old = t.addUser("user1");
    UserDirectory dir(t.db());
    dir.LoadUserCacheForImport();
    const auto id = dir.GetUserId("USER1");
    QVERIFY(id != old);
    QCOMPARE(t.scalar("SELECT name FROM Users WHERE id = ?1", {id}), "USER1");
    QCOMPARE(dir.GetUserId("USER1"), id);
}

void tst_UserDirectory::firstEntryWins()
{
    if (TestDatabase::onServer())
        QSKIP("a server holds one user per login, letter case folded");
    TestDatabase t;
    const auto first = t.addUser("TWIN", "первый");
    t.addUser("TWIN", "второй");
    UserDirectory dir(t.db());
    dir.LoadUserCacheForImport();
    QCOMPARE(dir.GetUserId("TWIN"), first);
    // The two loads order the cache differently, so each is checked: of two rows with one name,
    // the one added first has to win under both.
    dir.LoadUserCache();
    QCOMPARE(dir.GetUserId("TWIN"), first);
}

void tst_UserDirectory::loadsKeepTheirOrder()
{
    TestDatabase t;
    t.addUser("ЯКОВ", "Яков");
    t.addUser("anna", "Анна");
    t.addUser("BORIS", "Борис");
    UserDirectory dir(t.db());
    dir.LoadUserCache();
    QCOMPARE(dir.UserCount, 3);
    // This load sorts by name with letter case folded; by character codes "BORIS" would come
    // before "anna".
    QCOMPARE(dir.UserCache[0].name, "anna");
    QCOMPARE(dir.UserCache[0].display, "Анна");
    QCOMPARE(dir.UserCache[1].name, "BORIS");
    QCOMPARE(dir.UserCache[2].name, "ЯКОВ");
    dir.LoadUserCacheForImport();
    // A second load replaces the cache instead of adding to it, so the count stays 3, and the
    // import's load keeps the order in which the users were added.
    QCOMPARE(dir.UserCount, 3);
    QCOMPARE(dir.UserCache[0].name, "ЯКОВ");
}

void tst_UserDirectory::loadForImportLeavesDisplayEmpty()
{
    TestDatabase t;
    t.addUser("A", "Дисплей");
    UserDirectory dir(t.db());
    dir.LoadUserCacheForImport();
    QVERIFY(dir.UserCache[0].display.isEmpty());
}

void tst_UserDirectory::clearEmpties()
{
    if (TestDatabase::onServer())
        QSKIP("a server holds one user per login, letter case folded");
    TestDatabase t;
    const auto id = t.addUser("A");
    UserDirectory dir(t.db());
    dir.LoadUserCache();
    dir.ClearUserCache();
    QCOMPARE(dir.UserCount, 0);
    QVERIFY(!dir.findUserId("A"));
    // Cleared, the directory creates nothing new for a stored login? It does: it no longer knows it.
    QVERIFY(dir.GetUserId("A") != id);
}

void tst_UserDirectory::findNeverCreates()
{
    TestDatabase t;
    UserDirectory dir(t.db());
    dir.LoadUserCache();
    QVERIFY(!dir.findUserId("NOBODY"));
    QCOMPARE(t.count("Users"), 0);
}

void tst_UserDirectory::cacheDoesNotFollowTheTable()
{
    TestDatabase t;
    const auto id = t.addUser("GONE");
    UserDirectory dir(t.db());
    dir.LoadUserCache();
    t.db().Execute("DELETE FROM Users");
    // The cache is a snapshot of the table at loading: the deleted row's id is still given out,
    // and the row added afterwards stays unknown.
    QCOMPARE(dir.GetUserId("GONE"), id);
    t.addUser("NEW");
    QVERIFY(!dir.findUserId("NEW"));
}

QTEST_GUILESS_MAIN(tst_UserDirectory)
#include "tst_userdirectory.moc"
