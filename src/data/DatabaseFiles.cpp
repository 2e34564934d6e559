#include "data/DatabaseFiles.h"

#include "data/Connection.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/Engine.h"
#include "data/FailureReason.h"
#include "data/SchemaHistory.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace DatabaseFiles {
namespace {

// The tables every version of the program's file has; the import ledger came later and is added at the
// first open for writing.
const char* const kTables[] = {"Users", "Groups", "Ingroup", "Tm", "Traf", "Tmp", "StoredQueries"};

bool nonEmpty(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.size() > 0;
}

} // namespace

QString walOf(const QString& path)
{
    return path + QStringLiteral("-wal");
}

QString shmOf(const QString& path)
{
    return path + QStringLiteral("-shm");
}

QString journalOf(const QString& path)
{
    return path + QStringLiteral("-journal");
}

QStringList sideFilesOf(const QString& path)
{
    return {walOf(path), shmOf(path), journalOf(path)};
}

namespace {

// The program's tables first, then the engine's full check: the first of its findings is enough to say why.
template <class Db> QString whyIncompleteOf(Db& db)
{
    try {
        QStringList missing;
        Statement table = db.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
        for (const char* name : kTables) {
            table.reset();
            table.bind(1, QString::fromLatin1(name));
            if (!table.step())
                missing << QString::fromLatin1(name);
        }
        if (!missing.isEmpty())
            return QStringLiteral("в файле нет таблиц программы (%1)").arg(missing.join(QStringLiteral(", ")));
        Statement check = db.prepare(QStringLiteral("PRAGMA integrity_check"));
        const QString first = check.step() ? check.text(0) : QString();
        // Run to its end: the engine tells a damaged file there, which says why better than its findings.
        while (check.step()) {
        }
        // "ok" alone means none.
        if (first != QLatin1String("ok"))
            return QStringLiteral("файл не прошел проверку целостности (%1)").arg(first);
    } catch (const DbError& e) {
        if (e.primaryCode() != DbCode::Corrupt && e.primaryCode() != DbCode::NotADb)
            throw;
        return failureReason(e);
    }
    return QString();
}

} // namespace

QString whyIncomplete(const QString& path)
{
    Connection db(path, OpenMode::Unchanging);
    return whyIncompleteOf(db);
}

QString whyIncomplete(Database& db)
{
    return whyIncompleteOf(db);
}

QStringList foreignObjects(Database& db)
{
    QStringList out;
    // Only a restore that puts the whole file in place brings whatever else the file holds along.
    if (!db.engine().restoresWholeFile())
        return out;
    static const QHash<QString, QString> kinds{{QStringLiteral("table"), QStringLiteral("таблица")},
                                               {QStringLiteral("index"), QStringLiteral("индекс")},
                                               {QStringLiteral("view"), QStringLiteral("представление")},
                                               {QStringLiteral("trigger"), QStringLiteral("триггер")}};
    Statement objects = db.prepare(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY rowid"));
    bool storedQueries = false;
    while (objects.step()) {
        const SchemaHistory::StoredObject object{objects.text(0), objects.text(1),
                                                 objects.isNull(2) ? QString() : objects.text(2)};
        if (SchemaHistory::isProgramObject(object)) {
            storedQueries =
                storedQueries || (object.type == QLatin1String("table") &&
                                  object.name.compare(QLatin1String("StoredQueries"), Qt::CaseInsensitive) == 0);
            continue;
        }
        out << kinds.value(object.type, object.type) + QLatin1Char(' ') + object.name;
    }
    // A stored query runs by name, as the program's own statement: one the program did not store is foreign too.
    if (storedQueries) {
        Statement queries = db.prepare(QStringLiteral("SELECT name, sql FROM StoredQueries ORDER BY rowid"));
        while (queries.step())
            if (!SchemaHistory::isProgramQuery(queries.text(0), queries.text(1)))
                out << QStringLiteral("сохраненный запрос ") + queries.text(0);
    }
    return out;
}

Settling settleAlone(const QString& path, int busyTimeoutMs)
{
    Settling result;
    // The engine takes an empty file for a new database and removes a log beside it: kept as it is.
    if (QFileInfo(path).size() == 0) {
        result.state = Settled::AsItIs;
        result.reason = QStringLiteral("файл пуст");
        return result;
    }
    Connection db(path, OpenMode::Existing, busyTimeoutMs);
    // The engine would remove the log at the close, even one it could not read (a damaged database's):
    // that is done here, and only once it is folded in.
    db.engine().keepLogAtClose();
    const bool writable = !db.readOnly();
    bool wal = false;
    try {
        // The exclusive lock, taken by the first transaction and kept until the close: no other program
        // can come in meanwhile. A program that has the file open keeps a lock of its own on it, even idle.
        db.execScript("PRAGMA locking_mode = EXCLUSIVE");
        if (writable)
            db.execScript("BEGIN EXCLUSIVE; COMMIT");
        else
            db.value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
        wal = db.value(QStringLiteral("PRAGMA journal_mode")) == QLatin1String("wal");
        if (wal && writable)
            db.value(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    } catch (const DbError& e) {
        if (e.isBusy()) {
            result.state = Settled::InUse;
            return result;
        }
        if (e.primaryCode() != DbCode::Corrupt && e.primaryCode() != DbCode::NotADb)
            throw;
        result.state = Settled::AsItIs;
        result.reason = failureReason(e);
        return result;
    }
    if (!writable && nonEmpty(walOf(path))) {
        result.state = Settled::AsItIs;
        result.reason = QStringLiteral("файл защищен от записи, и его журнал записи не перенесен в него");
        return result;
    }
    // With the exclusive lock the engine keeps the log's index in its own memory, and no other program
    // is inside: the index left by a program that was killed goes now. Where an open file cannot be
    // removed (Windows), it goes after the close.
    QFile::remove(shmOf(path));
    QFile::remove(journalOf(path));
    db.close();
    QFile::remove(shmOf(path));
    QFile::remove(journalOf(path));
    // The folded log is empty: it holds nothing.
    if (QFileInfo::exists(walOf(path))) {
        if (nonEmpty(walOf(path))) {
            result.state = Settled::AsItIs;
            result.reason = QStringLiteral("журнал записи не удалось перенести в файл");
            return result;
        }
        QFile::remove(walOf(path));
    }
    return result;
}

} // namespace DatabaseFiles
