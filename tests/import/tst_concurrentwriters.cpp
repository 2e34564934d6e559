#include "data/Database.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <memory>
#include <vector>

// Several programs writing one database at once, as several administrators and a nightly import do: each
// login stored once, each log's traffic counted once, the ledger equal to its rows.
class tst_ConcurrentWriters : public QObject
{
    Q_OBJECT

private slots:
    void importsAndUserAddsAtOnce();
};

namespace {

// Squid lines of `users` logins, one second apart from `start`, with bytes that tell the lines apart.
QByteArray squidLines(int count, int start, const QString& prefix, int users)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += QStringLiteral("%1.000    150 10.0.0.%2 TCP_MISS/200 %3 GET http://site%4.example/ %5%6 DIRECT/1.2.3.4 "
                              "text/html\n")
                   .arg(1717200000 + start + i)
                   .arg(i % 200 + 1)
                   .arg(1000 + i)
                   .arg(i % 7)
                   .arg(prefix)
                   .arg(i % users)
                   .toUtf8();
    return out;
}

std::int64_t bytesOf(const QByteArray& lines)
{
    std::int64_t sum = 0;
    for (const QByteArray& line : lines.split('\n'))
        if (!line.isEmpty())
            sum += line.simplified().split(' ').at(4).toLongLong();
    return sum;
}

QString write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

} // namespace

void tst_ConcurrentWriters::importsAndUserAddsAtOnce()
{
    TestDatabase t;
    const QByteArray night = squidLines(400, 0, QStringLiteral("user"), 12);
    // The noon copy of the same log: its first lines, another digest.
    const QByteArray noon = night.left(night.indexOf('\n', night.size() / 2) + 1);
    const QByteArray other = squidLines(300, 5000, QStringLiteral("other"), 9);
    QVERIFY(QDir().mkpath(t.folder() + QStringLiteral("/noon")));
    QVERIFY(QDir().mkpath(t.folder() + QStringLiteral("/night")));
    QVERIFY(QDir().mkpath(t.folder() + QStringLiteral("/again")));
    const QStringList logs{write(t.folder() + QStringLiteral("/noon/access.log"), noon),
                           write(t.folder() + QStringLiteral("/night/access.log"), night),
                           write(t.folder() + QStringLiteral("/again/access.log"), night),
                           write(t.folder() + QStringLiteral("/other.log"), other)};
    for (const QString& log : logs)
        QVERIFY(!log.isEmpty());
    std::vector<std::unique_ptr<QProcess>> runs;
    const auto start = [&](const QStringList& args) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(QStringLiteral(KELVORA_BINARY), QStringList(args)
                                                               << QStringLiteral("--database") << t.path());
    };
    for (const QString& log : logs)
        start({QStringLiteral("import"), log});
    // Another administrator adds logins the logs bring too, in other letter cases.
    for (const char* login : {"user3", "USER5", "Other1", "newcomer"})
        start({QStringLiteral("user"), QStringLiteral("add"), QLatin1String(login)});
    for (const auto& run : runs)
        QVERIFY(run->waitForFinished(120000));
    for (const auto& run : runs) {
        const QString err = QString::fromUtf8(run->readAllStandardError());
        // A login an import stored first is refused as taken: no second row of it either way.
        const bool taken = run->arguments().first() == QLatin1String("user") && run->exitCode() == 1 &&
                           err.contains(QStringLiteral("уже существует"));
        QVERIFY2(run->exitCode() == 0 || taken, qPrintable(run->arguments().join(' ') + ": " + err));
    }
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Users")),
             t.scalar(QStringLiteral("SELECT count(DISTINCT upper(name)) FROM Users")));
    QCOMPARE(t.count(QStringLiteral("Users")), 12 + 9 + 1);
    // The night copy once (the noon copy is its start, whichever came first), the other log once.
    QCOMPARE(t.scalar(QStringLiteral("SELECT sum(send) + sum(recv) FROM Traf")),
             QString::number(bytesOf(night) + bytesOf(other)));
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Imports WHERE target = 'Traf'")), "2");
    QCOMPARE(ledgerMismatches(t.db()), QString());
}

QTEST_GUILESS_MAIN(tst_ConcurrentWriters)
#include "tst_concurrentwriters.moc"
