#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs the built program with arguments, as a script or cron would.
struct CliResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

inline CliResult runKelvora(const QStringList& args, int timeoutMs = 120000)
{
    QProcess p;
    p.start(QStringLiteral(KELVORA_BINARY), args);
    CliResult r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("timed out");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
