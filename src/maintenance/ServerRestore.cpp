#include "maintenance/ServerRestore.h"

#include "common/Texts.h"
#include "data/Database.h"
#include "data/DatabaseFiles.h"
#include "data/DbError.h"
#include "data/FailureReason.h"
#include "data/Schema.h"
#include "data/SystemReason.h"
#include "data/TableLocks.h"
#include "data/Transaction.h"
#include "maintenance/Backup.h"
#include "maintenance/CopyDatabase.h"

#include <QDir>
#include <QFileInfo>

namespace Maintenance {

namespace {

// A dangling symbolic link counts as taken, although exists() is false for it. With
// a.db.before-restore present, the loop starts at 2 and gives a.db.before-restore.2.
QString keptName(const QString& backup)
{
    const QString base = backup + QStringLiteral(".before-restore");
    QString name = base;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QLatin1Char('.') + QString::number(n);
    return name;
}

// Reasons are stored without a final full stop because failureMessage() adds its own.
QString withoutStop(QString text)
{
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

RestoreResult restoreServerDatabase(const Location& database, const QString& backup)
{
    RestoreResult result;
    const QString shownBackup = QDir::toNativeSeparators(backup);
    QString kept;
    try {
        // The file restore's checks and words: a copy with its log beside it is only part of the database, and
        // a damaged one is named as the backup, not taken for the server's database.
        result.reason = backupFileRefusal(backup);
        if (!result.reason.isEmpty())
            return result;
        // The backup is only read: opened as a file that never changes (no log lies beside it, as checked), so
        // nothing is made beside it, and the one open serves every check and the copy.
        Database source;
        source.openUnchanging(backup);
        const QString why = DatabaseFiles::whyIncomplete(source);
        if (!why.isEmpty()) {
            result.reason =
                QStringLiteral("копия %1 не является целой базой данных программы: %2").arg(shownBackup, why);
            return result;
        }
        const int version = Schema::versionOf(source);
        if (version > Schema::version()) {
            result.message = newerBackupMessage(backup, version);
            result.reason = withoutStop(result.message);
            return result;
        }
        // Only rows are copied, so a trigger or view of the backup would never run here; but a backup holding
        // what the program did not make is no backup of it, and the file's restore refuses it the same way.
        const QStringList foreign = DatabaseFiles::foreignObjects(source);
        if (!foreign.isEmpty()) {
            result.message = foreignObjectsMessage(backup, foreign);
            result.reason = withoutStop(result.message);
            return result;
        }
        refuseFoldedTwins(source);
        result.steps << QStringLiteral("Резервная копия проверена: %1").arg(shownBackup);

        // A database just made on the server (an empty schema) gets the program's tables, as a file's restore
        // makes its file; a schema holding other tables is refused here.
        const bool made = Schema::createDatabaseIfMissing(database.text());
        Database db;
        db.open(database);
        db.requireWritable();
        // The write lock first: no writer of the program commits between the saved contents and the replacement.
        Transaction tx(db);
        if (made) {
            result.steps << QStringLiteral("Прежней базы данных %1 не было.").arg(database.shown());
        } else {
            kept = keptName(backup);
            const BackupResult saved = backupDatabase(database, kept);
            if (!saved.written) {
                result.reason = QStringLiteral("текущее содержимое не сохранено: ") + saved.reason;
                kept.clear();
                return result;
            }
            result.steps
                << QStringLiteral("Текущее содержимое базы данных сохранено: %1").arg(QDir::toNativeSeparators(kept));
        }
        TableLocks::emptyProgramTables(db);
        source.beginRead();
        const CopyResult copied = copyRowsInto(source, db);
        tx.commit();
        result.steps << QStringLiteral("База данных %1 восстановлена из копии %2:").arg(database.shown(), shownBackup);
        for (const QString& line : copied.lines())
            result.steps << QStringLiteral("  ") + line;
        result.restored = true;
    } catch (const CopyRefused& e) {
        result.reason = withoutStop(e.message());
    } catch (const DbError& e) {
        result.reason = withoutStop(Texts::databaseError(e));
    } catch (const std::exception& e) {
        result.reason = withoutStop(exceptionReason(e));
    }
    if (!result.restored && !kept.isEmpty())
        result.reason +=
            QStringLiteral("; содержимое базы данных не изменено, его копия: %1").arg(QDir::toNativeSeparators(kept));
    return result;
}

} // namespace Maintenance
