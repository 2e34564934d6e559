#include "data/Housekeeping.h"

#include "data/DbError.h"
#include "data/Engine.h"

namespace Housekeeping {
namespace {

QString problemsOf(Connection& db)
{
    const QString check = db.value(QStringLiteral("PRAGMA integrity_check"));
    return check == QLatin1String("ok") ? QString() : check;
}

} // namespace

QStringList filesOf(const QString& path)
{
    return {path, path + QStringLiteral("-journal"), path + QStringLiteral("-wal"), path + QStringLiteral("-shm")};
}

QString integrityProblems(const QString& path, int busyTimeoutMs)
{
    Connection db(path, OpenMode::Existing, busyTimeoutMs);
    return problemsOf(db);
}

bool isProgramDatabase(const QString& path, int busyTimeoutMs)
{
    Connection db(path, OpenMode::Existing, busyTimeoutMs);
    try {
        db.engine().requireProgramDatabase();
    } catch (const DbError& e) {
        if (e.code() == DbCode::Foreign)
            return false;
        throw;
    }
    return true;
}

void onlineBackup(const Location& source, const QString& target, const BackupSteps& steps)
{
    makeEngine(source)->copyOnline(source, target, steps);
}

void compact(const Location& location, const QString& workFile, const CompactSteps& steps)
{
    makeEngine(location)->compact(location, workFile, steps);
}

} // namespace Housekeeping
