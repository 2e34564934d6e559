/*
 * Tests the database layer on either engine: an SQLite file, or a PostgreSQL database where
 * TestDatabase::onServer() says so. A test usually makes its own TestDatabase, works through
 * t.db() and checks the outcome with plain SQL. Tests that need the stored bytes, file modes or
 * another program's view close the database first and open it again by its path. Where the engines
 * differ, the server's part comes first and returns, or the test is skipped.
 */
#include "common/Texts.h"
#include "data/Connection.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/Queries.h"
#include "data/Schema.h"
#include "data/Transaction.h"
#include "support/PgScratch.h"
#include "support/TestDatabase.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the permission bits together with setuid, setgid and sticky; the mask drops the file
// type, so a regular file's 0100600 gives 0600. A failed stat gives -1, which equals no mode, so a
// missing file fails the comparison.
int modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

} // namespace
#endif

namespace {

// The server's relations of the test's database, by kind ("BASE TABLE", "VIEW"): their names as it
// keeps them, folded to lower case.
QString relationCount(TestDatabase& t, const char* kind, const char* name)
{
    // The schema condition keeps tables of the same name in other schemas out of the count.
    // lower() is needed because the server folds unquoted names: "Users" is kept as "users".
    return t.scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema() AND "
                    "table_type = ?1 AND table_name = lower(?2)",
                    {kind, name});
}

