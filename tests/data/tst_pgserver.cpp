/*
 * Checks the test run's PostgreSQL server through plain libpq: the tests make PgScratch databases,
 * connect by URI and compare the single value a query returns. open() aborts the run when a
 * connection fails, while value() turns a failed query into text for the comparison to show. Where
 * a test connects to a scratch, the connection is declared after it and so closes before the
 * scratch is destroyed.
 */
#include "support/PgScratch.h"

#include <QTest>

#include <libpq-fe.h>

#include <memory>

// The test run's own PostgreSQL server, as every test on that engine finds it.
class tst_PgServer : public QObject
{
    Q_OBJECT
private slots:
    void scratchDatabasesAreEmptyAndApart();
    void serverListensOnItsSocketOnly();
    void droppedScratchIsGone();
};

namespace {

using Conn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

Conn open(const QString& uri)
{
    // PQconnectdb gives back an object for a failed connection too: the message is read from it,
    // and PQfinish has to release it either way.
    Conn c(PQconnectdb(uri.toUtf8().constData()), &PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK)
        qFatal("cannot connect to %s: %s", qPrintable(uri), PQerrorMessage(c.get()));
    return c;
}

QString value(PGconn* c, const char* sql)
{
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c, sql), &PQclear);
    // One row is required: a query that gives none or two also ends as "error: ", with no message
    // after it.
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1)
        return QStringLiteral("error: ") + QString::fromUtf8(PQresultErrorMessage(r.get()));
    return PQgetisnull(r.get(), 0, 0) ? QStringLiteral("NULL") : QString::fromUtf8(PQgetvalue(r.get(), 0, 0));
}

} // namespace

void tst_PgServer::scratchDatabasesAreEmptyAndApart()
{
    PgScratch a;
    PgScratch b;
    QVERIFY(a.name() != b.name());
    Conn ca = open(a.uri());
    QCOMPARE(value(ca.get(), "SELECT current_database()"), a.name());
    QCOMPARE(value(ca.get(), "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), QStringLiteral("0"));
    QCOMPARE(
        value(ca.get(), "SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()"),
        QStringLiteral("UTF8"));
    PQclear(PQexec(ca.get(), "CREATE TABLE t (x bigint)"));
    Conn cb = open(b.uri());
    QCOMPARE(value(cb.get(), "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), QStringLiteral("0"));
}

void tst_PgServer::serverListensOnItsSocketOnly()
{
    PgScratch s;
    Conn c = open(s.uri());
    // A connection over a Unix socket has no server address; no TCP port is open.
    QCOMPARE(value(c.get(), "SELECT inet_server_addr()"), QStringLiteral("NULL"));
    QCOMPARE(value(c.get(), "SELECT current_setting('listen_addresses')"), QString());
    QCOMPARE(value(c.get(), "SELECT current_setting('unix_socket_directories')"), PgScratch::socketFolder());
    QVERIFY(QByteArray(PQhost(c.get())).startsWith('/'));
}

void tst_PgServer::droppedScratchIsGone()
{
    QString name;
    {
        PgScratch s;
        name = s.name();
    }
    Conn c = open(PgScratch::uriOf(QStringLiteral("postgres")));
    // pg_database lists the whole server's databases, so a dropped one can be looked up from
    // "postgres".
    const QByteArray sql = "SELECT count(*) FROM pg_database WHERE datname = '" + name.toUtf8() + "'";
    QCOMPARE(value(c.get(), sql.constData()), QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(tst_PgServer)
#include "tst_pgserver.moc"
