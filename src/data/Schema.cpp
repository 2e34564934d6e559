#include "data/Schema.h"

#include "data/Connection.h"
#include "data/Database.h"
#include "data/DbError.h"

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
