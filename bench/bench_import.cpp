// Import benchmark: generates a proxy log of the given number of lines from a fixed seed, imports it
// through the batch into a fresh database and prints one figure per line.
//   bench_import [LINES [SEED]]
//   bench_import --files LOG...      (existing logs instead, e.g. the samples, as one batch)
//   bench_import --staged ...        (every row through the staging table, for comparison)
//   bench_import --compare ...       (afterwards the same logs through the staging table: same rows?)
//   bench_import --write FILE LINES  (only writes the log, e.g. to time "kelvora import" on it)
//   bench_import --squid LINES       (the traffic of a WinGate log of LINES lines as a Squid access.log)
//   bench_import --w3c LINES         (the same as a W3C extended log whose "#Fields:" changes halfway)
//   bench_import --squid --gzip ...  (the Squid log compressed)
//   bench_import --compare --squid LINES  (also the WinGate log: per user and day, do the received bytes
//                                    of the Squid import equal the traffic of the sessions that named a site?)
//   bench_import --write-squid FILE LINES, --write-w3c FILE LINES
//   bench_import --undo ROWS ...     (afterwards the traffic table filled up to ROWS rows of other imports,
//                                    and the import of the log undone: how long, how much memory)
//   bench_import --database URI ...  (into a server's empty database instead of a new file, its tables made
//                                    there; with --compare the other way, in memory or staged, goes into a
//                                    new file: the same rows?)
#include "common/Progress.h"
#include "data/Database.h"
#include "data/Schema.h"
#include "data/UserDirectory.h"
#include "import/ImportBatch.h"
#include "import/ImportLedger.h"
#include "import/Cp1251.h"
#include "import/formats/FormatTable.h"
#include "import/formats/WinGateLog.h"
#include "import/wingate/LogReader.h"
#include "import/RequestLogImport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTimeZone>

#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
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

// A log file written in pieces, plain or through zlib.
class Output
{
public:
    Output(const QString& path, bool gzip)
    {
        if (path.isEmpty())
            return;
        const QByteArray name = path.toLocal8Bit();
        if (gzip)
            m_gz = gzopen(name.constData(), "wb6");
        else
            m_file = std::fopen(name.constData(), "wb");
        if (!m_gz && !m_file)
            qFatal("cannot write %s", qPrintable(path));
        m_buf.reserve(1 << 20);
    }
    ~Output()
    {
        flush();
        if (m_gz)
            gzclose(m_gz);
        if (m_file)
            std::fclose(m_file);
    }
    bool open() const { return m_gz || m_file; }
    void put(const char* text, int n)
    {
        if (!open())
            return;
        m_buf.append(text, static_cast<std::size_t>(n));
        if (m_buf.size() > (1 << 20) - 1024)
            flush();
    }
    void put(const std::string& text) { put(text.data(), static_cast<int>(text.size())); }

private:
    void flush()
    {
        if (m_gz && !m_buf.empty())
            gzwrite(m_gz, m_buf.data(), static_cast<unsigned>(m_buf.size()));
        else if (m_file && !m_buf.empty())
            std::fwrite(m_buf.data(), 1, m_buf.size(), m_file);
        m_buf.clear();
    }
    gzFile m_gz = nullptr;
    std::FILE* m_file = nullptr;
    std::string m_buf;
};

struct Outputs
{
    QString wingate;
    QString squid;
    QString w3c;
    bool gzip = false; // the Squid and W3C logs
};

// The Unix time of a local time of the program's zone; looked up once per hour.
std::int64_t localUnixTime(int day, int hour, int minute, int second)
{
    static std::map<int, std::int64_t> hours;
    const int key = day * 24 + hour;
    auto it = hours.find(key);
    if (it == hours.end())
        it = hours.emplace(key, QDateTime(QDate(2024, 4, day), QTime(hour, 0)).toSecsSinceEpoch()).first;
    return it->second + minute * 60 + second;
}

