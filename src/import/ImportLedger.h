#pragma once

#include "common/TargetTable.h"
#include "import/ImportTypes.h"

#include <QList>
#include <QString>
#include <QVector>

#include <cstdint>
#include <optional>
#include <vector>

class Database;

// One row of the import ledger: a file imported into a traffic table, and what it added.
struct LedgerEntry
{
    std::int64_t id = 0;
    QString table;
    QString path;
    QString name;
    std::int64_t fileSize = 0;
    QString fileModified;
    std::int64_t contentSize = 0;
    QString digest;
    QString head;
    QString importedAt;
    std::int64_t lines = 0;
    std::int64_t rows = 0;
    std::int64_t rowsSent = 0;
    std::int64_t rowsReceived = 0;
    std::int64_t logSent = 0;
    std::int64_t logReceived = 0;
    std::int64_t leftOutLines = 0;
    std::int64_t leftOutBytes = 0;
    std::int64_t unendedBytes = 0;
    // Lines that did not parse, skipped, and their bytes.
    std::int64_t badLines = 0;
    std::int64_t badBytes = 0;
    // The last time the grown file was read on into this record (UTC, empty if never), and how often.
    QString continuedAt;
    std::int64_t continuations = 0;
    // The proxy's own refusals: lines that were no traffic and their bytes; what the refusals' rows (those and
    // the refused replies) and the cache's rows carrying the id hold.
    std::int64_t deniedLines = 0;
    std::int64_t deniedBytes = 0;
    std::int64_t denials = 0;
    std::int64_t denialBytes = 0;
    std::int64_t cacheBytes = 0;
    // The rules the lines were read by: 1 for imports before refusals and the cache were told apart (a
    // refusal counted as traffic), ImportLedger::kRules since.
    std::int64_t rules = 1;

    // When it was imported, in local time: "ДД.ММ.ГГГГ ЧЧ:ММ".
    QString shownTime() const;
    // The same of the last continuation.
    QString shownContinuedTime() const;
};

// One of the first bad lines the ledger keeps of an import: its number in the file and its first bytes, control
// bytes and bytes that are no UTF-8 written \xNN.
struct BadLineEntry
{
    std::int64_t line = 0;
    QString text;
};

// A record a grown file may be read on into, and what it keeps for it.
struct Continuable
{
    LedgerEntry entry;
    ContinuedFrom from;
    QString tail;
    QString timeZone;
    QString badSample;
};

// The Imports table: a record of every imported file, by which the same file is known again, a grown
// one is told from a new one, and an import is taken back.
namespace ImportLedger {

// The rules new imports follow.
constexpr int kRules = 2;

// The content sizes of the table's records, for the digests the reading takes on its way.
std::vector<std::int64_t> sizes(Database& db, TargetTable table);
// The newest record of the same content (size and digest) in the table.
std::optional<LedgerEntry> findSame(Database& db, TargetTable table, const FileFacts& facts);
// The record the file has grown from: a shorter content that the file's starts with (the largest, the
// newest of equals). Told by the digests the read took at the recorded sizes, or, for a record the read
// did not know of, by the digests of its whole blocks and its bytes past them, read again from both files.
std::optional<LedgerEntry> findGrown(Database& db, TargetTable table, const QString& path, const FileFacts& facts);
// The newest record whose content starts with the whole of the file's: the file is in the table already.
// The digests of the file's whole blocks must match the record's, and its bytes past them the same bytes
// of the recorded file, read again where it still lies unchanged; where that file is gone, the whole
// blocks decide.
std::optional<LedgerEntry> findStartOf(Database& db, TargetTable table, const QString& path, const FileFacts& facts);
// The newest record of the table for this path, file size and modification time.
std::optional<LedgerEntry> findByFile(Database& db, TargetTable table, const QString& path, std::int64_t fileSize,
                                      const QString& fileModified);
std::optional<LedgerEntry> find(Database& db, std::int64_t id);
// The first bad lines kept of an import, in file order; none for an unknown id.
QVector<BadLineEntry> badLines(Database& db, std::int64_t id);
// Every record, oldest first.
QVector<LedgerEntry> all(Database& db);

// The record of a file about to be written (its sums follow in finish); returns its id. Inside the
// file's transaction.
std::int64_t begin(Database& db, TargetTable table, const QString& path, const FileFacts& facts,
                   const ImportStats& read);
void finish(Database& db, std::int64_t id, const ImportStats& written);
// The newest record of the table for this path, with what reading on needs; none in a ledger without it.
std::optional<Continuable> findContinuable(Database& db, TargetTable table, const QString& path);
// The record grows by what a continuation read and wrote; false (nothing changed) where its end is no longer
// the one it was read on from. Inside the file's transaction.
bool extend(Database& db, const Continuable& from, const FileFacts& facts, const ImportStats& added);
// Deletes the rows an import added and its record; returns the rows deleted. Inside a transaction.
std::int64_t remove(Database& db, const LedgerEntry& entry);
struct Undone
{
    LedgerEntry entry;
    std::int64_t rows = 0;
};
struct UndoResult
{
    // Each import undone, with the rows deleted, in the order asked.
    QVector<Undone> undone;
    // An id the ledger does not hold: then nothing was removed.
    std::int64_t unknownId = 0;
};
// Undoes the imports in one transaction, each looked up inside it: their rows and records go, or nothing
// at all where one of them is not in the ledger. Refuses a file open for reading only.
UndoResult undo(Database& db, const QVector<std::int64_t>& ids);
// Drops the records of a table that has just been emptied.
void forgetTable(Database& db, TargetTable table);
// Sets the records' row sums of the table to the rows that carry their ids, after rows went.
void recount(Database& db, const QString& table);
// Sets the records' sums of refusals and cache bytes of the table to the rows that carry their ids.
void recountOutcomes(Database& db, const QString& table);

QString skippedNote(const QString& path, const LedgerEntry& earlier);
// "Файл PATH совпадает с началом файла NAME, импортированного WHEN, пропущен."
QString startNote(const QString& path, const LedgerEntry& earlier);
// " под именем " and the earlier import's path where that was another name or folder than `path`, else empty:
// a copy or a moved file is the same content, and the administrator is told where it came in from.
QString underEarlierName(const QString& path, const LedgerEntry& earlier);

} // namespace ImportLedger
