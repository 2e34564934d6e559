#include "maintenance/Backup.h"

#include "data/DbError.h"
#include "data/FailureReason.h"
#include "data/Housekeeping.h"
#include "data/Schema.h"
#include "data/SystemReason.h"
#include "data/WorkFile.h"
#include "maintenance/CopyDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <memory>

namespace Maintenance {
namespace {

const QString kPartSuffix = QStringLiteral(".part");

struct Refusal
{
    QString reason;
};

// What the engine may leave beside a copy it did not finish; the copy itself is its temporary file's.
void removeCompanions(const QString& path)
{
    const QStringList files = Housekeeping::filesOf(path);
    for (qsizetype i = 1; i < files.size(); ++i)
        QFile::remove(files[i]);
}

void copyInto(const Location& source, const QString& partial, const BackupOptions& options)
{
    if (!source.heldInFile()) {
        // A database with no file of its own (a server's) goes into a file of the program, read from one
        // committed state of it; a file is copied page by page while others go on using it.
        Schema::createInEmptyFile(partial);
        try {
            copyDatabase(source, Location(partial));
        } catch (const CopyRefused& e) {
            QString reason = e.message();
            if (reason.endsWith(QLatin1Char('.')))
                reason.chop(1);
            throw Refusal{reason};
        }
    } else {
        Housekeeping::onlineBackup(source, partial, {options.busyTimeoutMs, options.pagesPerStep, options.stepDone});
    }
    const QString problems = Housekeeping::integrityProblems(partial, options.busyTimeoutMs);
    if (!problems.isEmpty())
        throw Refusal{QStringLiteral("копия не прошла проверку целостности (%1)").arg(problems)};
    // A file that holds no table of ours is not a database of this program.
    if (!Housekeeping::isProgramDatabase(partial, options.busyTimeoutMs))
        throw Refusal{QStringLiteral("%1 не является базой данных программы").arg(source.shown())};
}

} // namespace

QString BackupResult::failureMessage() const
{
    return QStringLiteral("Резервная копия не создана: ") + reason + QLatin1Char('.');
}

BackupResult backupDatabase(const Location& source, const QString& target, const BackupOptions& options)
{
    BackupResult result;
    const QString shownTarget = QDir::toNativeSeparators(target);
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        result.reason = QStringLiteral("файл %1 уже существует").arg(shownTarget);
        return result;
    }
    if (source.isFile() && !QFileInfo(source.text()).isFile()) {
        result.reason = QStringLiteral("файл базы данных не найден: %1").arg(source.shown());
        return result;
    }
    // Backups killed mid-copy left their work files, each the database's full size: gone before this one
    // adds its own. A file of a backup still running holds its lock and stays.
    const QFileInfo targetInfo(target);
    const QString targetName = targetInfo.fileName();
    const auto isLeftoverTarget = [&](const QString& name) {
        return name == targetName || (options.sameKind && options.sameKind(name));
    };
    for (const auto& leftover : WorkFile::leftoversIn(targetInfo.path(), isLeftoverTarget, kPartSuffix)) {
        if (leftover->remove())
            result.notes << QStringLiteral("Удален остаток прерванного копирования: %1.")
                                .arg(QDir::toNativeSeparators(leftover->path()));
    }
    // The work file is made readable by its owner only, and the copy keeps that: a backup holds every
    // user's browsing history. Its lock tells other runs it is no debris.
    std::unique_ptr<WorkFile> work;
    try {
        work = std::make_unique<WorkFile>(target, kPartSuffix);
    } catch (const DbError& e) {
        result.reason = e.message();
        return result;
    }
    const QString partial = work->path();
    try {
        copyInto(source, partial, options);
        // Never over a target that appeared meanwhile: that file is kept.
        const WorkFile::Move moved = work->moveTo(target);
        if (moved == WorkFile::Move::Exists)
            throw Refusal{QStringLiteral("файл %1 уже существует").arg(shownTarget)};
        if (moved != WorkFile::Move::Moved)
            throw Refusal{QStringLiteral("не удалось записать файл %1").arg(shownTarget)};
        result.written = true;
    } catch (const Refusal& e) {
        result.reason = e.reason;
    } catch (const DbError& e) {
        result.reason = failureReason(e);
    } catch (const std::exception& e) {
        result.reason = exceptionReason(e);
    }
    if (result.written)
        removeCompanions(partial);
    else
        work->remove();
    return result;
}

} // namespace Maintenance
