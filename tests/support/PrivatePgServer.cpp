#include "support/PrivatePgServer.h"

#include "support/PgScratch.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QProcess>

#include <stdexcept>

PrivatePgServer::PrivatePgServer()
    // Named after the test's program, so that a build's run never meets another's and the next run removes
    // what an aborted one left running; short, since the server's socket lives in it.
    : m_folder(QDir::tempPath() + QStringLiteral("/kelvora-own-") +
               QString::fromLatin1(
                   QCryptographicHash::hash(QCoreApplication::applicationFilePath().toUtf8(), QCryptographicHash::Md5)
                       .toHex()
                       .left(12))),
      m_socketBefore(qgetenv("KELVORA_PG_SOCKET"))
{
    script(QStringLiteral("start"));
    qputenv("KELVORA_PG_SOCKET", m_folder.toUtf8());
    // The run's server may lose its last commits to a crash, for speed; this one is crashed on purpose.
    PgScratch::admin(QStringLiteral("ALTER SYSTEM SET synchronous_commit = on"));
    PgScratch::admin(QStringLiteral("SELECT pg_reload_conf()"));
}

PrivatePgServer::~PrivatePgServer()
{
    qputenv("KELVORA_PG_SOCKET", m_socketBefore);
    try {
        script(QStringLiteral("stop"));
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    }
}

void PrivatePgServer::crash()
{
    script(QStringLiteral("crash"));
}

void PrivatePgServer::start()
{
    script(QStringLiteral("restart"));
}

void PrivatePgServer::script(const QString& command) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KELVORA_PYTHON), {QStringLiteral(KELVORA_PGCLUSTER), command, m_folder});
    if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("pgcluster.py " + command.toStdString() + " " + m_folder.toStdString() +
                                 " failed: " + p.readAll().toStdString());
}
