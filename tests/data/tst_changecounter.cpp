/*
 * Follows the number that ChangeCounter::read returns through commits, rollbacks and upgrades.
 * Writes come from the test's own connection, from a second Database on the same data and from a
 * separate run of the program, and each test compares the number before and after. The last two
 * tests take the Changes table away first, to see what opening such a database does when it may
 * write and when it may not.
 */
#include "data/ChangeCounter.h"
#include "data/Connection.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/Transaction.h"
#include "support/CliRunner.h"
#include "support/TestDatabase.h"

#include <QFile>
#include <QTest>

// The counter row that tells a window another connection or program changed the database.
class tst_ChangeCounter : public QObject
{
    Q_OBJECT

private slots:
    void eachCommitRaisesItOnce();
    void anotherConnectionSeesTheCommit();
    void anotherProgramsCommitIsSeen();
    void olderFileGainsTheCounterWhenWritable();
    void olderFileReadOnlyHasNone();
};

void tst_ChangeCounter::eachCommitRaisesItOnce()
{
    TestDatabase t;
    // A new database starts at 0, which is why the checks below can use exact numbers.
    QCOMPARE(ChangeCounter::read(t.db()), 0);
    {
        // Two inserts in one transaction raise the counter by one: it counts commits, not
        // statements.
        Transaction tx(t.db());
        t.db().Execute(QStringLiteral("INSERT INTO Groups (name) VALUES ('a')"));
        t.db().Execute(QStringLiteral("INSERT INTO Groups (name) VALUES ('b')"));
        tx.commit();
    }
    QCOMPARE(ChangeCounter::read(t.db()), 1);
    {
        // Rolled back: nothing changed, and the counter neither.
        Transaction tx(t.db());
        // No commit follows, so the Transaction rolls back when the block ends and its destructor
        // runs.
        t.db().Execute(QStringLiteral("INSERT INTO Groups (name) VALUES ('c')"));
    }
    QCOMPARE(ChangeCounter::read(t.db()), 1);
    QCOMPARE(t.count(QStringLiteral("Groups")), 2);
    // The table keeps one row that is updated in place; it does not grow with each commit.
    QCOMPARE(t.count(QStringLiteral("Changes")), 1);
}

void tst_ChangeCounter::anotherConnectionSeesTheCommit()
{
    TestDatabase t;
    Database other;
    // A second connection to the same database, so what it reads has to come through the database
    // and not from the memory of the first.
    other.openLike(t.db());
    const std::int64_t seen = ChangeCounter::read(other);
    {
        Transaction tx(t.db());
        t.db().Execute(QStringLiteral("INSERT INTO Users (name, display) VALUES ('NEW', 'NEW')"));
        // Not before the commit: the other connection reads the last committed state.
        QCOMPARE(ChangeCounter::read(other), seen);
        tx.commit();
    }
    QCOMPARE(ChangeCounter::read(other), seen + 1);
}

void tst_ChangeCounter::anotherProgramsCommitIsSeen()
{
    TestDatabase t;
    const std::int64_t seen = ChangeCounter::read(t.db());
    const CliResult added = runKelvora({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("petrov"),
                                        QStringLiteral("--database"), t.path()});
    QVERIFY2(added.exitCode == 0, qPrintable(added.err));
    // Asks for a higher number and not for exactly one more, so the test does not depend on how
    // many commits the program makes for one verb.
    QVERIFY(ChangeCounter::read(t.db()) > seen);
    const std::int64_t afterAdd = ChangeCounter::read(t.db());
    const CliResult grouped = runKelvora({QStringLiteral("group"), QStringLiteral("add"), QStringLiteral("Бухгалтерия"),
                                          QStringLiteral("--database"), t.path()});
    QVERIFY2(grouped.exitCode == 0, qPrintable(grouped.err));
    QVERIFY(ChangeCounter::read(t.db()) > afterAdd);
}

namespace {

// A file as versions before the counter made it.
void dropCounter(const QString& path)
{
    // Uses a bare Connection, because Database::open puts a missing counter back, as the next test
    // shows.
    Connection raw(path, OpenMode::Existing);
    raw.execScript("DROP TABLE Changes");
    raw.close();
}

} // namespace

void tst_ChangeCounter::olderFileGainsTheCounterWhenWritable()
{
    TestDatabase t;
    // Gives the later DELETE a row to remove, so that the commit carries a real change.
    t.addUser(QStringLiteral("KEPT"));
    const QString path = t.path();
    // Closed before the table is dropped, so the raw connection works on the database alone.
    t.db().Close();
    dropCounter(path);
    Database db;
    db.open(Location(path));
    // The upgrade itself is a commit, and counts.
    const std::int64_t opened = ChangeCounter::read(db);
    // -1 is the answer for a database with no counter, so 0 or more shows that the table was made
    // on open. The exact value is left open, and the check after the commit is relative to it.
    QVERIFY(opened >= 0);
    {
        Transaction tx(db);
        db.Execute(QStringLiteral("DELETE FROM Users"));
        tx.commit();
    }
    QCOMPARE(ChangeCounter::read(db), opened + 1);
}

void tst_ChangeCounter::olderFileReadOnlyHasNone()
{
    TestDatabase t;
    const QString path = t.path();
    t.db().Close();
    dropCounter(path);
    Database db;
    // With the read-only argument the open must succeed all the same and add nothing; read then
    // answers -1 and does not throw.
    db.open(Location(path), true);
    QCOMPARE(ChangeCounter::read(db), -1);
    QVERIFY(!db.hasTable(QStringLiteral("Changes")));
}

QTEST_GUILESS_MAIN(tst_ChangeCounter)
#include "tst_changecounter.moc"
