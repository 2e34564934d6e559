#include "data/Database.h"
#include "data/DbError.h"
#include "maintenance/OperationVerbs.h"
#include "support/CliRunner.h"
#include "support/PgScratch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// A server's database used by roles of fewer rights than its owner's: the GRANT lines create-database
// prints, a role that imports and one that only reads.
class tst_ServerRoles : public QObject
{
    Q_OBJECT

private slots:
    void readerReportsAndCannotWrite();
    void importerWritesWithThePrintedGrants();
    void olderSchemaIsNotUpgradedByAReader();
    void roleWithoutRightsIsToldSo();
};

namespace {

// A login role of the run's server, gone with the test (after its database, which holds its grants).
struct Role
{
    QString name;
    // The name is initialised before the body uses it. It goes into the SQL unquoted, so it must
    // be a plain lower-case identifier, as the ones built here are.
    explicit Role(const QString& n) : name(n) { PgScratch::admin(QStringLiteral("CREATE ROLE %1 LOGIN").arg(name)); }
    ~Role()
    {
        // An exception leaving a destructor would end the test program, so a failed drop is
        // ignored.
        try {
            PgScratch::admin(QStringLiteral("DROP ROLE IF EXISTS %1").arg(name));
        } catch (...) {
        }
    }
};

struct Fixture
{
    QTemporaryDir dir;
    // Members are destroyed in reverse order: the server's database, declared after both roles,
    // goes first and takes its grants with it, and then the roles can be dropped.
    Role importer;
    Role reader;
    PgScratch server;
    QString printed;

