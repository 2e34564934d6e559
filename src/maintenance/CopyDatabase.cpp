#include "maintenance/CopyDatabase.h"

#include "data/BulkLoad.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/Schema.h"
#include "data/TableCopy.h"
#include "data/TableIds.h"
#include "data/Transaction.h"
#include "data/WorkFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>

namespace Maintenance {

namespace {

struct TableColumns
{
    const char* table;
    QStringList columns;
    bool traffic;
};

const QList<TableColumns>& tablesCopied()
{
    static const QList<TableColumns> tables{
        {"Users", {"id", "name", "display"}, false},
        {"Groups", {"id", "name"}, false},
        {"Ingroup", {"user_id", "group_id"}, false},
        {"Imports",
         {"id",           "target",         "path",           "name",          "file_size",
          "file_mtime",   "content_size",   "digest",         "head_digest",   "imported_at",
          "lines",        "rows",           "rows_send",      "rows_recv",     "log_send",
          "log_recv",     "left_out_lines", "left_out_bytes", "unended_bytes", "block_digests",
          "bad_lines",    "bad_bytes",      "bad_sample",     "digest_state",  "tail_digest",
          "layout",       "time_zone",      "continued_at",   "continuations", "denied_lines",
          "denied_bytes", "denials",        "denial_bytes",   "cache_bytes",   "rules"},
         false},
        {"Aliases", {"folded", "alias", "user_id"}, false},
        {"Denials", {"user_id", "url", "requests", "bytes", "dt", "import_id"}, false},
        {"CacheHits", {"user_id", "bytes", "dt", "import_id"}, false},
        {"Traf", {"user_id", "url", "send", "recv", "dt", "import_id"}, true},
        {"Tmp", {"user_id", "url", "send", "recv", "dt", "import_id"}, true},
    };
    return tables;
}

// The next id is carried over apart from the rows because they need not show it: with user 7
// deleted as the last one, the rows end at 6 while the next id may still be 8.
const QStringList kTablesWithIds{QStringLiteral("Users"), QStringLiteral("Groups"), QStringLiteral("Imports")};

// The columns of a copied table that both sides have: a source made by an earlier version may lack the later ones,
// which the target then fills with their defaults.
QStringList sharedColumns(Database& source, Database& target, const TableColumns& entry)
{
    QStringList out;
    for (const QString& column : entry.columns)
        if (source.hasColumn(QLatin1String(entry.table), column) &&
            target.hasColumn(QLatin1String(entry.table), column))
            out << column;
    return out;
}

// A row the target refused: one with an empty value where the program's tables want one (a file of an
// older version, or edited by hand) is named in the program's words, not the engine's.
void refuseEmptyValues(Database& source, const QString& table, const QStringList& columns)
{
    for (const QString& column : columns) {
        if (column == QLatin1String("import_id"))
            continue;
        Statement empty =
            source.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE %2 IS NULL LIMIT 1").arg(table, column));
        if (empty.step())
            throw CopyRefused(QStringLiteral("В таблице %1 источника пустое значение в столбце %2: такая строка не "
                                             "может быть скопирована.")
                                  .arg(table, column));
    }
}

CopiedTable measure(Database& db, const QString& table, bool sums)
{
    CopiedTable out;
    out.table = table;
    // A sum over no rows is NULL, which coalesce turns into 0, so an empty table measures alike on
    // both sides. The cast brings the sum back as a 64-bit integer, whatever type the engine adds
    // up in.
    const QString sql = sums ? QStringLiteral("SELECT count(*), CAST(coalesce(sum(send), 0) AS BIGINT), "
                                              "CAST(coalesce(sum(recv), 0) AS BIGINT) FROM %1")
                             : QStringLiteral("SELECT count(*) FROM %1");
    Statement s = db.prepare(sql.arg(table));
    if (s.step()) {
        out.rows = s.int64(0);
        if (sums) {
            out.send = s.int64(1);
            out.recv = s.int64(2);
        }
    }
    return out;
}

CopiedTable measureTable(Database& db, const QString& table)
{
    if (table == QLatin1String("Imports")) {
        // The ledger's sums are those its records keep of their rows.
        CopiedTable out;
        out.table = table;
        Statement s = db.prepare(QStringLiteral("SELECT count(*), CAST(coalesce(sum(rows_send), 0) AS BIGINT), "
                                                "CAST(coalesce(sum(rows_recv), 0) AS BIGINT) FROM Imports"));
        if (s.step()) {
            out.rows = s.int64(0);
            out.send = s.int64(1);
            out.recv = s.int64(2);
        }
        return out;
    }
    return measure(db, table, table == QLatin1String("Traf") || table == QLatin1String("Tmp"));
}

} // namespace

// Groups the logins by their folded key and refuses if a key has more than one. If "Ivan" and
// "IVAN" fold to one key, the message lists them as "Ivan, IVAN", in order of id; separate groups
// are parted by semicolons.
void refuseFoldedTwins(Database& source)
{
    QMap<QString, QStringList> byKey;
    Statement users = source.prepare(QStringLiteral("SELECT name FROM Users ORDER BY id"));
    while (users.step())
        byKey[Database::foldCase(users.text(0))] << users.text(0);
    QStringList twins;
    for (const QStringList& logins : std::as_const(byKey))
        if (logins.size() > 1)
            twins << logins.join(QStringLiteral(", "));
    if (!twins.isEmpty())
        throw CopyRefused(
            QStringLiteral("Логины, которые различаются только регистром букв, не могут быть скопированы: ") +
            twins.join(QStringLiteral("; ")) +
            QStringLiteral(". Переименуйте или удалите один из каждой пары и повторите копирование."));
}

namespace {

void requireEmpty(Database& target)
{
    for (const TableColumns& entry : tablesCopied()) {
        const QString table = QLatin1String(entry.table);
        // A table the target lacks counts as empty; the first one that holds a row ends the check
        // and is named.
        if (target.hasTable(table) && measure(target, table, false).rows > 0)
            throw CopyRefused(QStringLiteral("База данных %1 не пуста (в таблице %2 есть строки): копировать можно "
                                             "только в пустую базу данных.")
                                  .arg(target.location().shown(), table));
    }
}

CopyResult copyInto(Database& source, Database& target)
{
    requireEmpty(target);
    // The read begins before the logins are checked, so the names checked and the rows copied come
    // from the same state of the source.
    source.beginRead();
    refuseFoldedTwins(source);
    // The loading is prepared before the transaction begins; swapping these two lines would break
    // the order copyRowsInto expects of its caller.
    BulkLoad load(target);
    Transaction tx(target);
    CopyResult result = copyRowsInto(source, target, load);
    tx.commit();
    // Nothing was written to the source, so rolling back merely ends its read.
    source.rollbackQuietly();
    return result;
}

} // namespace

// For a caller whose target transaction is already open: the loading is then prepared inside it.
CopyResult copyRowsInto(Database& source, Database& target)
{
    BulkLoad load(target);
    return copyRowsInto(source, target, load);
}

CopyResult copyRowsInto(Database& source, Database& target, BulkLoad& load)
{
    CopyResult result;
    // The traffic tables' report index is made once from all their rows, not kept up row by row.
    load.dropIndexes({QStringLiteral("Traf"), QStringLiteral("Tmp")});
    for (const TableColumns& entry : tablesCopied()) {
        const QString table = QLatin1String(entry.table);
        if (!source.hasTable(table))
            continue;
        const QStringList columns = sharedColumns(source, target, entry);
        try {
            TableCopy::copyRows(source, target, table, columns, load.frozen(table));
        } catch (const DbError& e) {
            if (e.primaryCode() == DbCode::Constraint)
                refuseEmptyValues(source, table, columns);
            throw;
        }
    }
    load.makeIndexes();
    // A file made before the import ledger has no Imports: the target's ledger starts at its first id.
    for (const QString& table : kTablesWithIds)
        if (source.hasTable(table))
            TableIds::setNext(target, table, TableIds::next(source, table));
    for (const TableColumns& entry : tablesCopied()) {
        const QString table = QLatin1String(entry.table);
        if (!source.hasTable(table))
            continue;
        const CopiedTable there = measureTable(source, table);
        const CopiedTable here = measureTable(target, table);
        if (there.rows != here.rows || there.send != here.send || there.recv != here.recv)
            throw CopyRefused(QStringLiteral("Копия не сходится с источником в таблице %1: строк %2 и %3, байт %4/%5 и "
                                             "%6/%7. Ничего не записано.")
                                  .arg(table)
                                  .arg(there.rows)
                                  .arg(here.rows)
                                  .arg(there.send)
                                  .arg(there.recv)
                                  .arg(here.send)
                                  .arg(here.recv));
        result.tables << here;
    }
    for (const QString& table : kTablesWithIds)
        if (source.hasTable(table) && TableIds::next(target, table) != TableIds::next(source, table))
            throw CopyRefused(
                QStringLiteral("Копия не сходится с источником в таблице %1: следующий номер другой.").arg(table));
    return result;
}

QStringList CopyResult::lines() const
{
    QStringList out;
    for (const CopiedTable& t : tables) {
        // Traf with 3 rows, 100 bytes sent and 2000 received gives "Traf: строк 3, отправлено байт
        // 100, получено байт 2000"; Users ends after its row count.
        QString line = QStringLiteral("%1: строк %2").arg(t.table).arg(t.rows);
        if (t.table == QLatin1String("Traf") || t.table == QLatin1String("Tmp") || t.table == QLatin1String("Imports"))
            line += QStringLiteral(", отправлено байт %1, получено байт %2").arg(t.send).arg(t.recv);
        out << line;
    }
    return out;
}

namespace {

const QString kWorkSuffix = QStringLiteral(".part");

// Into a file that is not there yet: made as a work file beside it, which takes its name only once the copy is
// committed, so a copy killed or failed mid-way never leaves an empty database of the program under that name.
CopyResult copyIntoNewFile(Database& source, const QString& path)
{
    // Copies killed mid-way left their work files; one still at work holds its lock.
    for (const auto& leftover : WorkFile::leftovers(path, kWorkSuffix))
        leftover->remove();
    const WorkFile work(path, kWorkSuffix);
    try {
        Schema::createInEmptyFile(work.path());
        CopyResult result;
        {
            Database target;
            target.open(Location(work.path()));
            result = copyInto(source, target);
            // Closing folds the write-ahead log into the file before it takes its name.
            target.Close();
        }
        // Never over a file that appeared meanwhile: that one is kept.
        const WorkFile::Move moved = work.moveTo(path);
        if (moved == WorkFile::Move::Exists)
            throw CopyRefused(QStringLiteral("Файл %1 появился во время копирования; он оставлен как есть, копия не "
                                             "записана.")
                                  .arg(QDir::toNativeSeparators(path)));
        if (moved != WorkFile::Move::Moved)
            throw CopyRefused(QStringLiteral("Не удалось записать файл %1.").arg(QDir::toNativeSeparators(path)));
        return result;
    } catch (...) {
        work.remove();
        throw;
    }
}

} // namespace

CopyResult copyDatabase(const Location& from, const Location& to)
{
    if (from == to || (from.isFile() && to.isFile() &&
                       QFileInfo(from.text()).absoluteFilePath() == QFileInfo(to.text()).absoluteFilePath()))
        throw CopyRefused(QStringLiteral("Источник и цель копирования совпадают: %1.").arg(to.shown()));
    Database source;
    source.open(from, true);
    const int version = Schema::versionOf(source);
    if (version > Schema::version())
        throw CopyRefused(QStringLiteral("База данных %1 сделана более новой версией программы (версия схемы %2, эта "
                                         "программа знает версии до %3). Скопируйте ее той версией программы, которой "
                                         "она сделана, или более новой.")
                              .arg(from.shown())
                              .arg(version)
                              .arg(Schema::version()));
    // A new file is made and filled beside its name; a database without a file of its own (a server's) is
    // made where missing and filled in place.
    if (!to.heldInFile())
        Schema::createDatabaseIfMissing(to);
    else if (!QFileInfo::exists(to.text()) && !QFileInfo(to.text()).isSymLink())
        return copyIntoNewFile(source, to.text());
    // An existing database (an empty one made beforehand) is filled in place.
    Database target;
    target.open(to);
    if (target.readOnly())
        throw CopyRefused(QStringLiteral("База данных %1 открыта только для чтения.").arg(to.shown()));
    return copyInto(source, target);
}

} // namespace Maintenance