// About 50 users, 2,000 sites (a few popular, most rare), 30 days; mostly one request and one
// traffic line per session, a quarter of the traffic lines a little after the next session began.
// The Squid and W3C logs get one line per session, with the session's bytes, at the session's time.
void generate(const Outputs& out, long long lines, unsigned seed)
{
    Output wingate(out.wingate, false);
    Output squid(out.squid, out.gzip);
    Output w3c(out.w3c, out.gzip);
    std::mt19937_64 rng(seed);
    std::vector<std::string> users;
    for (int i = 0; i < 50; ++i)
        users.push_back(i % 5 == 0 ? "user" + std::to_string(i) : "USER" + std::to_string(i));
    users[7] = "\xC8\xC2\xC0\xCD\xCE\xC2"; // a Cyrillic login in Windows-1251
    // Squid and W3C logs escape what is not plain ASCII.
    std::vector<std::string> escaped;
    for (const std::string& user : users) {
        std::string e;
        for (const unsigned char c : user) {
            char hex[4];
            if (c < 0x80)
                e.push_back(static_cast<char>(c));
            else
                e.append(hex, static_cast<std::size_t>(std::snprintf(hex, sizeof hex, "%%%02X", c)));
        }
        escaped.push_back(e);
    }
    std::vector<std::string> sites;
    for (int i = 0; i < 2000; ++i)
        sites.push_back((i % 3 == 0 ? "http://www.site" : "https://cdn") + std::to_string(i) + ".example.com" +
                        (i % 10 == 0 ? ":8080" : ""));
    std::geometric_distribution<int> popular(0.004);
    std::string pending;
    long long written = 0;
    long long session = 100000;
    char line[512];
    char url[256];
    auto put = [&](const char* text, int n) {
        wingate.put(text, n);
        ++written;
    };
    w3c.put("#Software: bench_import\r\n#Version: 1.0\r\n#Date: 2024-04-01 00:00:00\r\n"
            "#Fields: date time c-ip cs-username cs-method cs-uri sc-status sc-bytes cs-bytes\r\n");
    bool secondFields = false;
    while (written < lines) {
        const long long day = written * 30 / lines;
        const int hour = static_cast<int>((written / 7) % 24);
        const int minute = static_cast<int>((written / 3) % 60);
        const int second = static_cast<int>(written % 60);
        char date[64];
        std::snprintf(date, sizeof date, "%02lld/%02lld/24 %02d:%02d:%02d", 4LL, 1 + day % 30, hour, minute, second);
        if (rng() % 500 == 0) {
            put(line, std::snprintf(line, sizeof line, "%s\tService\tWWW Proxy service is running\r\n", date));
            continue;
        }
        const std::size_t userIndex = rng() % users.size();
        const std::string& user = users[userIndex];
        const int site = std::min(popular(rng), 1999);
        ++session;
        std::snprintf(url, sizeof url, "%s/images/page%llu/index.html?q=%llu",
                      sites[static_cast<std::size_t>(site)].c_str(), static_cast<unsigned long long>(rng() % 1000),
                      static_cast<unsigned long long>(rng() % 100000));
        put(line, std::snprintf(line, sizeof line, "%s\tWWW Proxy\t%s\t%lld\tRequested:\t%s\tGET\r\n", date,
                                user.c_str(), session, url));
        if (!pending.empty()) {
            put(pending.data(), static_cast<int>(pending.size()));
            pending.clear();
        }
        const int client = static_cast<int>(rng() % 250);
        const auto sent = static_cast<unsigned long long>(rng() % 5000);
        const auto received = static_cast<unsigned long long>(rng() % 2000000);
        const int n =
            std::snprintf(line, sizeof line, "%s\tWWW Proxy\t%s\t%lld\tTraffic\t192.168.0.%d\t-\t%llu\t%llu\r\n", date,
                          user.c_str(), session, client, sent, received);
        if (rng() % 4 == 0)
            pending.assign(line, static_cast<std::size_t>(n));
        else
            put(line, n);
        if (!squid.open() && !w3c.open())
            continue;
        const std::int64_t t = localUnixTime(static_cast<int>(1 + day % 30), hour, minute, second);
        squid.put(line, std::snprintf(line, sizeof line,
                                      "%lld.%03lld %6lld 192.168.0.%d TCP_MISS/200 %llu GET %s %s "
                                      "HIER_DIRECT/10.0.0.1 text/html\n",
                                      static_cast<long long>(t), session % 1000, session % 5000, client, received, url,
                                      escaped[userIndex].c_str()));
        if (w3c.open()) {
            const QDateTime utc = QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc());
            const QByteArray d = utc.date().toString(u"yyyy-MM-dd").toLatin1();
            const QByteArray tm = utc.time().toString(u"HH:mm:ss").toLatin1();
            if (!secondFields && written * 2 >= lines) {
                w3c.put("#Fields: time date cs-username c-ip cs-uri sc-bytes cs-bytes\r\n");
                secondFields = true;
            }
            if (secondFields)
                w3c.put(line, std::snprintf(line, sizeof line, "%s %s %s 192.168.0.%d %s %llu %llu\r\n", tm.constData(),
                                            d.constData(), escaped[userIndex].c_str(), client, url, received, sent));
            else
                w3c.put(line, std::snprintf(line, sizeof line, "%s %s 192.168.0.%d %s GET %s 200 %llu %llu\r\n",
                                            d.constData(), tm.constData(), client, escaped[userIndex].c_str(), url,
                                            received, sent));
        }
    }
    if (!pending.empty())
        wingate.put(pending);
}

