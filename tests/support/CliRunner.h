#pragma once

#include "common/CliArgs.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>

// What a verb printed and the status it left, whether it ran in the built program or in the test.
struct CliResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the built program with arguments, as a script or cron would.
inline CliResult runKelvora(const QStringList& args, int timeoutMs = 120000,
                            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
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

inline QString readWholeFile(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    QByteArray bytes;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.append(buf, static_cast<qsizetype>(n));
    return QString::fromUtf8(bytes);
}

// Runs one verb inside the test, as the dispatcher does: a bad argument is one line on standard
// error and exit status 2. Inside the test a verb can be given a terminal or a default database.
inline CliResult runVerb(int (*verb)(Cli::Context&), const QStringList& args,
                         const QString& defaultDb = QStringLiteral("/nonexistent/kelvora.mdb"),
                         bool errIsTerminal = false)
{
    Cli::Context ctx;
    ctx.args = args;
    ctx.defaultDatabase = Location(defaultDb);
    ctx.out = std::tmpfile();
    ctx.err = std::tmpfile();
    ctx.errIsTerminal = errIsTerminal;
    CliResult r;
    try {
        r.exitCode = verb(ctx);
    } catch (const Cli::UsageError& e) {
        ctx.printError(QStringLiteral("kelvora: ") + e.message());
        r.exitCode = Cli::BadArguments;
    }
    r.out = readWholeFile(ctx.out);
    r.err = readWholeFile(ctx.err);
    std::fclose(ctx.out);
    std::fclose(ctx.err);
    return r;
}