QString serverColumns(TestDatabase& t, const char* table)
{
    // Joined by ordinal position, so the comparison covers the order of the columns and not just
    // their names.
    return t.scalar("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns "
                    "WHERE table_schema = current_schema() AND table_name = lower(?1)",
                    {table});
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table that its
// namesake is run with, once per row.
class tst_Database : public QObject
{
    Q_OBJECT
private slots:
    // Names and column order are part of the contract here: other code runs SQL against these
    // tables by name and reads some columns by position.
    void schemaHasTablesAndStoredQueries();
    void plainShellReadsTheFile();
    void openNeverCreates();
    void openRejectsAFileThatIsNotADatabase_data();
    void openRejectsAFileThatIsNotADatabase();
    void newFilesAreForTheOwnerAlone_data();
    void newFilesAreForTheOwnerAlone();
    void sharedFileKeepsItsModeAndGroup();
    void createDatabaseNeverReplacesAFile();
    void openingLeavesTheFileUnchanged();
    void idsAreNeverReused();
    void lookUpByNameIgnoresCase_data();
    void lookUpByNameIgnoresCase();
    void usersSortByLoginIgnoringCase();
    void jetDialect();
    void storedQueryRunsByName();
    void unknownStoredQueryIsAnError();
    void failureCarriesEngineCodeAndText();
    void sasFoldsRepeatedRequests();
    void sumsAreExact64Bit();
    void transactionRollsBackUnlessCommitted();
    void recordsetReadsForward();
    void preparedStatementRunsAgain();
    void missingIndexIsAddedOnOpen();
    void reportIndexShowsItsProgress_data();
    void reportIndexShowsItsProgress();
};

void tst_Database::schemaHasTablesAndStoredQueries()
{
    TestDatabase t;
    if (TestDatabase::onServer()) {
        for (const char* table : {"Users", "Groups", "Ingroup", "Tm", "Traf", "Tmp", "Imports"})
            QCOMPARE(relationCount(t, "BASE TABLE", table), "1");
        for (const char* view : {"SAS", "SAT"})
            QCOMPARE(relationCount(t, "VIEW", view), "1");
        QCOMPARE(t.scalar("SELECT COUNT(*) FROM StoredQueries WHERE name='Flash_Tm'"), "1");
        // The same order; the server's folded login, kept by its trigger, comes after the three.
        QCOMPARE(serverColumns(t, "Users"), "id,name,display,name_key");
        for (const char* table : {"Traf", "Tmp"})
            QCOMPARE(serverColumns(t, table), "user_id,url,send,recv,dt,import_id");
        QCOMPARE(serverColumns(t, "Tm"), "session_id,send,recv,data_type,url,user_id,dt");
        return;
    }
    for (const char* table : {"Users", "Groups", "Ingroup", "Tm", "Traf", "Tmp", "Imports"})
        QCOMPARE(t.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1", {table}), "1");
    for (const char* view : {"SAS", "SAT"})
        QCOMPARE(t.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='view' AND name=?1", {view}), "1");
    QCOMPARE(t.scalar("SELECT COUNT(*) FROM StoredQueries WHERE name='Flash_Tm'"), "1");
    // Write-ahead logging is expected of a new file; the tests of file modes below count on its
    // -wal and -shm files.
    QCOMPARE(t.scalar("PRAGMA journal_mode"), "wal");
    // Columns in the order the readers of "SELECT *" rely on; the ledger's id comes last, after them.
    QCOMPARE(t.scalar("SELECT group_concat(name) FROM pragma_table_info('Users')"), "id,name,display");
    for (const char* table : {"Traf", "Tmp"})
        QCOMPARE(t.scalar("SELECT group_concat(name) FROM pragma_table_info(?1)", {table}),
                 "user_id,url,send,recv,dt,import_id");
    QCOMPARE(t.scalar("SELECT group_concat(name) FROM pragma_table_info('Tm')"),
             "session_id,send,recv,data_type,url,user_id,dt");
    // Nothing in the schema needs the program's own functions.
    QCOMPARE(t.scalar("SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%fold(%' OR sql LIKE '%KNOCASE%'"), "0");
}

void tst_Database::plainShellReadsTheFile()
{
    if (TestDatabase::onServer()) {
        // The server's own shell writes a user; the program finds it by its login in any letter case.
        const QString psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
        if (psql.isEmpty())
            QSKIP("no psql");
        TestDatabase t;
        t.addUser("ИВАНОВ");
        // Closed, so that psql writes with no connection of the program open.
        t.db().Close();
        QProcess p;
        // -X skips the user's startup file and -At prints bare values, so the output can be
        // compared whole. ON_ERROR_STOP keeps a failed command from being passed over by the ones
        // after it.
        p.start(psql, {"-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d", t.path(), "-c",
                       "INSERT INTO Users(name, display) VALUES('X','X')", "-c", "SELECT name FROM Users ORDER BY 1",
                       "-c", "SELECT COUNT(*) FROM SAS"});
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), QStringLiteral("X\nИВАНОВ\n0\n"));
        t.db().open(Location(t.path()));
        // The row was written by psql, so the folded login was filled in by the server itself.
        // Without that key the look-up of "x" would not find "X".
        QVERIFY(!t.scalar(Queries::kUserIdByName, {"x"}).isEmpty());
        return;
    }
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty())
        QSKIP("no sqlite3 shell");
    TestDatabase t;
    t.addUser("ИВАНОВ");
    t.db().Close();
    QProcess p;
    // The shell has none of the program's functions or collations, so an insert, a sort and a view
    // that work here need none of them. "X" sorts before the Cyrillic login by its bytes, SAS is
    // empty because Tm is, and integrity_check answers "ok".
    p.start(shell, {t.path(), "INSERT INTO Users(name, display) VALUES('X','X'); SELECT name FROM Users ORDER BY 1; "
                              "SELECT COUNT(*) FROM SAS; PRAGMA integrity_check;"});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), QStringLiteral("X\nИВАНОВ\n0\nok\n"));
}

void tst_Database::openNeverCreates()
{
    if (TestDatabase::onServer()) {
        // The process id keeps test runs that go on at the same time from using one name.
        const QString name = QStringLiteral("kt_never_%1").arg(QCoreApplication::applicationPid());
        Database db;
        QVERIFY_THROWS_EXCEPTION(DbError, db.open(Location(PgScratch::uriOf(name))));
        QVERIFY(!db.isOpen());
        // Asked through the "postgres" database, as the one in question must not exist.
        QCOMPARE(PgScratch::value("postgres", "SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"), "0");
        return;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("kelvora.mdb");
    Database db;
    // SQLite can create a missing file on open, so the error alone is not enough: the path must
    // still be absent afterwards.
    QVERIFY_THROWS_EXCEPTION(DbError, db.open(Location(path)));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!db.isOpen());
}

void tst_Database::openRejectsAFileThatIsNotADatabase_data()
{
    QTest::addColumn<QString>("content");
    // SQLite takes an empty file for a valid empty database, so this refusal has to come from the
    // program's own check.
    QTest::newRow("0 bytes") << "";
    // Stands for a file of 4096 such bytes; the test writes them out below.
    QTest::newRow("text") << "x";
    // A sound SQLite file that even has a Users table: one familiar table name must not be enough
    // to be accepted.
    QTest::newRow("another program's database") << "CREATE TABLE Users (id); CREATE TABLE Notes (text);";
}