// Per upper-cased login and day: the traffic of the WinGate log's sessions that named a site, read
// straight from the log (a session is paired with its requests by number, login and day).
using DayTotals = QMap<QPair<QString, QString>, QPair<qint64, qint64>>; // (login, day) -> (sent, received)
DayTotals namedSessionTraffic(const QString& path)
{
    LogReader reader;
    if (!reader.open(path))
        qFatal("cannot read %s", qPrintable(path));
    std::unordered_set<std::string> named;
    std::unordered_map<std::string, std::pair<qint64, qint64>> traffic;
    LogLine::Fields f;
    while (auto line = reader.next()) {
        LogLine::split(*line, f);
        if (f.count < 5 || f.f[1].substr(0, 7) == "Service")
            continue;
        std::string key = std::string(f.f[3]) + '\t' + std::string(f.f[2]) + '\t' + std::string(f.f[0].substr(0, 8));
        if (f.f[4] == "Requested:") {
            named.insert(key);
        } else if (f.f[4] == "Traffic") {
            auto& t = traffic[key];
            t.first += *LogLine::toInt64(f.f[7]);
            t.second += *LogLine::toInt64(f.f[8]);
        }
    }
    DayTotals totals;
    for (const auto& [key, sums] : traffic) {
        if (!named.count(key))
            continue;
        const QStringList parts = QString::fromLatin1(key).split(QLatin1Char('\t'));
        auto& t = totals[{
            Cp1251::decode(key.substr(key.find('\t') + 1, key.rfind('\t') - key.find('\t') - 1)).toUpper(), parts[2]}];
        t.first += sums.first;
        t.second += sums.second;
    }
    return totals;
}

// The traffic rows as the program names them, in no order: how many, and the sum of their texts' hashes.
QPair<qint64, quint64> rowPrint(Database& db)
{
    Statement q = db.prepare(
        QStringLiteral("SELECT u.name, t.url, t.send, t.recv, t.dt FROM Traf t JOIN Users u ON u.id = t.user_id"));
    QPair<qint64, quint64> print{0, 0};
    while (q.step()) {
        const QString row =
            QStringList{q.text(0), q.text(1), QString::number(q.int64(2)), QString::number(q.int64(3)), q.text(4)}.join(
                QLatin1Char('\t'));
        ++print.first;
        print.second += std::hash<QString>{}(row);
    }
    return print;
}

