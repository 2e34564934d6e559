// Continuation benchmark: a big log imported once, then a few MB appended to it and imported again, as the import
// timer does every few minutes; against that, the same appended bytes imported into a fresh database. One figure
// per line.
//   bench_continue [--wingate] [--database URI] [BASE_MB [APPEND_KB [RUNS]]]   (defaults 2048 MB, 1024 KB, 5)
//   bench_continue --day STEPS --database URI --whole URI2 [DAY_MB]   (one day's log of DAY_MB (default 64) in STEPS
//                    pieces, imported after each with a VACUUM after it, as autovacuum would run; then the whole log
//                    once into URI2: the traffic table's rows and size side by side)
// With --database the log's import goes into that server's empty database (its tables made there) and the fresh
// import into a new file beside the log. KELVORA_BINARY in the environment: also the wall time of that program's
// "kelvora import" of one more append (start-up and connection included).
#include "common/Progress.h"
#include "data/Database.h"
#include "data/Schema.h"
#include "data/Statement.h"
#include "data/UserDirectory.h"
#include "import/ImportBatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Lines of a day's log from a running number: 200 users, 3,000 sites; a WinGate session's request and traffic
// lie apart.
struct Writer
{
    bool wingate = false;
    long long next = 0;

    void line(std::string& out)
    {
        char buf[256];
        const long long i = next++;
        const long long user = (i * 7919) % 200;
        const long long site = (i * 104729) % 3000;
        int n = 0;
        if (wingate) {
            const long long session = i / 2;
            const char* day = "06/01/24 10:00:00";
            if (i % 2 == 0)
                n = std::snprintf(buf, sizeof buf,
                                  "%s\tWWW Proxy\tUSER%lld\t%lld\tRequested:\thttp://s%lld.example/p\t\r\n", day,
                                  session % 200, session % 2000000000, (session * 104729) % 3000);
            else
                n = std::snprintf(buf, sizeof buf,
                                  "%s\tWWW Proxy\tUSER%lld\t%lld\tTraffic\t10.0.0.1\t-\t%lld\t%lld\r\n", day,
                                  session % 200, session % 2000000000, 100 + i % 900, 1000 + i % 90000);
        } else {
            n = std::snprintf(buf, sizeof buf,
                              "%lld.%03lld %6lld 10.0.%lld.%lld TCP_MISS/200 %lld GET http://s%lld.example/page%lld "
                              "user%lld DIRECT/93.184.216.34 text/html\n",
                              1717200000 + i / 1000, i % 1000, 100 + i % 900, user / 100, user % 100, 1000 + i % 90000,
                              site, i % 97, user);
        }
        out.append(buf, static_cast<std::size_t>(n));
    }

    // Appends about `bytes` bytes of whole lines to the file.
    void append(const QString& path, long long bytes)
    {
        QFile f(path);
        if (!f.open(QIODevice::Append))
            qFatal("cannot write %s", qPrintable(path));
        std::string chunk;
        long long written = 0;
        while (written < bytes) {
            chunk.clear();
            while (chunk.size() < (std::size_t(4) << 20) && written + static_cast<long long>(chunk.size()) < bytes)
                line(chunk);
            f.write(chunk.data(), static_cast<qint64>(chunk.size()));
            written += static_cast<long long>(chunk.size());
        }
    }
};

double importInto(Database& db, const QString& path, ImportedFile* out = nullptr)
{
    UserDirectory users(db);
    const Progress progress;
    ImportBatch batch{db, users, progress, [] { return TargetTable::Traf; }, {}, {}};
    QElapsedTimer timer;
    timer.start();
    const BatchResult r = batch.run({path});
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (r.error)
        qFatal("%s", qPrintable(r.error->message(QStringLiteral("\n"))));
    if (r.files.size() != 1)
        qFatal("%s: not imported", qPrintable(path));
    if (out)
        *out = r.files[0];
    return ms;
}

} // namespace

std::int64_t scalar(Database& db, const QString& sql)
{
    Statement s = db.prepare(sql);
    return s.step() ? s.int64(0) : -1;
}