void tst_Database::openRejectsAFileThatIsNotADatabase()
{
    if (TestDatabase::onServer())
        QSKIP("a file's own bytes; a foreign server database is refused in tst_pgengine");
    QFETCH(QString, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("kelvora.mdb");
    if (content.startsWith("CREATE")) {
        {
            // The inner block closes this connection before the bytes are read for comparison.
            Connection other(path, OpenMode::Create);
            other.execScript(content.toUtf8().constData());
        }
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content.isEmpty() ? QByteArray() : QByteArray(4096, 'x'));
    }
    const auto bytes = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
    };
    const QByteArray before = bytes();
    Database db;
    try {
        db.open(Location(path));
        QFAIL("opened a file that is not a database of ours");
    } catch (const DbError& e) {
        // All three contents end in the same code and the same message, whether SQLite itself
        // would object to the file or not.
        QCOMPARE(e.code(), DbCode::Foreign);
        QCOMPARE(e.message(), "Файл " + path + " не является базой данных программы.");
        // The message is already fit for the user, so databaseError must hand it on unchanged.
        QCOMPARE(Texts::databaseError(e), e.message());
    }
    QVERIFY(!db.isOpen());
    // A refused file keeps every byte: the open may not change its journal mode or add tables
    // before it knows the file for its own.
    QCOMPARE(bytes(), before);
}

void tst_Database::newFilesAreForTheOwnerAlone_data()
{
    QTest::addColumn<int>("mask");
    // With no mask nothing is taken away, so a file made with the common 0666 would be open to
    // everybody.
    QTest::newRow("umask 000") << 0;
    QTest::newRow("umask 022") << 022;
    // This mask takes the owner's write bit too: 0600 would come out as 0400. The expected 0600
    // therefore cannot rest on the mode given at creation alone.
    QTest::newRow("umask 277") << 0277;
}

void tst_Database::newFilesAreForTheOwnerAlone()
{
    KELVORA_FILE_ONLY();
#ifdef Q_OS_UNIX
    QFETCH(int, mask);
    QTemporaryDir dir;
    const QString path = dir.filePath("kelvora.mdb");
    // The mask belongs to the whole process. It is put back before the first QCOMPARE, which
    // returns from the test when it fails.
    const mode_t old = ::umask(static_cast<mode_t>(mask));
    Schema::createDatabase(path);
    Database db;
    db.open(Location(path));
    // A write makes sure that the -wal and -shm files exist. The database stays open during the
    // checks, since SQLite removes both at the last close.
    db.Execute("INSERT INTO Users (name, display) VALUES ('A', 'A')");
    ::umask(old);
    // The write-ahead log and its index take the database's mode, as the engine makes them.
    for (const QString& file : {path, path + "-wal", path + "-shm"})
        QCOMPARE(modeOf(file), 0600);
#else
    QSKIP("POSIX modes only");
#endif
}

void tst_Database::sharedFileKeepsItsModeAndGroup()
{
    KELVORA_FILE_ONLY();
#ifdef Q_OS_UNIX
    TestDatabase t;
    t.db().Close();
    const QByteArray name = QFile::encodeName(t.path());
    // Set while the database is closed, so the files made at the next open have a changed mode to
    // follow.
    QVERIFY(::chmod(name.constData(), 0660) == 0);
    // Root may give the file any group; anybody else only one of their own.
    const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();
    // An owner of -1 leaves the owner as it is and changes the group alone.
    QVERIFY(::chown(name.constData(), static_cast<uid_t>(-1), group) == 0);
    // Under this mask a file asked for with 0660 would get 0600, and the group would lose the log
    // that it needs to open the database.
    const mode_t old = ::umask(077);
    t.db().open(Location(t.path()));
    t.addUser("SHARED");
    ::umask(old);
    for (const QString& file : {t.path(), t.path() + "-wal", t.path() + "-shm"}) {
        QCOMPARE(modeOf(file), 0660);
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(file).constData(), &st) == 0);
        // The mode alone would not do: 0660 on a log of another group still shuts out those who
        // share the database.
        QCOMPARE(st.st_gid, group);
    }
#else
    QSKIP("POSIX modes only");
#endif
}

