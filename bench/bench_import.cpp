// Import benchmark: generates a proxy log of the given number of lines from a fixed seed, imports it
// through the batch into a fresh database and prints one figure per line.
//   bench_import [LINES [SEED]]
//   bench_import --files LOG...      (existing logs instead, e.g. the samples, as one batch)
//   bench_import --staged ...        (every row through the staging table, for comparison)
//   bench_import --compare ...       (afterwards the same logs through the staging table: same rows?)
//   bench_import --write FILE LINES  (only writes the log, e.g. to time "kelvora import" on it)
#include "common/Progress.h"
#include "data/Database.h"
#include "data/Schema.h"
#include "data/UserDirectory.h"
#include "import/ImportBatch.h"
#include "import/LogReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

double peakRssMb()
{
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS pmc{};
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return static_cast<double>(pmc.PeakWorkingSetSize) / (1024.0 * 1024.0);
#else
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
#endif
}

// About 50 users, 2,000 sites (a few popular, most rare), 30 days; mostly one request and one
// traffic line per session, a quarter of the traffic lines a little after the next session began.
void generate(const QString& path, long long lines, unsigned seed)
{
    std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f)
        qFatal("cannot write %s", qPrintable(path));
    std::mt19937_64 rng(seed);
    std::vector<std::string> users;
    for (int i = 0; i < 50; ++i)
        users.push_back(i % 5 == 0 ? "user" + std::to_string(i) : "USER" + std::to_string(i));
    users[7] = "\xC8\xC2\xC0\xCD\xCE\xC2"; // a Cyrillic login in Windows-1251
    std::vector<std::string> sites;
    for (int i = 0; i < 2000; ++i)
        sites.push_back((i % 3 == 0 ? "http://www.site" : "https://cdn") + std::to_string(i) + ".example.com" +
                        (i % 10 == 0 ? ":8080" : ""));
    std::geometric_distribution<int> popular(0.004);
    std::string pending;
    std::string buf;
    buf.reserve(1 << 20);
    long long written = 0;
    long long session = 100000;
    char line[512];
    auto put = [&](const char* text, int n) {
        buf.append(text, static_cast<std::size_t>(n));
        ++written;
        if (buf.size() > (1 << 20) - 512) {
            std::fwrite(buf.data(), 1, buf.size(), f);
            buf.clear();
        }
    };
    while (written < lines) {
        const long long day = written * 30 / lines;
        char date[64];
        std::snprintf(date, sizeof date, "%02lld/%02lld/24 %02lld:%02lld:%02lld", 4LL, 1 + day % 30, (written / 7) % 24,
                      (written / 3) % 60, written % 60);
        if (rng() % 500 == 0) {
            put(line, std::snprintf(line, sizeof line, "%s\tService\tWWW Proxy service is running\r\n", date));
            continue;
        }
        const std::string& user = users[rng() % users.size()];
        const int site = std::min(popular(rng), 1999);
        ++session;
        put(line, std::snprintf(line, sizeof line,
                                "%s\tWWW Proxy\t%s\t%lld\tRequested:\t%s/images/page%llu/index.html?q=%llu\tGET\r\n",
                                date, user.c_str(), session, sites[static_cast<std::size_t>(site)].c_str(),
                                static_cast<unsigned long long>(rng() % 1000),
                                static_cast<unsigned long long>(rng() % 100000)));
        if (!pending.empty()) {
            put(pending.data(), static_cast<int>(pending.size()));
            pending.clear();
        }
        const int n = std::snprintf(
            line, sizeof line, "%s\tWWW Proxy\t%s\t%lld\tTraffic\t192.168.0.%d\t-\t%llu\t%llu\r\n", date, user.c_str(),
            session, static_cast<int>(rng() % 250), static_cast<unsigned long long>(rng() % 5000),
            static_cast<unsigned long long>(rng() % 2000000));
        if (rng() % 4 == 0)
            pending.assign(line, static_cast<std::size_t>(n));
        else
            put(line, n);
    }
    if (!pending.empty())
        buf += pending;
    std::fwrite(buf.data(), 1, buf.size(), f);
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 3 && QByteArray(argv[1]) == "--write") {
        generate(QString::fromLocal8Bit(argv[2]), std::atoll(argv[3]), 20240301u);
        return 0;
    }
    QStringList logs;
    QTemporaryDir dir;
    const bool staged = argc > 1 && QByteArray(argv[1]) == "--staged";
    const bool compare = argc > 1 && QByteArray(argv[1]) == "--compare";
    if (staged || compare) {
        --argc;
        ++argv;
    }
    if (argc > 1 && QByteArray(argv[1]) == "--files") {
        for (int i = 2; i < argc; ++i)
            logs << QString::fromLocal8Bit(argv[i]);
    } else {
        const long long lines = argc > 1 ? std::atoll(argv[1]) : 1000000;
        const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 20240301u;
        logs << dir.filePath(QStringLiteral("bench.log"));
        generate(logs.first(), lines, seed);
    }
    const QString dbPath = dir.filePath(QStringLiteral("kelvora.mdb"));
    Schema::createDatabase(dbPath);

    // Reading and splitting alone, through the import's own reader.
    QElapsedTimer timer;
    timer.start();
    long long counted = 0;
    qint64 bytes = 0;
    for (const QString& log : logs) {
        LogReader reader;
        if (!reader.open(log))
            qFatal("cannot read %s", qPrintable(log));
        bytes += reader.size();
        LogLine::Fields fields;
        while (auto line = reader.next()) {
            LogLine::split(*line, fields);
            counted += fields.count;
        }
    }
    const double parseSeconds = timer.nsecsElapsed() / 1e9;

    Database db;
    db.OpenDatabase(dbPath);
    UserDirectory users(db);
    const Progress progress;
    ImportBatch batch{db, users, progress, {}, {}, {}};
    batch.options.staged = staged;
    timer.restart();
    const BatchResult result = batch.run(logs);
    const double total = timer.nsecsElapsed() / 1e9;
    if (result.error || result.files.size() != logs.size())
        qFatal("import failed: %s", qPrintable(result.error ? result.error->message() : QString()));
    ImportStats s;
    for (const ImportedFile& f : result.files) {
        s.lines += f.stats.lines;
        s.rowsAdded += f.stats.rowsAdded;
        s.readSeconds += f.stats.readSeconds;
        s.aggregateSeconds += f.stats.aggregateSeconds;
        s.staged = s.staged || f.stats.staged;
    }

    std::printf("lines: %lld\n", static_cast<long long>(s.lines));
    std::printf("file MB: %.1f\n", static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::printf("rows added: %lld\n", static_cast<long long>(s.rowsAdded));
    std::printf("way: %s\n", s.staged ? "staging table" : "in memory");
    std::printf("lines per second: %.0f\n", s.lines / total);
    std::printf("seconds total: %.3f\n", total);
    std::printf("seconds reading and splitting: %.3f\n", parseSeconds);
    std::printf("seconds parsing and pairing (incl. reading): %.3f\n", s.readSeconds);
    std::printf("seconds aggregation (writing the traffic table): %.3f\n", s.aggregateSeconds);
    std::printf("seconds commit and rest: %.3f\n", total - s.readSeconds - s.aggregateSeconds);
    std::printf("peak RSS MB: %.1f\n", peakRssMb());
    if (compare) {
        const QString otherPath = dir.filePath(QStringLiteral("staged.mdb"));
        Schema::createDatabase(otherPath);
        Database other;
        other.OpenDatabase(otherPath);
        UserDirectory otherUsers(other);
        ImportBatch otherBatch{other, otherUsers, progress, {}, {}, {}};
        otherBatch.options.staged = true;
        otherBatch.run(logs);
        other.Close();
        db.Execute(QStringLiteral("ATTACH DATABASE ?1 AS s"), {otherPath});
        const auto differing = [&](const QString& a, const QString& b) {
            Statement q = db.prepare(QStringLiteral("SELECT count(*) FROM (SELECT u.name, t.url, t.send, t.recv, t.dt "
                                                    "FROM %1.Traf t JOIN %1.Users u ON u.id = t.user_id EXCEPT "
                                                    "SELECT u.name, t.url, t.send, t.recv, t.dt FROM %2.Traf t "
                                                    "JOIN %2.Users u ON u.id = t.user_id)")
                                         .arg(a, b));
            q.step();
            return q.int64(0);
        };
        Statement counts = db.prepare(QStringLiteral("SELECT (SELECT count(*) FROM main.Traf), (SELECT count(*) FROM "
                                                     "s.Traf), (SELECT group_concat(name) FROM main.Users) = "
                                                     "(SELECT group_concat(name) FROM s.Users)"));
        counts.step();
        const bool same = differing(QStringLiteral("main"), QStringLiteral("s")) == 0 &&
                          differing(QStringLiteral("s"), QStringLiteral("main")) == 0 &&
                          counts.int64(0) == counts.int64(1) && counts.int64(2) == 1;
        std::printf("same rows and users as the staging table: %s\n", same ? "yes" : "NO");
        if (!same)
            return 1;
    }
    return counted > 0 ? 0 : 1;
}
