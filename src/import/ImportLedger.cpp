#include "import/ImportLedger.h"

#include "common/CheckedSum.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/Transaction.h"
#include "import/ContentDigest.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>

namespace {

const QString kColumns =
    QStringLiteral("id, target, path, name, file_size, file_mtime, content_size, digest, head_digest, "
                   "imported_at, lines, rows, rows_send, rows_recv, log_send, log_recv");
// Added later: a file opened for reading only may not have them yet.
const QString kLaterColumns = QStringLiteral(", left_out_lines, left_out_bytes, unended_bytes");

bool hasLaterColumns(Database& db)
{
    return db.hasColumn(QStringLiteral("Imports"), QStringLiteral("unended_bytes"));
}

LedgerEntry entryOf(const Statement& s)
{
    LedgerEntry e;
    e.id = s.int64(0);
    e.table = s.text(1);
    e.path = s.text(2);
    e.name = s.text(3);
    e.fileSize = s.int64(4);
    e.fileModified = s.text(5);
    e.contentSize = s.int64(6);
    e.digest = s.text(7);
    e.head = s.text(8);
    e.importedAt = s.text(9);
    e.lines = s.int64(10);
    e.rows = s.int64(11);
    e.rowsSent = s.int64(12);
    e.rowsReceived = s.int64(13);
    e.logSent = s.int64(14);
    e.logReceived = s.int64(15);
    if (s.columnCount() > 16) {
        e.leftOutLines = s.int64(16);
        e.leftOutBytes = s.int64(17);
        e.unendedBytes = s.int64(18);
    }
    return e;
}

QVector<LedgerEntry> select(Database& db, const QString& where, const QVariantList& params)
{
    QVector<LedgerEntry> out;
    // A file made before the ledger, opened for reading only, has none: nothing is recorded then.
    if (!db.hasTable(QStringLiteral("Imports")))
        return out;
    const QString columns = hasLaterColumns(db) ? kColumns + kLaterColumns : kColumns;
    Statement s = db.prepare(QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM Imports ") + where);
    s.bindAll(params);
    while (s.step())
        out.push_back(entryOf(s));
    return out;
}

std::optional<LedgerEntry> first(const QVector<LedgerEntry>& list)
{
    if (list.isEmpty())
        return std::nullopt;
    return list.front();
}

} // namespace

QString LedgerEntry::shownTime() const
{
    QDateTime t = QDateTime::fromString(importedAt, Qt::ISODate);
    if (!t.isValid())
        return importedAt;
    return t.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

namespace ImportLedger {

std::vector<std::int64_t> sizes(Database& db, TargetTable table)
{
    std::vector<std::int64_t> out;
    for (const LedgerEntry& e :
         select(db, QStringLiteral("WHERE target = ?1 AND content_size > 0"), {tableName(table)}))
        out.push_back(e.contentSize);
    return out;
}

std::optional<LedgerEntry> findSame(Database& db, TargetTable table, const FileFacts& facts)
{
    return first(select(db, QStringLiteral("WHERE target = ?1 AND content_size = ?2 AND digest = ?3 ORDER BY id DESC"),
                        {tableName(table), QVariant::fromValue(facts.contentSize), facts.digest}));
}

std::optional<LedgerEntry> findGrown(Database& db, TargetTable table, const FileFacts& facts)
{
    const QVector<LedgerEntry> shorter =
        select(db,
               QStringLiteral("WHERE target = ?1 AND content_size > 0 AND content_size < ?2 "
                              "ORDER BY content_size DESC, id DESC"),
               {tableName(table), QVariant::fromValue(facts.contentSize)});
    for (const LedgerEntry& e : shorter) {
        // The head first: the digests of the first min(size, 64 KiB) bytes must agree.
        const std::int64_t headLength = std::min(e.contentSize, ContentDigest::kHead);
        const auto head = facts.marked.find(headLength);
        if (head == facts.marked.end() || head->second != e.head)
            continue;
        const auto whole = facts.marked.find(e.contentSize);
        if (whole != facts.marked.end() && whole->second == e.digest)
            return e;
    }
    return std::nullopt;
}

std::optional<LedgerEntry> findByFile(Database& db, TargetTable table, const QString& path, std::int64_t fileSize,
                                      const QString& fileModified)
{
    // The ledger keeps the path as it was given, which for the command line may be relative or reach the
    // folder another way; a file of the same name, size and modification time (to the millisecond) is the
    // same file, though one under the very path given comes first.
    return first(
        select(db,
               QStringLiteral("WHERE target = ?1 AND file_size = ?3 AND file_mtime = ?4 AND (path = ?2 OR name = ?5) "
                              "ORDER BY path = ?2 DESC, id DESC"),
               {tableName(table), path, QVariant::fromValue(fileSize), fileModified, QFileInfo(path).fileName()}));
}

std::optional<LedgerEntry> find(Database& db, std::int64_t id)
{
    return first(select(db, QStringLiteral("WHERE id = ?1"), {QVariant::fromValue(id)}));
}

QVector<LedgerEntry> all(Database& db)
{
    return select(db, QStringLiteral("ORDER BY id"), {});
}

std::int64_t begin(Database& db, TargetTable table, const QString& path, const FileFacts& facts,
                   const ImportStats& read)
{
    return db.insertReturningId(
        QStringLiteral("INSERT INTO Imports (target, path, name, file_size, file_mtime, content_size, digest, "
                       "head_digest, imported_at, lines, log_send, log_recv, left_out_lines, left_out_bytes, "
                       "unended_bytes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)"),
        {tableName(table), path, QFileInfo(path).fileName(), QVariant::fromValue(facts.fileSize), facts.fileModified,
         QVariant::fromValue(facts.contentSize), facts.digest, facts.head,
         QDateTime::currentDateTimeUtc().toString(Qt::ISODate), QVariant::fromValue(read.lines),
         QVariant::fromValue(read.sentBytes), QVariant::fromValue(read.receivedBytes),
         QVariant::fromValue(read.leftOutLines), QVariant::fromValue(read.leftOutBytes),
         QVariant::fromValue(read.unendedBytes)});
}

void finish(Database& db, std::int64_t id, const ImportStats& written)
{
    db.Execute(QStringLiteral("UPDATE Imports SET lines = ?2, rows = ?3, rows_send = ?4, rows_recv = ?5 WHERE id = ?1"),
               {QVariant::fromValue(id), QVariant::fromValue(written.lines), QVariant::fromValue(written.rowsAdded),
                QVariant::fromValue(written.rowsSent), QVariant::fromValue(written.rowsReceived)});
}

std::int64_t remove(Database& db, const LedgerEntry& entry)
{
    // The table's name comes from the record, so it is checked against the two the program knows.
    const QString table = entry.table == QLatin1String("Tmp") ? QStringLiteral("Tmp") : QStringLiteral("Traf");
    db.Execute(QStringLiteral("DELETE FROM %1 WHERE import_id = ?1").arg(table), {QVariant::fromValue(entry.id)});
    const std::int64_t rows = db.changes();
    db.Execute(QStringLiteral("DELETE FROM Imports WHERE id = ?1"), {QVariant::fromValue(entry.id)});
    return rows;
}

UndoResult undo(Database& db, const QVector<std::int64_t>& ids)
{
    db.requireWritable();
    UndoResult result;
    Transaction tx(db);
    for (const std::int64_t id : ids) {
        const std::optional<LedgerEntry> e = find(db, id);
        if (!e) {
            result.undone.clear();
            result.unknownId = id;
            return result;
        }
        result.undone.push_back({*e, remove(db, *e)});
    }
    tx.commit();
    return result;
}

void forgetTable(Database& db, TargetTable table)
{
    db.Execute(QStringLiteral("DELETE FROM Imports WHERE target = ?1"), {tableName(table)});
}

void recount(Database& db, const QString& table)
{
    // One pass over the table for all records, rather than one per record.
    db.Execute(QStringLiteral("UPDATE Imports SET rows = 0, rows_send = 0, rows_recv = 0 WHERE target = ?1"), {table});
    // Summed here, as every other sum of bytes is, so a sum past 64 bits fails the same way on any engine.
    struct Sums
    {
        std::int64_t rows = 0;
        std::int64_t send = 0;
        std::int64_t recv = 0;
    };
    std::map<std::int64_t, Sums> byImport;
    Statement rows =
        db.prepare(QStringLiteral("SELECT import_id, send, recv FROM %1 WHERE import_id IS NOT NULL").arg(table));
    while (rows.step()) {
        Sums& s = byImport[rows.int64(0)];
        ++s.rows;
        if (!CheckedSum::addPair(s.send, s.recv, rows.int64(1), rows.int64(2)))
            throw DbError(DbCode::Error, QStringLiteral("integer overflow"));
    }
    Statement set = db.prepare(
        QStringLiteral("UPDATE Imports SET rows = ?2, rows_send = ?3, rows_recv = ?4 WHERE id = ?1 AND target = ?5"));
    for (const auto& [id, s] : byImport) {
        set.reset();
        set.bind(1, id).bind(2, s.rows).bind(3, s.send).bind(4, s.recv).bind(5, table);
        set.run();
    }
}

QString underEarlierName(const QString& path, const LedgerEntry& earlier)
{
    const auto place = [](const QString& p) {
        return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(p)).absoluteFilePath());
    };
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    if (earlier.path.isEmpty())
        return QString();
    // A path recorded as given on a command line is relative to a folder nobody knows now: only its
    // name can be told apart.
    if (QDir::isRelativePath(QDir::fromNativeSeparators(earlier.path))) {
        if (QString::compare(QFileInfo(path).fileName(), QFileInfo(earlier.path).fileName(), cs) == 0)
            return QString();
    } else if (QString::compare(place(path), place(earlier.path), cs) == 0) {
        return QString();
    }
    return QStringLiteral(" под именем ") + QDir::toNativeSeparators(earlier.path);
}

QString skippedNote(const QString& path, const LedgerEntry& earlier)
{
    return QStringLiteral("Файл ") + path + QStringLiteral(" уже импортирован ") + earlier.shownTime() +
           underEarlierName(path, earlier) + QStringLiteral(" (записей: ") + QString::number(earlier.rows) +
           QStringLiteral("), пропущен.");
}

} // namespace ImportLedger