void tst_Database::createDatabaseNeverReplacesAFile()
{
    TestDatabase t;
    t.addUser("KEEP");
    if (TestDatabase::onServer()) {
        // Creating over an existing server database must fail as well, and the user stored before
        // must still be there.
        QVERIFY_THROWS_EXCEPTION(DbError, Schema::createDatabase(t.path()));
        QCOMPARE(t.scalar("SELECT name FROM Users"), "KEEP");
        return;
    }
    // The close brings the log's content into the main file, so the hash covers the user just
    // added.
    t.db().Close();
    QFile f(t.path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    f.close();
    QVERIFY_THROWS_EXCEPTION(DbError, Schema::createDatabase(t.path()));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The whole file is compared, so a call that throws after it has cut or rewritten the file
    // fails here.
    QCOMPARE(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256), before);
}

void tst_Database::openingLeavesTheFileUnchanged()
{
    // A start of the program (open, read the users, close) must not rewrite a file with data.
    KELVORA_FILE_ONLY();
    TestDatabase t;
    t.addUser("KEEP");
    // A row in the big table as well as a user, so that the file holds data of both sorts.
    t.addTraffic("Traf", 1, "a.ru", 1, 2, "01/01/05");
    t.db().Close();
    const auto hash = [&] {
        QFile f(t.path());
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                           : QByteArray();
    };
    // Taken after a first close, when the file has already been through one full open and close.
    const QByteArray before = hash();
    // Two rounds, so a change that shows up at the second start is found too.
    for (int i = 0; i < 2; ++i) {
        t.db().open(Location(t.path()));
        t.db().OpenRecordset("SELECT * From Users ORDER BY 2;");
        t.db().Close();
    }
    QCOMPARE(hash(), before);
    // No log is left behind, so the main file by itself is the whole database and can be copied.
    QVERIFY(!QFile::exists(t.path() + "-wal"));
}

void tst_Database::idsAreNeverReused()
{
    TestDatabase t;
    t.addUser("A");
    const auto highest = t.addUser("B");
    // Deletes the highest id, the case that matters: SQLite's plain row ids go on from the highest
    // one present, so with 1 and 2 given and 2 deleted, the next would be 2 again. A reused id
    // would hand the old user's traffic rows to a new one.
    t.db().Execute("DELETE FROM Users WHERE id = ?1", {highest});
    QVERIFY(t.addUser("C") > highest);
    const auto group = t.addGroup("G1");
    // Here the table is left empty, where plain row ids would start from 1 again.
    t.db().Execute("DELETE FROM Groups WHERE id = ?1", {group});
    QVERIFY(t.addGroup("G2") > group);
}

void tst_Database::lookUpByNameIgnoresCase_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("asked");
    QTest::newRow("latin") << "USER1"
                           << "user1";
    // SQLite's own NOCASE and lower() fold ASCII letters alone, so this row fails if the look-up
    // leans on them.
    QTest::newRow("cyrillic") << "ПЕТРОВ"
                              << "петров";
    QTest::newRow("mixed") << "Отдел Sales"
                           << "оТДЕЛ sALES";
    // Ё lies outside the run from А to Я: it is U+0401 and its small letter U+0451, a distance of
    // 0x50 where the others have 0x20. Folding by a fixed offset would miss it.
    QTest::newRow("yo") << "ЁЖИК"
                        << "ёжик";
}

void tst_Database::lookUpByNameIgnoresCase()
{
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    TestDatabase t;
    const auto user = t.addUser(stored);
    const auto group = t.addGroup(stored);
    // Users and groups are looked up by separate queries, so both are checked with the same names.
    QCOMPARE(t.scalar(Queries::kUserIdByName, {asked}).toInt(), user);
    QCOMPARE(t.scalar(Queries::kGroupIdByName, {asked}).toInt(), group);
    // The whole name has to match; a longer one that begins with a stored login finds nothing.
    QVERIFY(t.scalar(Queries::kUserIdByName, {asked + "x"}).isEmpty());
}

void tst_Database::usersSortByLoginIgnoringCase()
{
    TestDatabase t;
    // Added out of order and in mixed case. Sorting by plain character codes would put "Bob"
    // before "alice" and "Вера" before "борис".
    for (const char* login : {"борис", "Bob", "АННА", "alice", "Вера"})
        t.addUser(login);
    Statement rs = t.db().prepare(Queries::kUsersByLogin);
    QStringList order;
    while (rs.step())
        order << rs.text(1);
    QCOMPARE(order, QStringList({"alice", "Bob", "АННА", "борис", "Вера"}));
}

