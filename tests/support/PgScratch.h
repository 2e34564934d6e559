#pragma once

#include <QString>

// A database of its own on the test run's PostgreSQL server, made empty for one test and dropped when
// it goes. Throws std::runtime_error (failing the test loudly) where the server is not there: a test
// that needs PostgreSQL never passes without it.
class PgScratch
{
public:
    PgScratch();
    ~PgScratch();
    PgScratch(const PgScratch&) = delete;
    PgScratch& operator=(const PgScratch&) = delete;

    // The connection URI of the database, as a user would give it.
    QString uri() const;
    const QString& name() const { return m_name; }
    // The server's socket folder (libpq's host), from KELVORA_PG_SOCKET.
    static QString socketFolder();
    // A URI of another database of the same server.
    static QString uriOf(const QString& database);
    // Runs one statement on the server's maintenance database; throws with the server's message.
    static void admin(const QString& sql);
    // Runs statements on that database of the server; throws with the server's message.
    static void run(const QString& database, const QString& sql);
    // The first value of a query on that database, as text ("" where it gives no row).
    static QString value(const QString& database, const QString& sql);

private:
    QString m_name;
};