// The day's log in pieces into one server database, against the whole of it into another.
int dayInPieces(int steps, const QString& server, const QString& wholeServer, long long dayMb)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("access.log"));
    Writer writer;
    Schema::createDatabaseIfMissing(server);
    Database db;
    db.open(Location(server));
    double slowest = 0;
    for (int step = 0; step < steps; ++step) {
        writer.append(log, (dayMb << 20) / steps);
        const std::int64_t before = scalar(db, QStringLiteral("SELECT count(*) FROM Traf"));
        slowest = std::max(slowest, importInto(db, log));
        const std::int64_t rows = scalar(db, QStringLiteral("SELECT count(*) FROM Traf"));
        db.Execute(QStringLiteral("VACUUM Traf"));
        if (step == 0 || step + 1 == steps)
            std::printf("step %d: rows %lld (+%lld)\n", step + 1, static_cast<long long>(rows),
                        static_cast<long long>(rows - before));
    }
    const std::int64_t rows = scalar(db, QStringLiteral("SELECT count(*) FROM Traf"));
    const std::int64_t size = scalar(db, QStringLiteral("SELECT pg_total_relation_size('traf')"));
    Schema::createDatabaseIfMissing(wholeServer);
    Database whole;
    whole.open(Location(wholeServer));
    importInto(whole, log);
    whole.Execute(QStringLiteral("VACUUM Traf"));
    std::printf("pieces: %d, slowest import %.1f ms\n", steps, slowest);
    std::printf("traffic rows: pieces %lld, whole %lld\n", static_cast<long long>(rows),
                static_cast<long long>(scalar(whole, QStringLiteral("SELECT count(*) FROM Traf"))));
    std::printf("traffic table with its indexes: pieces %lld KB, whole %lld KB\n", static_cast<long long>(size / 1024),
                static_cast<long long>(scalar(whole, QStringLiteral("SELECT pg_total_relation_size('traf')")) / 1024));
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (const qsizetype at = args.indexOf(QStringLiteral("--day")); at >= 0 && at + 1 < args.size()) {
        const int steps = args[at + 1].toInt();
        args.remove(at, 2);
        QString server;
        QString whole;
        if (const qsizetype d = args.indexOf(QStringLiteral("--database")); d >= 0 && d + 1 < args.size()) {
            server = args[d + 1];
            args.remove(d, 2);
        }
        if (const qsizetype w = args.indexOf(QStringLiteral("--whole")); w >= 0 && w + 1 < args.size()) {
            whole = args[w + 1];
            args.remove(w, 2);
        }
        if (steps <= 0 || server.isEmpty() || whole.isEmpty())
            qFatal("--day STEPS needs --database URI and --whole URI2");
        return dayInPieces(steps, server, whole, args.isEmpty() ? 64 : args[0].toLongLong());
    }
    Writer writer;
    writer.wingate = args.removeAll(QStringLiteral("--wingate")) > 0;
    QString server;
    if (const qsizetype at = args.indexOf(QStringLiteral("--database")); at >= 0 && at + 1 < args.size()) {
        server = args[at + 1];
        args.remove(at, 2);
    }
    const long long baseMb = args.size() > 0 ? args[0].toLongLong() : 2048;
    const long long appendKb = args.size() > 1 ? args[1].toLongLong() : 1024;
    const int runs = args.size() > 2 ? args[2].toInt() : 5;
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("access.log"));
    QElapsedTimer timer;
    timer.start();
    writer.append(log, baseMb << 20);
    std::printf("format: %s\n", writer.wingate ? "WinGate" : "Squid");
    std::printf("log written: %lld MB in %.1f s\n", baseMb, static_cast<double>(timer.elapsed()) / 1000.0);

    Database db;
    if (server.isEmpty()) {
        const QString file = dir.filePath(QStringLiteral("kelvora.mdb"));
        Schema::createDatabase(file);
        db.open(Location(file));
    } else {
        Schema::createDatabaseIfMissing(server);
        db.open(Location(server));
    }
    std::printf("database: %s\n", server.isEmpty() ? "file" : "server");
    std::printf("whole import: %.0f ms\n", importInto(db, log));

    for (int run = 0; run < runs; ++run) {
        writer.append(log, appendKb << 10);
        ImportedFile f;
        const double ms = importInto(db, log, &f);
        std::printf("continuation %d (+%lld KB, %lld lines, %s): %.1f ms\n", run + 1, appendKb,
                    static_cast<long long>(f.stats.lines), f.continued ? "read on" : "read whole", ms);
    }

    // The same bytes into a fresh database, for comparison.
    Writer fresh = writer;
    const QString small = dir.filePath(QStringLiteral("fresh.log"));
    fresh.append(small, appendKb << 10);
    const QString freshDb = dir.filePath(QStringLiteral("fresh.mdb"));
    Schema::createDatabase(freshDb);
    Database other;
    other.open(Location(freshDb));
    std::printf("fresh import of %lld KB into a new file: %.1f ms\n", appendKb, importInto(other, small));

    const QByteArray binary = qgetenv("KELVORA_BINARY");
    if (!binary.isEmpty()) {
        writer.append(log, appendKb << 10);
        db.Close();
        QProcess p;
        timer.restart();
        p.start(QString::fromLocal8Bit(binary),
                {QStringLiteral("import"), QStringLiteral("--database"),
                 server.isEmpty() ? dir.filePath(QStringLiteral("kelvora.mdb")) : server, log});
        if (!p.waitForFinished(600000) || p.exitCode() != 0)
            qFatal("kelvora import failed: %s", p.readAllStandardError().constData());
        std::printf("kelvora import of +%lld KB (process wall time): %lld ms\n", appendKb,
                    static_cast<long long>(timer.elapsed()));
    }
    return 0;
}