void tst_Database::jetDialect()
{
    TestDatabase t;
    t.addTraffic("Tmp", 1, "a", 1, 2, "01/01/05");
    t.addTraffic("Traf", 1, "a", 1, 2, "01/01/05");
    // "DELETE *" is the Jet form, which neither SQLite nor PostgreSQL accepts, so Execute has to
    // translate it.
    t.db().Execute("DELETE * FROM Tmp");
    QCOMPARE(t.count("Tmp"), 0);
    // The same row was put into both tables, so this shows that the delete reached Tmp alone.
    QCOMPARE(t.count("Traf"), 1);
    // Table and column names in another letter case.
    QCOMPARE(t.scalar("SELECT COUNT(*) FROM traf WHERE User_id = 1"), "1");
}

void tst_Database::storedQueryRunsByName()
{
    TestDatabase t;
    // No column list, so the values follow the order of Tm: session, send, recv, type, address,
    // user, day.
    t.db().Execute("INSERT INTO Tm VALUES (1, 0, 0, 'Requested:', 'a', 1, '01/01/05')");
    // A bare name instead of SQL: Execute finds the text under that name in StoredQueries and runs
    // it, which here empties Tm.
    t.db().Execute("Flash_Tm");
    QCOMPARE(t.count("Tm"), 0);
}

void tst_Database::unknownStoredQueryIsAnError()
{
    TestDatabase t;
    // A name that is not stored must raise an error and not pass as a statement that did nothing.
    QVERIFY_THROWS_EXCEPTION(DbError, t.db().Execute("No_Such_Query"));
}

void tst_Database::failureCarriesEngineCodeAndText()
{
    TestDatabase t;
    try {
        // The display name is left out, and the column has neither a default nor room for NULL.
        t.db().Execute("INSERT INTO Users (name) VALUES ('X')");
        QFAIL("a user without a display name was stored");
    } catch (const DbError& e) {
        // primaryCode gives the general class of the failure, which is the same for both engines;
        // the wording is not.
        QCOMPARE(e.primaryCode(), DbCode::Constraint);
        // The engine's own words: "NOT NULL" from the file's, "not-null" from the server's.
        QVERIFY2(e.message().contains(QRegularExpression("not.null", QRegularExpression::CaseInsensitiveOption)),
                 qPrintable(e.message()));
    }
    // A missing table is reported by OpenRecordset itself, not at the first read of a field.
    QVERIFY_THROWS_EXCEPTION(DbError, t.db().OpenRecordset("SELECT * FROM NoSuchTable"));
}

void tst_Database::sasFoldsRepeatedRequests()
{
    TestDatabase t;
    const char* insert = "INSERT INTO Tm VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
    // The two equal requests to a.ru fold into one row of SAS and the one to b.ru is the second.
    // The traffic row goes to SAT.
    t.db().Execute(insert, {7, 0, 0, "Requested:", "a.ru", 1, "01/01/05"});
    t.db().Execute(insert, {7, 0, 0, "Requested:", "a.ru", 1, "01/01/05"});
    t.db().Execute(insert, {7, 0, 0, "Requested:", "b.ru", 1, "01/01/05"});
    t.db().Execute(insert, {7, 100, 200, "Traffic", "", 1, "01/01/05"});
    QCOMPARE(t.scalar("SELECT COUNT(*) FROM SAS"), "2");
    QCOMPARE(t.scalar("SELECT COUNT(*) FROM SAT"), "1");
    // This is why the folding matters: joined with both a.ru requests, the 200 bytes received
    // would be counted twice and give 400.
    QCOMPARE(t.scalar("SELECT SUM(SAT.recv) FROM SAT, SAS WHERE SAT.session_id = SAS.session_id AND "
                      "SAS.url = 'a.ru'"),
             "200");
}