DayTotals importedTotals(Database& db)
{
    Statement q = db.prepare(QStringLiteral(
        "SELECT u.name, t.dt, SUM(t.send), SUM(t.recv) FROM Traf t JOIN Users u ON u.id = t.user_id GROUP BY 1, 2"));
    DayTotals totals;
    while (q.step())
        totals[{q.text(0), q.text(1)}] = {q.int64(2), q.int64(3)};
    return totals;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const unsigned defaultSeed = 20240301u;
    if (argc > 3 && (QByteArray(argv[1]) == "--write" || QByteArray(argv[1]) == "--write-squid" ||
                     QByteArray(argv[1]) == "--write-w3c")) {
        Outputs out;
        const QString path = QString::fromLocal8Bit(argv[2]);
        (QByteArray(argv[1]) == "--write"         ? out.wingate
         : QByteArray(argv[1]) == "--write-squid" ? out.squid
                                                  : out.w3c) = path;
        out.gzip = path.endsWith(QLatin1String(".gz"));
        generate(out, std::atoll(argv[3]), defaultSeed);
        return 0;
    }
    QStringList logs;
    QTemporaryDir dir;
    bool staged = false;
    bool compare = false;
    bool gzip = false;
    long long undoRows = 0;
    QString database;
    enum class Kind
    {
        WinGate,
        Squid,
        W3c,
    } kind = Kind::WinGate;
    for (; argc > 1; --argc, ++argv) {
        const QByteArray a(argv[1]);
        if (a == "--staged")
            staged = true;
        else if (a == "--compare")
            compare = true;
        else if (a == "--gzip")
            gzip = true;
        else if (a == "--squid")
            kind = Kind::Squid;
        else if (a == "--w3c")
            kind = Kind::W3c;
        else if (a == "--database" && argc > 2) {
            database = QString::fromLocal8Bit(argv[2]);
            --argc;
            ++argv;
        } else if (a == "--undo" && argc > 2) {
            undoRows = std::atoll(argv[2]);
            --argc;
            ++argv;
        } else
            break;
    }
    const bool other = kind != Kind::WinGate;
    QString wingateLog;
    if (argc > 1 && QByteArray(argv[1]) == "--files") {
        for (int i = 2; i < argc; ++i)
            logs << QString::fromLocal8Bit(argv[i]);
    } else {
        const long long lines = argc > 1 ? std::atoll(argv[1]) : 1000000;
        const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : defaultSeed;
        Outputs out;
        out.gzip = gzip;
        if (!other || compare)
            out.wingate = wingateLog = dir.filePath(QStringLiteral("bench.log"));
        if (kind == Kind::Squid)
            logs << (out.squid = dir.filePath(gzip ? QStringLiteral("access.log.gz") : QStringLiteral("access.log")));
        else if (kind == Kind::W3c)
            logs << (out.w3c = dir.filePath(gzip ? QStringLiteral("w3c.log.gz") : QStringLiteral("w3c.log")));
        else
            logs << wingateLog;
        generate(out, lines, seed);
    }
    const QString dbPath = database.isEmpty() ? dir.filePath(QStringLiteral("kelvora.mdb")) : database;
    if (database.isEmpty())
        Schema::createDatabase(dbPath);
    else
        Schema::createDatabaseIfMissing(dbPath);

    // Reading and splitting alone (for Squid and W3C logs: parsing, to the records), on one core.
    QElapsedTimer timer;
    timer.start();
    long long counted = 0;
    qint64 bytes = 0;
    for (const QString& log : logs) {
        if (other) {
            bytes += QFileInfo(log).size();
            const ReadFigures figures = readRequestLog(
                FormatTable::detect(log), log, [&counted](const LogRecord& r) { counted += r.received > 0 ? 1 : 0; });
            if (figures.lines == 0)
                qFatal("no lines in %s", qPrintable(log));
            continue;
        }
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
    db.open(Location(dbPath));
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

    std::printf("database: %s\n", !db.location().heldInFile() ? "server" : "file");
    std::printf("lines: %lld\n", static_cast<long long>(s.lines));
    std::printf("file MB: %.1f\n", static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::printf("rows added: %lld\n", static_cast<long long>(s.rowsAdded));
    std::printf("way: %s\n", s.staged ? "staging table" : "in memory");
    std::printf("lines per second: %.0f\n", s.lines / total);
    std::printf("seconds total: %.3f\n", total);
    if (other) {
        std::printf("format: %s%s\n", kind == Kind::Squid ? "Squid" : "W3C", gzip ? ", gzip" : "");
        std::printf("seconds reading and parsing (one core): %.3f\n", parseSeconds);
        std::printf("lines per second parsing (one core): %.0f\n", s.lines / parseSeconds);
    } else {
        std::printf("seconds reading and splitting: %.3f\n", parseSeconds);
    }
    std::printf("seconds parsing and pairing (incl. reading): %.3f\n", s.readSeconds);
    std::printf("seconds aggregation (writing the traffic table): %.3f\n", s.aggregateSeconds);
    std::printf("seconds commit and rest: %.3f\n", total - s.readSeconds - s.aggregateSeconds);
    std::printf("peak RSS MB: %.1f\n", peakRssMb());
    if (undoRows > 0) {
        // The traffic of other imports around the log's: copies of its rows under ledger records of their own,
        // so the undo deletes from a table of that many rows, through its index.
        timer.restart();
        std::int64_t id = 0;
        for (long long have = s.rowsAdded; have < undoRows; have += s.rowsAdded) {
            id = db.insertReturningId(
                QStringLiteral("INSERT INTO Imports (target, path, name, file_size, file_mtime, content_size, "
                               "digest, head_digest, imported_at) VALUES ('Traf', 'x', 'x', 0, '', 0, '', '', '')"));
            db.Execute(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt, import_id) SELECT user_id, url, "
                                      "send, recv, dt, %1 FROM Traf WHERE import_id = 1 LIMIT %2")
                           .arg(id)
                           .arg(std::min<long long>(s.rowsAdded, undoRows - have)));
        }
        Statement count = db.prepare(QStringLiteral("SELECT count(*) FROM Traf"));
        count.step();
        std::printf("seconds filling the traffic table: %.3f\n", timer.nsecsElapsed() / 1e9);
        std::printf("traffic table rows before the undo: %lld\n", static_cast<long long>(count.int64(0)));
        timer.restart();
        const ImportLedger::UndoResult undone = ImportLedger::undo(db, {result.files[0].importId});
        const double undoSeconds = timer.nsecsElapsed() / 1e9;
        if (undone.undone.size() != 1)
            qFatal("nothing undone");
        std::printf("rows undone: %lld\n", static_cast<long long>(undone.undone[0].rows));
        std::printf("seconds undo: %.3f\n", undoSeconds);
        std::printf("peak RSS MB after the undo: %.1f\n", peakRssMb());
    }
    if (compare && other) {
        // Per user and day, what the WinGate log's sessions that named a site carried, and what the
        // import of the WinGate log and of the other log stored.
        const DayTotals named = namedSessionTraffic(wingateLog);
        const DayTotals imported = importedTotals(db);
        const QString otherPath = dir.filePath(QStringLiteral("wingate.mdb"));
        Schema::createDatabase(otherPath);
        Database other;
        other.open(Location(otherPath));
        UserDirectory otherUsers(other);
        ImportBatch otherBatch{other, otherUsers, progress, {}, {}, {}};
        const BatchResult wingate = otherBatch.run({wingateLog});
        if (wingate.error)
            qFatal("WinGate import failed: %s", qPrintable(wingate.error->message()));
        const DayTotals wingateImported = importedTotals(other);
        bool same = named.size() == imported.size() && !named.isEmpty();
        for (auto it = named.cbegin(); same && it != named.cend(); ++it) {
            const auto got = imported.constFind(it.key());
            same = got != imported.cend() && got->second == it->second &&
                   (kind == Kind::Squid ? got->first == 0 : got->first == it->first);
        }
        std::printf("users and days: %lld\n", static_cast<long long>(named.size()));
        std::printf("received (and for W3C sent) per user and day as the sessions that named a site: %s\n",
                    same ? "yes" : "NO");
        std::printf("the WinGate import's totals per user and day the same: %s\n",
                    wingateImported == named ? "yes" : "NO");
        std::printf("WinGate import: lines %lld, rows %lld\n", static_cast<long long>(wingate.files[0].stats.lines),
                    static_cast<long long>(wingate.files[0].stats.rowsAdded));
        if (!same || wingateImported != named)
            return 1;
    } else if (compare && !db.location().heldInFile()) {
        const QString otherPath = dir.filePath(QStringLiteral("other.mdb"));
        Schema::createDatabase(otherPath);
        Database other;
        other.open(Location(otherPath));
        UserDirectory otherUsers(other);
        ImportBatch otherBatch{other, otherUsers, progress, {}, {}, {}};
        otherBatch.options.staged = !staged;
        otherBatch.run(logs);
        const bool same = rowPrint(db) == rowPrint(other);
        std::printf("same rows and users as the %s into a file: %s\n", staged ? "memory way" : "staging table",
                    same ? "yes" : "NO");
        if (!same)
            return 1;
    } else if (compare) {
        const QString otherPath = dir.filePath(QStringLiteral("staged.mdb"));
        Schema::createDatabase(otherPath);
        Database other;
        other.open(Location(otherPath));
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
