#include "data/Schema.h"

#include "data/Connection.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/Transaction.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace Schema {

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
    for (const QString& sql : indexStatements()) {
        exists.reset();
        exists.bind(1, nameRe.match(sql).captured(1));
        // Only a missing index needs the write lock; a present one costs a read.
        if (!exists.step())
            db.Execute(sql);
    }
}

void ensureLedger(Database& db)
{
    const auto missing = [&db]() {
        bool table = false;
        {
            Statement t =
                db.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'Imports'"));
            table = t.step();
        }
        bool columns = true;
        for (const char* name : {"Traf", "Tmp"}) {
            Statement c = db.prepare(QStringLiteral("SELECT 1 FROM pragma_table_info('%1') WHERE name = 'import_id'")
                                         .arg(QLatin1String(name)));
            columns = columns && c.step();
        }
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
    db.Execute(create);
    for (const char* name : {"Traf", "Tmp"}) {
        Statement c = db.prepare(
            QStringLiteral("SELECT 1 FROM pragma_table_info('%1') WHERE name = 'import_id'").arg(QLatin1String(name)));
        const bool has = c.step();
        c.reset();
        if (!has)
            db.Execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN import_id INTEGER").arg(QLatin1String(name)));
    }
    tx.commit();
}

void createDatabase(const QString& path)
{
    if (QFileInfo::exists(path))
        throw DbError(DbCode::CantOpen, QStringLiteral("Файл %1 уже существует").arg(path));
    const QString partial = path + QStringLiteral(".new");
    QFile::remove(partial);
    QFile::remove(partial + QStringLiteral("-wal"));
    QFile::remove(partial + QStringLiteral("-shm"));

    try {
        Connection made(partial, OpenMode::Create);
        made.execScript(kSchemaSql);
        // Closing the last connection folds the write-ahead log back into the file.
        made.close();
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
    // The file holds every user's browsing history: its owner alone reads it, whatever the umask.
    if (!QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner)) {
        QFile::remove(partial);
        throw DbError(DbCode::Perm, QStringLiteral("Не удалось закрыть доступ к файлу %1").arg(path));
    }
    // rename never replaces an existing file, so a file that appeared meanwhile is kept.
    if (!QFile::rename(partial, path)) {
        QFile::remove(partial);
        throw DbError(DbCode::CantOpen, QStringLiteral("Не удалось создать файл %1").arg(path));
    }
}

} // namespace Schema
