// Times both report writers on a generated traffic table (10 million rows by default: 500
// users, 5,000 sites, three years of days) for a month of 50 users and for three years of all
// users, what the summary and the CSV copies add to them, and what the report index adds to
// appending an import's rows to the table.
//
//   report_bench [--rows N] [--append N] [--dir DIR] [--seed S] [--reuse FILE] [--no-full]
//                [--read best|index|table] [--runs N] [--threads N] [--database URI]
//
// --reuse FILE keeps the generated database in FILE, or times only the reports when FILE exists;
// --no-full leaves out the full report of three years; --read makes the sites report read the
// period's rows through the index or in one pass over the table instead of choosing; --runs sets
// how many runs the best time is taken of (5 for the month, 3 for three years by default);
// --threads sets the threads that read the rows (by default the cores the process may use).
// --database URI times the reports on a server's database that holds the benchmark's rows (copied
// there from a --reuse FILE by `kelvora copy-database FILE URI`); nothing is generated.

#include "common/Progress.h"
#include "data/Database.h"
#include "data/Schema.h"
#include "data/Transaction.h"
#include "data/UserDirectory.h"
#include "reports/ReportFiles.h"
#include "common/DayText.h"
#include "reports/ReportRun.h"
#include "reports/ReportWriters.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <tuple>
#include <vector>
#include <cstdio>