    // Roles belong to the whole server, not to one database, so the process id in their names
    // keeps concurrent runs apart.
    Fixture()
        : importer(QStringLiteral("imp_%1").arg(QCoreApplication::applicationPid())),
          reader(QStringLiteral("rd_%1").arg(QCoreApplication::applicationPid()))
    {
        // A constructor has no result to return, so failure is thrown; the members already built
        // are then destroyed, which removes the roles and the database.
        const CliResult made = runVerb(runCreateDatabaseVerb, {QStringLiteral("--database"), server.uri()});
        if (made.exitCode != 0)
            throw std::runtime_error(made.err.toStdString());
        printed = made.out;
        // The printed lines as the owner runs them, with this test's role names.
        for (QString line : made.out.split(QLatin1Char('\n'))) {
            // Picks the statements out of the surrounding text by how they begin. Each must fit on
            // one line, since each line is run by itself.
            line = line.trimmed();
            if (!line.startsWith(QStringLiteral("GRANT")) && !line.startsWith(QStringLiteral("ALTER DEFAULT")))
                continue;
            // With process id 4242, "TO kelvora_import, kelvora_read;" becomes "TO imp_4242,
            // rd_4242;".
            line.replace(QStringLiteral("kelvora_import"), importer.name)
                .replace(QStringLiteral("kelvora_read"), reader.name);
            PgScratch::run(server.name(), line);
        }
    }
    // Only the user part changes: "//kelvora@" becomes "//rd_4242@", and the rest of the URI still
    // leads to the same database. It works on a copy, so the server's own URI keeps the owner.
    QString as(const Role& role) const
    {
        QString uri = server.uri();
        return uri.replace(QStringLiteral("//kelvora@"), QStringLiteral("//%1@").arg(role.name));
    }
    // Rewrites the same two lines on each call, so it can be called repeatedly. The first time
    // stamp is 2024-06-01 00:00 UTC and the second is 100 seconds later, which puts both in the
    // June period the report asks for. An empty path means the file could not be written.
    QString writeLog() const
    {
        const QString path = dir.filePath(QStringLiteral("access.log"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(
            "1717200000.000    150 10.0.0.1 TCP_MISS/200 5120 GET http://example.com/ ivanov DIRECT/1.2.3.4 text/html\n"
            "1717200100.000    150 10.0.0.2 TCP_MISS/200 2048 GET http://test.org/x petrov DIRECT/1.2.3.4 text/html\n");
        return path;
    }
};

} // namespace

void tst_ServerRoles::readerReportsAndCannotWrite()
{
    Fixture f;
    QVERIFY(f.printed.contains(
        QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO kelvora_import, kelvora_read;")));
    QVERIFY2(runKelvora({"import", "--database", f.as(f.importer), f.writeLog()}).exitCode == 0, "import");
    Database db;
    db.open(Location(f.as(f.reader)));
    QVERIFY(db.readOnly());
    const QString out = f.dir.filePath(QStringLiteral("reports"));
    QVERIFY(QDir().mkpath(out));
    const CliResult report = runKelvora({"report", "--from", "2024-06-01", "--to", "2024-06-30", "--all-users", "--out",
                                         out, "--database", f.as(f.reader)});
    QVERIFY2(report.exitCode == 0, qPrintable(report.err));
    QVERIFY(!QDir(out).entryList(QDir::Files).isEmpty());
    const QString refusal =
        QStringLiteral("База данных ") + f.as(f.reader) + QStringLiteral(" открыта только для чтения.");
    for (const QStringList& args : {QStringList{"user", "add", "sidorov"}, QStringList{"import", f.writeLog()},
                                    QStringList{"group", "add", "Бухгалтерия"}}) {
        const CliResult r = runKelvora(QStringList(args) << "--database" << f.as(f.reader));
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(refusal), qPrintable(args.join(' ') + ": " + r.err));
    }
    // A backup reads what the tables' sequences hand out next, which the printed lines let a reader see.
    const CliResult backup =
        runKelvora({"backup", "--database", f.as(f.reader), f.dir.filePath(QStringLiteral("backup.mdb"))});
    QVERIFY2(backup.exitCode == 0, qPrintable(backup.err));
    const CliResult users = runKelvora({"users", "--database", f.as(f.reader)});
    QCOMPARE(users.exitCode, 0);
    QVERIFY(users.out.contains(QStringLiteral("IVANOV")));
    QVERIFY(!users.out.contains(QStringLiteral("SIDOROV")));
}

void tst_ServerRoles::importerWritesWithThePrintedGrants()
{
    Fixture f;
    Database db;
    db.open(Location(f.as(f.importer)));
    QVERIFY(!db.readOnly());
    db.Close();
    QVERIFY(runKelvora({"user", "add", "sidorov", "--database", f.as(f.importer)}).exitCode == 0);
    QVERIFY(runKelvora({"group", "add", "Бухгалтерия", "--database", f.as(f.importer)}).exitCode == 0);
    QVERIFY(runKelvora({"group", "add-member", "Бухгалтерия", "SIDOROV", "--database", f.as(f.importer)}).exitCode ==
            0);
    const CliResult imported = runKelvora({"import", "--database", f.as(f.importer), f.writeLog()});
    QVERIFY2(imported.exitCode == 0, qPrintable(imported.err));
    // The database is new and has had one import, so its number is 1. Undoing it must also work
    // within the printed grants.
    const CliResult undo = runKelvora({"undo-import", "1", "--database", f.as(f.importer)});
    QVERIFY2(undo.exitCode == 0, qPrintable(undo.err));
}

void tst_ServerRoles::olderSchemaIsNotUpgradedByAReader()
{
    Fixture f;
    // Removing one table as the owner makes the schema look like one from before that table
    // existed.
    PgScratch::run(f.server.name(), QStringLiteral("DROP TABLE Changes"));
    try {
        Database db;
        db.open(Location(f.as(f.reader)));
        // Reached only if the open did not throw, so a reader accepting the older schema fails the
        // test.
        QFAIL("a reader opened an older schema");
    } catch (const DbError& e) {
        QCOMPARE(e.message(), QStringLiteral("Схема базы данных ") + f.as(f.reader) +
                                  QStringLiteral(" устарела: ее нужно один раз открыть с правом записи."));
    }
    // The importer may write rows but not add tables.
    QVERIFY_THROWS_EXCEPTION(DbError, Database().open(Location(f.as(f.importer))));
    {
        // The owner may create tables, so this open adds the missing one. The block ends the
        // connection before the other roles return.
        Database owner;
        owner.open(Location(f.server.uri()));
    }
    // The table the owner's open added is granted as the others are.
    Database db;
    // No grant is repeated here: the printed ALTER DEFAULT lines cover tables the owner creates
    // later. Without them the new table would be closed to both roles.
    db.open(Location(f.as(f.reader)));
    QVERIFY(db.readOnly());
    QVERIFY(runKelvora({"user", "add", "sidorov", "--database", f.as(f.importer)}).exitCode == 0);
    const CliResult users = runKelvora({"users", "--database", f.as(f.reader)});
    QVERIFY(users.out.contains(QStringLiteral("SIDOROV")));
}

void tst_ServerRoles::roleWithoutRightsIsToldSo()
{
    // The database is the owner's: another role may not make tables in its schema public, and hears that
    // from the server, not as a file's missing write right.
    const Role other(QStringLiteral("oth_%1").arg(QCoreApplication::applicationPid()));
    // Declared after the role for the same reason as in the fixture: the database has to go first.
    const PgScratch server;
    QString uri = server.uri();
    uri.replace(QStringLiteral("//kelvora@"), QStringLiteral("//%1@").arg(other.name));
    const CliResult r = runKelvora({"create-database", "--database", uri});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("Недостаточно прав в базе данных ") + uri +
                            QStringLiteral(": permission denied for schema public.")),
             qPrintable(r.err));
    // Made by the owner, but nothing granted yet: the role hears that it lacks the rights, not that the
    // schema is an older one.
    QCOMPARE(runVerb(runCreateDatabaseVerb, {QStringLiteral("--database"), server.uri()}).exitCode, 0);
    const CliResult users = runKelvora({"users", "--database", uri});
    QCOMPARE(users.exitCode, 1);
    // The expected text stops at "table" so the check does not depend on which table the program
    // reads first.
    QVERIFY2(users.err.contains(QStringLiteral("Недостаточно прав в базе данных ") + uri +
                                QStringLiteral(": permission denied for table")),
             qPrintable(users.err));
}

QTEST_GUILESS_MAIN(tst_ServerRoles)
#include "tst_serverroles.moc"