void tst_Database::sumsAreExact64Bit()
{
    TestDatabase t;
    // Far above what 32 bits hold. The sums are 6,000,000,000,246 sent and 3,000,000,000,124
    // received, and the last digits show any rounding.
    const qint64 big = 3'000'000'000'123LL;
    t.addTraffic("Traf", 1, "a", big, big, "01/01/05");
    t.addTraffic("Traf", 1, "a", big, 1, "01/01/05");
    Recordset rs = t.db().OpenRecordset("SELECT SUM(send), SUM(recv) FROM Traf");
    QCOMPARE(rs.Fields(0).toInt64(), 2 * big);
    QCOMPARE(rs.Fields(1).toInt64(), big + 1);
}

void tst_Database::transactionRollsBackUnlessCommitted()
{
    TestDatabase t;
    try {
        Transaction tx(t.db());
        t.addUser("GONE");
        // The exception leaves the block without a commit, so the rollback rests on the
        // Transaction's destructor alone.
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    QCOMPARE(t.count("Users"), 0);
    {
        // A second transaction on the same connection also shows that the rollback left none open.
        Transaction tx(t.db());
        t.addUser("KEPT");
        tx.commit();
    }
    QCOMPARE(t.count("Users"), 1);
}

void tst_Database::recordsetReadsForward()
{
    TestDatabase t;
    Recordset empty = t.db().OpenRecordset("SELECT * FROM Users");
    // An empty result stands at its end from the start, and reading a field there is an error, not
    // an empty value.
    QVERIFY(empty.Eof());
    QCOMPARE(empty.RecordCount(), 0);
    QVERIFY_THROWS_EXCEPTION(DbError, empty.Fields(0));

    t.addUser("B", "Бэ");
    t.addUser("A", "А");
    // SQL counts columns from 1 and Fields() from 0: ORDER BY 2 sorts by the column that Fields(1)
    // returns. "B" was added first, so its second place comes from the sort.
    Recordset rs = t.db().OpenRecordset("SELECT * From Users ORDER BY 2;");
    // Compared with zero only: callers may ask whether there are rows, and the test promises
    // nothing about the exact number.
    QVERIFY(rs.RecordCount() != 0);
    QCOMPARE(rs.Fields(1).toString(), "A");
    QCOMPARE(rs.Fields(2).toString(), "А");
    rs.MoveNext();
    QCOMPARE(rs.Fields(1).toString(), "B");
    rs.MoveNext();
    // Moving past the last row sets Eof and does not throw, which is what ends a reading loop.
    QVERIFY(rs.Eof());
    rs.Close();
    QVERIFY(!rs.isOpen());
}

void tst_Database::preparedStatementRunsAgain()
{
    TestDatabase t;
    // Prepared once and run for every row, which saves parsing the SQL a thousand times.
    Statement insert = t.db().prepare("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (?1, ?2, ?3, ?4, ?5)");
    for (int i = 0; i < 1000; ++i) {
        // Parameters are numbered from 1. The calls go through the overloads for int, QString and
        // 64-bit values, and bindUtf8 takes the plain C string.
        insert.bind(1, i).bind(2, QStringLiteral("site")).bind(3, std::int64_t{i}).bind(4, 2 * i);
        insert.bindUtf8(5, "01/01/05");
        insert.run();
        // A statement that has run must be reset before new values are bound to it; SQLite refuses
        // the bind otherwise.
        insert.reset();
    }
    QCOMPARE(t.count("Traf"), 1000);
    // The sum of 2 * i for i from 0 to 999 is 999 * 1000 = 999000, so a value left over from an
    // earlier round would show.
    QCOMPARE(t.scalar("SELECT SUM(recv) FROM Traf"), QString::number(999 * 1000));
}

void tst_Database::missingIndexIsAddedOnOpen()
{
    if (TestDatabase::onServer())
        QSKIP("a server database's indexes come with its schema and its upgrades; no open looks for them");
    TestDatabase t;
    const QStringList indexes = Schema::indexStatements();
    QVERIFY(!indexes.isEmpty());
    // Leaves a database that lacks one index; the next open has to notice and make it.
    t.db().Execute("DROP INDEX Ingroup_user");
    t.db().Close();
    t.db().open(Location(t.path()));
    QCOMPARE(t.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name='Ingroup_user'"), "1");
}

void tst_Database::reportIndexShowsItsProgress_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<bool>("told");
    // With nothing to index, the start and the end are still told, so a progress window can open
    // and close.
    QTest::newRow("no rows") << 0 << "Traf_user_day" << true;
    QTest::newRow("20,000 rows") << 20000 << "Traf_user_day" << true;
    QTest::newRow("both tables") << 20000 << "Traf_user_day, Tmp_user_day" << true;
    // Other indexes are quick and not the report's.
    QTest::newRow("another index") << 20000 << "Ingroup_user" << false;
    // An empty list drops nothing: SkipEmptyParts turns it into no index at all.
    QTest::newRow("every index there") << 20000 << "" << false;
}

// A file made without the report index gets it at its first open, which tells how far it has got, from 0
// to 100 in whole percents; the next open has nothing to build or tell. A server database of the report
// index's older form (the user and the day only) tells its rebuild alike, per table.
void tst_Database::reportIndexShowsItsProgress()
{
    QFETCH(int, rows);
    QFETCH(QString, dropped);
    QFETCH(bool, told);
    const bool server = TestDatabase::onServer();
    TestDatabase t;
    // Both statements make the same rows: i = 30 gives user 2, address h30 and the day 03/03/24.
    // The recursive query yields its first row even when none are asked for, so "?1 > 0" keeps
    // that row out.
    if (server)
        t.db().Execute("INSERT INTO Traf (user_id, url, send, recv, dt) SELECT i % 7, 'h' || (i % 100), i, 2 * i, "
                       "'03/' || lpad((1 + i % 28)::text, 2, '0') || '/24' FROM generate_series(1, ?1) AS i",
                       {rows});
    else
        t.db().Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                       "INSERT INTO Traf (user_id, url, send, recv, dt) SELECT i % 7, 'h' || (i % 100), i, 2 * i, "
                       "printf('03/%02d/24', 1 + i % 28) FROM n WHERE ?1 > 0",
                       {rows});
    // Works without a column list because Traf and Tmp have the same columns in the same order.
    t.db().Execute("INSERT INTO Tmp SELECT * FROM Traf");
    const QStringList indexes = dropped.split(", ", Qt::SkipEmptyParts);
    for (const QString& index : indexes) {
        t.db().Execute("DROP INDEX " + index);
        // The server's upgrade makes no missing index, only the report index of its older form anew.
        if (server && index.endsWith("_user_day"))
            t.db().Execute(QStringLiteral("CREATE INDEX %1 ON %2 (user_id, dt)").arg(index, index.section('_', 0, 0)));
    }
    t.db().Close();
    QList<int> shown;
    // Set before the open, because the index is built and reported inside it. The callback
    // outlasts Close, so the second open below would report through it too.
    t.db().setIndexProgress([&](int percent) { shown << percent; });
    t.db().open(Location(t.path()));
    for (const QString& index : indexes) {
        if (server && !index.endsWith("_user_day"))
            continue;
        // On the server the name is not enough, as the older form has it too: five indexed columns
        // mark the new form, where the one made above has two.
        const QString present =
            server ? QStringLiteral("SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                                    "WHERE c.relname = lower(?1) AND i.indnatts = 5")
                   : QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1");
        QCOMPARE(t.scalar(present, {index}), "1");
    }
    // Building the index must not lose or repeat rows.
    QCOMPARE(t.count("Traf"), rows);
    if (told) {
        QVERIFY(shown.size() >= 2);
        QCOMPARE(shown.first(), 0);
        QCOMPARE(shown.last(), 100);
        // Sorted and, by the next check, without equal neighbours: the percentage strictly rises,
        // so the callback is called at most 101 times.
        QVERIFY(std::is_sorted(shown.begin(), shown.end()));
        QCOMPARE(std::adjacent_find(shown.begin(), shown.end()), shown.end());
        // The server builds each index in one statement: the percentage moves on between the tables.
        if (server && indexes.size() == 2 && rows > 0)
            QCOMPARE(shown.size(), 3);
        // 20,000 rows are enough for more than ten different values, so a build that told just its
        // start and end would fail.
        if (!server && rows > 0)
            QVERIFY2(shown.size() > 10, "the percentage moves on as the index is built");
    } else {
        // Not one call, not even 0 or 100, or a progress window would flash up for work that is
        // over at once.
        QCOMPARE(shown, QList<int>());
    }
    // Emptied, so the last check sees the calls of the second open alone; a call there would mean
    // that the index is built at each start.
    shown.clear();
    t.db().Close();
    t.db().open(Location(t.path()));
    QCOMPARE(shown, QList<int>());
}

QTEST_GUILESS_MAIN(tst_Database)
#include "tst_database.moc"
