/*
 * Gives a test its own PostgreSQL database by sending CREATE and DROP DATABASE over short-lived
 * libpq connections. Each statement opens a connection, runs and closes it, so session state such
 * as SET or a temporary table does not carry over to the next call. The server is looked up in the
 * environment each time, so changing KELVORA_PG_SOCKET redirects later calls, the destructor's
 * drop included.
 */
#include "support/PgScratch.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QUrl>

#include <libpq-fe.h>

#include <stdexcept>

namespace {

QAtomicInt counter;

struct PgConn
{
    explicit PgConn(const QString& database)
    {
        const QByteArray host = PgScratch::socketFolder().toUtf8();
        const QByteArray db = database.toUtf8();
        const char* keys[] = {"host", "user", "dbname", "connect_timeout", nullptr};
        const char* values[] = {host.constData(), "kelvora", db.constData(), "10", nullptr};
        conn = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn) != CONNECTION_OK)
            throw std::runtime_error("the test run's PostgreSQL server in " + host.toStdString() +
                                     " cannot be reached: " + PQerrorMessage(conn));
    }
    ~PgConn() { PQfinish(conn); }
    PGconn* conn;
};

} // namespace

QString PgScratch::socketFolder()
{
    const QString folder = qEnvironmentVariable("KELVORA_PG_SOCKET");
    if (folder.isEmpty())
        throw std::runtime_error("KELVORA_PG_SOCKET is not set: this test needs the run's PostgreSQL server; "
                                 "run it through ctest, which starts one");
    return folder;
}

void PgScratch::admin(const QString& sql)
{
    run(QStringLiteral("postgres"), sql);
}

void PgScratch::run(const QString& database, const QString& sql)
{
    PgConn c(database);
    PGresult* r = PQexec(c.conn, sql.toUtf8().constData());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    // Copied before PQclear, which frees the message.
    const std::string error = ok ? std::string() : PQresultErrorMessage(r);
    PQclear(r);
    if (!ok)
        throw std::runtime_error(sql.toStdString() + ": " + error);
}

QString PgScratch::value(const QString& database, const QString& sql)
{
    PgConn c(database);
    PGresult* r = PQexec(c.conn, sql.toUtf8().constData());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    // An SQL NULL also comes back as empty text, just like no row.
    const QString value = ok && PQntuples(r) > 0 ? QString::fromUtf8(PQgetvalue(r, 0, 0)) : QString();
    const std::string error = ok ? std::string() : PQresultErrorMessage(r);
    PQclear(r);
    if (!ok)
        throw std::runtime_error(sql.toStdString() + ": " + error);
    return value;
}

// The process id separates test programs running at once, the counter the databases within one:
// process 4711 makes kt_4711_0, then kt_4711_1.
PgScratch::PgScratch()
    : m_name(QStringLiteral("kt_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter.fetchAndAddRelaxed(1)))
{
    // Sent apart from the CREATE, since PQexec runs several statements as one transaction, where
    // neither is allowed.
    admin(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(m_name));
    admin(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(m_name));
}

PgScratch::~PgScratch()
{
    try {
        // FORCE ends sessions still connected to the database, which would otherwise make the drop
        // fail.
        admin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
    } catch (const std::exception& e) {
        // The cluster goes at the end of the run anyway; a database left behind harms no other test.
        qWarning("%s", e.what());
    }
}

QString PgScratch::uri() const
{
    return uriOf(m_name);
}

QString PgScratch::uriOf(const QString& database)
{
    // The folder is percent-encoded except for its slashes: "/tmp/my pg" becomes
    // host=/tmp/my%20pg.
    return QStringLiteral("postgresql://kelvora@/%1?host=%2")
        .arg(database, QString::fromUtf8(QUrl::toPercentEncoding(socketFolder(), "/")));
}
