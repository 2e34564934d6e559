#pragma once

#include <QString>

// A PostgreSQL server of one test's own, for a test that stops it the hard way (as a crash would) and
// starts it again, which the run's shared server must never go through. Made in a new folder by the
// same script as the run's (tests/support/pgcluster.py), and removed with its folder when it goes.
// Its socket folder goes into KELVORA_PG_SOCKET, so PgScratch makes its databases there. Throws
// std::runtime_error with the script's output where it cannot be started or stopped.
class PrivatePgServer
{
public:
    PrivatePgServer();
    ~PrivatePgServer();
    PrivatePgServer(const PrivatePgServer&) = delete;
    PrivatePgServer& operator=(const PrivatePgServer&) = delete;

    const QString& folder() const { return m_folder; }
    // Stops the server at once, as a crash or a killed postmaster does: every session is cut off and the
    // next start recovers from the write-ahead log.
    void crash();
    void start();

private:
    void script(const QString& command) const;
    QString m_folder;
    QByteArray m_socketBefore;
};