namespace {

constexpr int kUsers = 500;
constexpr int kSites = 5000;
const QDate kFirst(2003, 1, 1);
constexpr int kDays = 1095;
// A nightly import brings the days after those already in the table.
constexpr int kNewDays = 7;

struct Names
{
    QList<QByteArray> sites;
    QList<QByteArray> days;
    Names()
    {
        for (int s = 0; s < kSites; ++s)
            sites << QStringLiteral("site%1.example.com").arg(s, 4, 10, QLatin1Char('0')).toUtf8();
        for (int d = 0; d < kDays + kNewDays; ++d)
            days << DayText::of(kFirst.addDays(d)).toUtf8();
    }
};

struct GeneratedRow
{
    int user;
    int site;
    int day;
    std::int64_t send;
    std::int64_t recv;
};

// `count` rows of traffic; the same seed gives the same rows.
template <typename Sink> void generateRows(quint32 seed, qint64 count, int firstDay, int days, Sink&& sink)
{
    QRandomGenerator gen(seed);
    for (qint64 i = 0; i < count; ++i) {
        const quint32 r = gen.bounded(quint32(kSites));
        // Some sites are visited far more than others.
        const int site = int(quint64(r) * r / kSites);
        const int user = int(gen.bounded(quint32(kUsers)));
        const std::int64_t send = gen.bounded(1 << 16);
        const std::int64_t recv = gen.bounded(1 << 22);
        sink(GeneratedRow{user, site, firstDay + int(gen.bounded(quint32(days))), send, recv});
    }
}

// Appends rows to Traf in one transaction, as the import appends its sums; returns the seconds.
template <typename Source>
double insertRows(Database& db, const Names& names, const QList<int>& userIds, Source&& source)
{
    QElapsedTimer timer;
    timer.start();
    Transaction tx(db);
    Statement ins =
        db.prepare(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (?1, ?2, ?3, ?4, ?5)"));
    source([&](const GeneratedRow& row) {
        ins.reset();
        ins.bind(1, userIds[row.user]);
        ins.bindUtf8(2, std::string_view(names.sites[row.site].constData(), size_t(names.sites[row.site].size())));
        ins.bind(3, row.send);
        ins.bind(4, row.recv);
        ins.bindUtf8(5, std::string_view(names.days[row.day].constData(), size_t(names.days[row.day].size())));
        ins.run();
    });
    tx.commit();
    return double(timer.nsecsElapsed()) / 1e9;
}

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

void figure(const char* name, double value, const char* unit)
{
    std::printf("%-58s %10.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

qint64 peakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct Timing
{
    double seconds = 1e9;
    qint64 bytes = 0;
};

// Both reports into new files, as the report command makes them; best of `runs`.
Timing timeReports(Database& db, UserDirectory& users, const ReportInput& input, const QString& folder, int runs)
{
    Timing best;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        const ReportPaths paths = runReport(db, users, input, folder, Progress{});
        best.seconds = std::min(best.seconds, seconds(t));
        best.bytes = 0;
        for (const QString& p : QStringList{paths.traffic, paths.sites, paths.summary} + paths.csv)
            if (!p.isEmpty()) {
                best.bytes += QFileInfo(p).size();
                QFile::remove(p);
            }
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    qint64 rows = 10'000'000;
    qint64 append = 1'000'000;
    quint32 seed = 1210;
    QString dir;
    QString reuse;
    QString server;
    ReportRows read = ReportRows::Best;
    int runs = 0;
    int threads = 0;
    const bool noFull = args.removeAll(QStringLiteral("--no-full")) > 0;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rows"))
            rows = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--append"))
            append = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--seed"))
            seed = args[i + 1].toUInt();
        else if (args[i] == QLatin1String("--dir"))
            dir = args[i + 1];
        else if (args[i] == QLatin1String("--reuse"))
            reuse = args[i + 1];
        else if (args[i] == QLatin1String("--database"))
            server = args[i + 1];
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--threads"))
            threads = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--read"))
            read = args[i + 1] == QLatin1String("index")   ? ReportRows::Index
                   : args[i + 1] == QLatin1String("table") ? ReportRows::WholeTable
                                                           : ReportRows::Best;
    }
    QTemporaryDir temp(dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/report_bench-XXXXXX")
                                     : dir + QStringLiteral("/report_bench-XXXXXX"));
    const QString path = !server.isEmpty() ? server
                         : reuse.isEmpty() ? temp.filePath(QStringLiteral("kelvora.mdb"))
                                           : reuse;
    const bool generate = server.isEmpty() && !QFileInfo::exists(path);
    const Names names;
    std::printf("rows %lld, users %d, sites %d, days %d, appended %lld, folder %s\n", rows, kUsers, kSites, kDays,
                append, qPrintable(temp.path()));

    Database db;
    if (!generate)
        db.open(Location(path));
    else {
        Schema::createDatabase(path);
        db.open(Location(path));
        QList<int> ids;
        {
            Transaction tx(db);
            for (int u = 0; u < kUsers; ++u) {
                ids << int(db.insertReturningId(QStringLiteral("INSERT INTO Users (name, display) VALUES (?1, ?2)"),
                                                {QStringLiteral("USER%1").arg(u, 3, 10, QLatin1Char('0')),
                                                 QStringLiteral("Пользователь %1").arg(u)}));
            }
            tx.commit();
        }

        // The table is filled without the report index, the way a file of an earlier version is.
        db.Execute(QStringLiteral("DROP INDEX Traf_user_day"));
        figure("fill Traf without the report index, s",
               insertRows(db, names, ids, [&](auto sink) { generateRows(seed, rows, 0, kDays, sink); }), "s");

        // An import's sums: a week of days after the table's last one.
        std::vector<GeneratedRow> batch;
        batch.reserve(size_t(append));
        generateRows(seed + 1, append, kDays, kNewDays, [&](const GeneratedRow& r) { batch.push_back(r); });
        auto replay = [&](auto sink) {
            for (const GeneratedRow& r : batch)
                sink(r);
        };
        const double plain = insertRows(db, names, ids, replay);
        db.Execute(QStringLiteral("DELETE FROM Traf WHERE rowid > ?1"), {rows});

        QElapsedTimer t;
        t.start();
        db.Close();
        db.open(Location(path)); // the open adds the missing index
        figure("report index built at the first open, s", seconds(t), "s");
        figure("append an import's rows without the report index, s", plain, "s");

        const auto text = [&](const GeneratedRow& r) {
            return std::tie(names.sites[r.site], r.user, names.days[r.day]);
        };
        // Each order is appended to its own copy of the indexed file, so none meets the pages
        // another one freed.
        db.Close();
        const QString scratch = path + QStringLiteral(".append");
        const auto timed = [&](const char* name) {
            QFile::remove(scratch);
            if (!QFile::copy(path, scratch))
                qFatal("cannot copy %s", qPrintable(path));
            Database copy;
            copy.open(Location(scratch));
            const double s = insertRows(copy, names, ids, replay);
            copy.Close();
            QFile::remove(scratch);
            figure(name, s, "s");
            figure("  extra seconds for the index", s - plain, "s");
        };
        timed("append with the index, rows in no order, s");
        // The import's aggregate groups by site, user and day and yields its rows in that order.
        std::sort(batch.begin(), batch.end(),
                  [&](const GeneratedRow& a, const GeneratedRow& b) { return text(a) < text(b); });
        timed("append with the index, rows by site, user, day, s");
        std::sort(batch.begin(), batch.end(), [&](const GeneratedRow& a, const GeneratedRow& b) {
            return std::tie(a.user, names.days[a.day], names.sites[a.site]) <
                   std::tie(b.user, names.days[b.day], names.sites[b.site]);
        });
        timed("append with the index, rows by user, day, site, s");
        db.open(Location(path));
    }

    UserDirectory users(db);
    users.LoadUserCache();
    QTemporaryDir out(temp.filePath(QStringLiteral("out-XXXXXX")));

    ReportInput month;
    month.periodStart = QDate(2004, 6, 1);
    month.periodEnd = QDate(2004, 6, 30);
    for (int u = 0; u < 50; ++u)
        month.logins << users.UserCache[u * 10].name;
    ReportInput all;
    all.periodStart = QDate(2003, 1, 1);
    all.periodEnd = QDate(2005, 12, 31);
    for (int u = 0; u < users.UserCount; ++u)
        all.logins << users.UserCache[u].name;
    month.rows = read;
    all.rows = read;
    month.scanThreads = threads;
    all.scanThreads = threads;
    ReportInput allFull = all;
    allFull.options.siteLimit = ReportLimits::kAllSites;

    const auto with = [](ReportInput input, bool summary, bool csv) {
        input.options.summary = summary;
        input.options.csv = csv;
        return input;
    };
    // Plain and with the extras in turn, so a drift of the machine meets both alike.
    const int monthRuns = runs > 0 ? runs : 5;
    const int allRuns = runs > 0 ? runs : 3;
    Timing m, ms, mc, a, as, ac;
    for (int round = 0; round < 2; ++round) {
        const auto keep = [](Timing& best, const Timing& t) {
            if (t.seconds < best.seconds)
                best = t;
        };
        keep(m, timeReports(db, users, month, out.path(), monthRuns));
        keep(ms, timeReports(db, users, with(month, true, false), out.path(), monthRuns));
        keep(mc, timeReports(db, users, with(month, true, true), out.path(), monthRuns));
        keep(a, timeReports(db, users, all, out.path(), allRuns));
        keep(as, timeReports(db, users, with(all, true, false), out.path(), allRuns));
        keep(ac, timeReports(db, users, with(all, true, true), out.path(), allRuns));
    }
    figure("month, 50 users: both reports, files included, s", m.seconds, "s");
    figure("month, 50 users: with the summary, s", ms.seconds, "s");
    figure("  the summary adds, s", ms.seconds - m.seconds, "s");
    figure("month, 50 users: with the summary and CSV, s", mc.seconds, "s");
    figure("three years, all users: both reports, files included, s", a.seconds, "s");
    figure("three years, all users: with the summary, s", as.seconds, "s");
    figure("  the summary adds, s", as.seconds - a.seconds, "s");
    figure("three years, all users: with the summary and CSV, s", ac.seconds, "s");
    figure("  the summary and CSV add, s", ac.seconds - a.seconds, "s");
    if (noFull)
        return 0;
    const Timing f = timeReports(db, users, allFull, out.path(), 1);
    figure("three years, all users, full report: both reports, s", f.seconds, "s");
    figure("three years, all users, full report: file bytes", double(f.bytes), "B");
    figure("peak resident memory, MB", double(peakKb()) / 1024.0, "MB");
    return 0;
}
