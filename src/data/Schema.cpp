#include "data/Schema.h"

#include "data/Connection.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/Engine.h"
#include "data/Transaction.h"
#include "data/WorkFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

// Generated from schema-versions/ by CMake.
namespace SchemaVersions {
extern const int kEarlierCount;
} // namespace SchemaVersions

namespace Schema {

const QStringList& programTables()
{
    static const QStringList tables{
        QStringLiteral("Users"),   QStringLiteral("Groups"),        QStringLiteral("Ingroup"),
        QStringLiteral("Tm"),      QStringLiteral("Traf"),          QStringLiteral("Tmp"),
        QStringLiteral("Imports"), QStringLiteral("StoredQueries"), QStringLiteral("Changes"),
        QStringLiteral("Aliases"), QStringLiteral("Denials"),       QStringLiteral("CacheHits")};
    return tables;
}

int version()
{
    return SchemaVersions::kEarlierCount + 1;
}

namespace {

QByteArray versionStatement()
{
    return QByteArrayLiteral("PRAGMA user_version = ") + QByteArray::number(version());
}

} // namespace

int versionOf(Database& db)
{
    return db.engine().schemaVersion();
}

void ensureVersion(Database& db)
{
    if (versionOf(db) >= version())
        return;
    // Only the mark: a file another program writes into for long is marked at a later open instead.
    try {
        db.engine().recordSchemaVersion(version());
    } catch (const DbError& e) {
        if (!e.isBusy())
            throw;
    }
}

QStringList indexStatements()
{
    static const QRegularExpression re(QStringLiteral("^CREATE\\s+INDEX\\s+IF\\s+NOT\\s+EXISTS\\s+[^;]*;"),
                                       QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    QStringList out;
    auto it = re.globalMatch(QString::fromUtf8(kSchemaSql));
    while (it.hasNext())
        out << it.next().captured(0);
    return out;
}

namespace {

// The engine takes about ten steps per row to build an index on a traffic table: a step count from its
// progress handler, against the table's rows, gives the percentage.
constexpr int kStepsPerCall = 1000;
constexpr std::int64_t kStepsPerRow = 10;

struct IndexBuild
{
    const Database::IndexProgress* progress = nullptr;
    std::int64_t calls = 0;
    std::int64_t totalCalls = 1;
    int shown = 0;
};

void onSteps(IndexBuild* build)
{
    ++build->calls;
    // The last percent waits for the end itself.
    const int percent = static_cast<int>(std::min<std::int64_t>(99, build->calls * 100 / build->totalCalls));
    if (percent > build->shown) {
        build->shown = percent;
        // Nothing may be thrown through the engine; a display that fails only shows less.
        try {
            (*build->progress)(percent);
        } catch (...) {
        }
    }
}

} // namespace

void ensureIndexes(Database& db)
{
    static const QRegularExpression nameRe(QStringLiteral("EXISTS\\s+(\\w+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    Statement exists = db.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1"));
    // Indexes of our own that an earlier version made and nothing reads any more; each one only
    // slowed every import down.
    for (const char* obsolete : {"Traf_report", "Tmp_report"}) {
        exists.reset();
        exists.bind(1, QString::fromLatin1(obsolete));
        if (exists.step()) {
            exists.reset();
            db.Execute(QStringLiteral("DROP INDEX IF EXISTS %1").arg(QLatin1String(obsolete)));
        }
    }
    static const QRegularExpression tableRe(QStringLiteral("\\bON\\s+(\\w+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QStringList missing;
    for (const QString& sql : indexStatements()) {
        exists.reset();
        exists.bind(1, nameRe.match(sql).captured(1));
        // Only a missing index needs the write lock; a present one costs a read.
        if (!exists.step())
            missing << sql;
    }
    exists.reset();
    // The report index over the traffic tables of a file made without it takes long: its progress is told.
    IndexBuild build;
    std::int64_t rows = 0;
    QStringList traffic;
    for (const QString& sql : missing) {
        const QString table = tableRe.match(sql).captured(1);
        if (table.compare(QLatin1String("Traf"), Qt::CaseInsensitive) != 0 &&
            table.compare(QLatin1String("Tmp"), Qt::CaseInsensitive) != 0)
            continue;
        traffic << sql;
        Statement count = db.prepare(QStringLiteral("SELECT max(rowid) FROM %1").arg(table));
        count.step();
        rows += count.int64(0);
    }
    const bool told = db.indexProgress() && !traffic.isEmpty();
    if (told) {
        build.progress = &db.indexProgress();
        build.totalCalls = std::max<std::int64_t>(1, rows * kStepsPerRow / kStepsPerCall);
        db.indexProgress()(0);
        db.engine().tellSteps(kStepsPerCall, [&build] { onSteps(&build); });
    }
    try {
        for (const QString& sql : missing)
            db.Execute(sql);
    } catch (...) {
        if (told)
            db.engine().tellSteps(0, {});
        throw;
    }
    if (told) {
        db.engine().tellSteps(0, {});
        db.indexProgress()(100);
    }
}

namespace {

// The ledger's columns added after its first form, each with the default its rows of before take.
struct LaterColumn
{
    const char* name;
    const char* definition;
};
const LaterColumn kLaterLedgerColumns[] = {
    {"left_out_lines", "INTEGER NOT NULL DEFAULT 0"}, {"left_out_bytes", "INTEGER NOT NULL DEFAULT 0"},
    {"unended_bytes", "INTEGER NOT NULL DEFAULT 0"},  {"block_digests", "TEXT NOT NULL DEFAULT ''"},
    {"bad_lines", "INTEGER NOT NULL DEFAULT 0"},      {"bad_bytes", "INTEGER NOT NULL DEFAULT 0"},
    {"bad_sample", "TEXT NOT NULL DEFAULT ''"},       {"digest_state", "TEXT NOT NULL DEFAULT ''"},
    {"tail_digest", "TEXT NOT NULL DEFAULT ''"},      {"layout", "TEXT NOT NULL DEFAULT ''"},
    {"time_zone", "TEXT NOT NULL DEFAULT ''"},        {"continued_at", "TEXT NOT NULL DEFAULT ''"},
    {"continuations", "INTEGER NOT NULL DEFAULT 0"},  {"denied_lines", "INTEGER NOT NULL DEFAULT 0"},
    {"denied_bytes", "INTEGER NOT NULL DEFAULT 0"},   {"denials", "INTEGER NOT NULL DEFAULT 0"},
    {"denial_bytes", "INTEGER NOT NULL DEFAULT 0"},   {"cache_bytes", "INTEGER NOT NULL DEFAULT 0"},
    {"rules", "INTEGER NOT NULL DEFAULT 1"}};

// The tables kept beside the traffic per import, made empty in a file of before them.
const char* const kOutcomeTables[] = {"Denials", "CacheHits"};

bool hasLedgerColumn(Database& db, const char* column)
{
    Statement c = db.prepare(
        QStringLiteral("SELECT 1 FROM pragma_table_info('Imports') WHERE name = '%1'").arg(QLatin1String(column)));
    return c.step();
}

} // namespace

void ensureLedger(Database& db)
{
    const auto missing = [&db]() {
        const bool table = db.hasTable(QStringLiteral("Imports"));
        if (table)
            for (const LaterColumn& column : kLaterLedgerColumns)
                if (!hasLedgerColumn(db, column.name))
                    return true;
        bool columns = true;
        for (const char* name : {"Traf", "Tmp"}) {
            Statement c = db.prepare(QStringLiteral("SELECT 1 FROM pragma_table_info('%1') WHERE name = 'import_id'")
                                         .arg(QLatin1String(name)));
            columns = columns && c.step();
        }
        for (const char* outcomes : kOutcomeTables)
            columns = columns && db.hasTable(QLatin1String(outcomes));
        return !table || !columns;
    };
    if (!missing())
        return;
    static const QRegularExpression tableRe(QStringLiteral("^CREATE TABLE IF NOT EXISTS Imports \\([^;]*;"),
                                            QRegularExpression::MultilineOption);
    const QString create = tableRe.match(QString::fromUtf8(kSchemaSql)).captured(0);
    Transaction tx(db);
    // Another program may have done it while this one waited for the lock.
    if (!missing())
        return;
    if (db.hasTable(QStringLiteral("Imports"))) {
        for (const LaterColumn& column : kLaterLedgerColumns)
            if (!hasLedgerColumn(db, column.name))
                db.Execute(QStringLiteral("ALTER TABLE Imports ADD COLUMN %1 %2")
                               .arg(QLatin1String(column.name), QLatin1String(column.definition)));
    } else {
        db.Execute(create);
    }
    for (const char* name : {"Traf", "Tmp"}) {
        Statement c = db.prepare(
            QStringLiteral("SELECT 1 FROM pragma_table_info('%1') WHERE name = 'import_id'").arg(QLatin1String(name)));
        const bool has = c.step();
        c.reset();
        if (!has)
            db.Execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN import_id INTEGER").arg(QLatin1String(name)));
    }
    for (const char* outcomes : kOutcomeTables)
        if (!db.hasTable(QLatin1String(outcomes))) {
            const QRegularExpression re(
                QStringLiteral("^CREATE TABLE IF NOT EXISTS %1 \\([^;]*;").arg(QLatin1String(outcomes)),
                QRegularExpression::MultilineOption);
            db.Execute(re.match(QString::fromUtf8(kSchemaSql)).captured(0));
        }
    tx.commit();
}

void ensureAliases(Database& db)
{
    const auto missing = [&db]() {
        Statement t =
            db.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'Aliases'"));
        return !t.step();
    };
    if (!missing())
        return;
    static const QRegularExpression tableRe(QStringLiteral("^CREATE TABLE IF NOT EXISTS Aliases \\([^;]*;"),
                                            QRegularExpression::MultilineOption);
    const QString create = tableRe.match(QString::fromUtf8(kSchemaSql)).captured(0);
    Transaction tx(db);
    db.Execute(create);
    tx.commit();
}

void ensureChangeCounter(Database& db)
{
    if (db.hasTable(QStringLiteral("Changes")))
        return;
    static const QRegularExpression tableRe(QStringLiteral("^CREATE TABLE IF NOT EXISTS Changes \\([^;]*;"),
                                            QRegularExpression::MultilineOption);
    const QString create = tableRe.match(QString::fromUtf8(kSchemaSql)).captured(0);
    Transaction tx(db);
    db.Execute(create);
    // Another program may have made it while this one waited for the lock.
    db.Execute(
        QStringLiteral("INSERT INTO Changes (id, counter) SELECT 1, 0 WHERE NOT EXISTS (SELECT 1 FROM Changes)"));
    tx.commit();
}

bool hasAliases(Database& db)
{
    return db.hasTable(QStringLiteral("Aliases"));
}

namespace {

const QString kNewSuffix = QStringLiteral(".new");

// Builds the file in a work file of its own beside path and gives it the name in one step. False
// when a file of that name appeared meanwhile (another program made it at the same moment): that
// file is kept, and ours goes.
bool buildDatabase(const QString& path)
{
    // What creations that were killed left; a creation still at work holds its file's lock.
    for (const auto& leftover : WorkFile::leftovers(path, kNewSuffix))
        leftover->remove();
    // Readable by its owner alone from the moment it exists, whatever the umask: the file will hold
    // every user's browsing history.
    const WorkFile work(path, kNewSuffix);
    try {
        Connection made(work.path(), OpenMode::Create);
        made.execScript(kSchemaSql);
        made.execScript(versionStatement().constData());
        // Closing the last connection folds the write-ahead log back into the file.
        made.close();
    } catch (...) {
        work.remove();
        throw;
    }
    // Never over a file that appeared meanwhile: another program made it, and it is kept.
    const WorkFile::Move moved = work.moveTo(path);
    if (moved != WorkFile::Move::Moved) {
        work.remove();
        if (moved == WorkFile::Move::Exists)
            return false;
        throw DbError(DbCode::CantOpen, QStringLiteral("Не удалось создать файл %1").arg(path));
    }
    return true;
}

} // namespace

void createInEmptyFile(const QString& path)
{
    Connection made(path, OpenMode::Create);
    made.execScript(kSchemaSql);
    made.execScript(versionStatement().constData());
    made.close();
}

bool buildFile(const QString& path)
{
    return buildDatabase(path);
}

void createDatabase(const QString& path)
{
    createDatabase(Location(path));
}

void createDatabase(const Location& location)
{
    makeEngine(location)->create(location);
}

bool createDatabaseIfMissing(const QString& path)
{
    return createDatabaseIfMissing(Location(path));
}

bool createDatabaseIfMissing(const Location& location)
{
    return makeEngine(location)->createIfMissing(location);
}

QStringList grantStatements(const Location& location)
{
    return makeEngine(location)->grantStatements(location);
}

} // namespace Schema
