/*
 * Replaces a database file with a checked copy of a backup and keeps the old file under another
 * name. restoreDatabase copies the backup into a work file beside the database, checks that copy,
 * gives it the old file's rights, sets the old file aside and only then renames the work file into
 * place. The helpers stop the run by throwing Refusal, which restoreDatabase turns into the texts
 * of its RestoreResult, as it does database errors and standard exceptions. Until the copy has
 * passed its checks the old database is not changed, so the order of these steps matters.
 */
#include "maintenance/Restore.h"

#include "data/Database.h"
#include "data/DatabaseFiles.h"
#include "data/DbError.h"
#include "data/FailureReason.h"
#include "data/FileAccess.h"
#include "data/Location.h"
#include "data/Schema.h"
#include "data/SystemReason.h"
#include "data/WorkFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#endif

namespace Maintenance {
namespace {

// Creating a work file and looking for leftovers must use the same suffix, or a later restore
// would not find what an interrupted one left.
const QString kWorkSuffix = QStringLiteral(".restore");

// Not derived from std::exception, so whoever calls a helper that throws it needs a catch of its
// own for it.
struct Refusal
{
    // Normally a fragment with a small first letter and no full stop, because failureMessage()
    // puts it after a colon and adds the stop.
    QString reason;
    // The reason is a whole message of its own.
    bool whole = false;
};

QString shown(const QString& path)
{
    return Location(path).shown();
}

// Gives std::filesystem the same name that Qt's file calls use: wide characters on Windows,
// elsewhere the bytes of QFile::encodeName, so names outside ASCII mean the same file to both.
std::filesystem::path fsPath(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    const QByteArray bytes = QFile::encodeName(path);
    return std::filesystem::path(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
#endif
}

// The bytes reach the disk before the name does, so a power cut cannot leave the name on an empty file.
bool syncToDisk(QFile& file)
{
    // Qt's own buffer has to reach the system first; the call below can only sync bytes the system
    // already has.
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Makes a fragment for Refusal out of a full sentence: the last character goes and the first
// letter becomes small, so "Abc." turns into "abc". This relies on the message being non-empty and
// ending in a single full stop.
QString unreachable(const QString& path)
{
    QString text = FileAccess::deniedMessage(path);
    text.chop(1);
    text[0] = text[0].toLower();
    return text;
}

// Judges the backup from outside, by its state, its kind and the files beside it; returning
// normally means no objection. What the file contains is checked later, on the copy.
void requireWholeBackup(const QString& backup)
{
    switch (FileAccess::stateOf(backup)) {
    case FileAccess::State::Denied:
        throw Refusal{unreachable(backup)};
    case FileAccess::State::Missing:
        throw Refusal{QStringLiteral("файл резервной копии %1 не найден").arg(shown(backup))};
    case FileAccess::State::Present:
        break;
    }
    if (!QFileInfo(backup).isFile())
        throw Refusal{QStringLiteral("%1 не является файлом").arg(shown(backup))};
    // A copy taken of a file in use, with its log beside it, holds only part of the database.
    for (const QString& side : {DatabaseFiles::walOf(backup), DatabaseFiles::journalOf(backup)}) {
        // size() is 0 for a missing file, so an absent log and an empty one both pass, and only a
        // log with content refuses the backup.
        if (QFileInfo(side).size() > 0)
            throw Refusal{
                QStringLiteral("рядом с копией %1 лежит незавершенный журнал записи %2: копия не полная (сделайте "
                               "ее командой kelvora backup)")
                    .arg(shown(backup), shown(side))};
    }
}

// Expects partial to be open for writing and leaves it open; the caller closes it. On a failure
// the half-written file stays for the caller's guard to remove.
void copyInto(const QString& backup, QFile& partial)
{
    QFile from(backup);
    if (!from.open(QIODevice::ReadOnly)) {
        if (from.error() == QFileDevice::OpenError && !QFileInfo(backup).isReadable())
            throw Refusal{unreachable(backup)};
        throw Refusal{QStringLiteral("не удалось прочитать файл %1 (%2)").arg(shown(backup), failureReason(from))};
    }
    QByteArray block;
    // Reads blocks of 1 MiB: a backup of 2.5 MiB takes two full blocks and a half one, then an
    // empty read ends the loop. A read error gives an empty block too, which is why from.error()
    // is asked after the loop.
    while (!(block = from.read(1 << 20)).isEmpty()) {
        if (partial.write(block) != block.size())
            throw Refusal{QStringLiteral("не удалось записать файл %1 (%2)")
                              .arg(shown(partial.fileName()), failureReason(partial))};
    }
    if (from.error() != QFileDevice::NoError)
        throw Refusal{QStringLiteral("не удалось прочитать файл %1 (%2)").arg(shown(backup), failureReason(from))};
    // Writes are buffered, so a full disk may show up only here; without this check a short copy
    // could pass for a written one.
    if (!syncToDisk(partial))
        throw Refusal{
            QStringLiteral("не удалось записать файл %1 (%2)").arg(shown(partial.fileName()), failureReason(partial))};
}

// The first name free for the old file, with room for its log files beside it.
QString keptName(const QString& database)
{
    // For a.db the names tried are a.db.before-restore, a.db.before-restore.2,
    // a.db.before-restore.3 and so on, until one is free.
    for (int n = 1;; ++n) {
        QString name = database + QStringLiteral(".before-restore");
        if (n > 1)
            name += QLatin1Char('.') + QString::number(n);
        // A link to nothing also occupies the name. The side files count because the old
        // database's logs may be moved beside it, where QFile::rename does not overwrite, and a
        // stray log there could be taken for the kept file's own.
        bool free = !QFileInfo::exists(name) && !QFileInfo(name).isSymLink();
        for (const QString& side : DatabaseFiles::sideFilesOf(name))
            free = free && !QFileInfo::exists(side);
        if (free)
            return name;
    }
}

// The new file gets what the old one had, so that whoever could use the database still can.
void takeOverAttributes(const QString& old, const QString& made)
{
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(old).constData(), &st) != 0)
        throw Refusal{QStringLiteral("не удалось узнать права файла %1").arg(shown(old))};
    // Only root may give a file away; anyone may give it a group of their own.
    const uid_t owner = ::geteuid() == 0 ? st.st_uid : static_cast<uid_t>(-1);
    // An owner of -1 leaves the owner as it is, so without root the new file belongs to whoever
    // runs the restore. If the old group cannot be given, the restore is refused rather than
    // finished with another group.
    if (::chown(QFile::encodeName(made).constData(), owner, st.st_gid) != 0)
        throw Refusal{QStringLiteral("не удалось передать восстановленному файлу владельца и группу файла %1 (%2)")
                          .arg(shown(old), QFileInfo(old).group())};
    // Comes after chown, which may clear the set-user and set-group bits. The mask drops the file
    // type and keeps the rights: a mode of 0100640 becomes 0640.
    if (::chmod(QFile::encodeName(made).constData(), st.st_mode & 07777) != 0)
        throw Refusal{QStringLiteral("не удалось передать восстановленному файлу права файла %1").arg(shown(old))};
#else
    if (!QFile::setPermissions(made, QFile::permissions(old)))
        throw Refusal{QStringLiteral("не удалось передать восстановленному файлу права файла %1").arg(shown(old))};
#endif
}

// Builds the text for the closing step, with the rights as an octal number: read and write for the
// owner and read for the group give 0400 + 0200 + 040, shown as 0640.
QString attributesOf(const QString& path)
{
    const QFileInfo info(path);
    const QFile::Permissions p = info.permissions();
    int mode = 0;
    const std::pair<QFile::Permission, int> bits[] = {
        {QFile::ReadOwner, 0400}, {QFile::WriteOwner, 0200}, {QFile::ExeOwner, 0100},
        {QFile::ReadGroup, 040},  {QFile::WriteGroup, 020},  {QFile::ExeGroup, 010},
        {QFile::ReadOther, 04},   {QFile::WriteOther, 02},   {QFile::ExeOther, 01},
    };
    for (const auto& [bit, value] : bits)
        if (p & bit)
            mode |= value;
    QString text = QStringLiteral("права %1").arg(mode, 4, 8, QLatin1Char('0'));
    // The owner is empty where Qt has none to report, as on Windows; then only the rights are
    // shown.
    if (!info.owner().isEmpty())
        text = QStringLiteral("владелец %1, группа %2, ").arg(info.owner(), info.group()) + text;
    return text;
}

// Moves the files the engine left beside the old database next to its kept copy, where they belong.
QStringList moveSideFiles(const QString& database, const QString& kept)
{
    // Old and new names are paired by index, so sideFilesOf must list the same kinds of file in
    // the same order for both. The new names are returned, for the report and for undoing the
    // move.
    QStringList moved;
    const QStringList from = DatabaseFiles::sideFilesOf(database);
    const QStringList to = DatabaseFiles::sideFilesOf(kept);
    for (int i = 0; i < from.size(); ++i) {
        if (!QFileInfo::exists(from[i]))
            continue;
        if (!QFile::rename(from[i], to[i]))
            throw Refusal{QStringLiteral("не удалось перенести файл %1 в %2").arg(shown(from[i]), shown(to[i]))};
        moved << to[i];
    }
    return moved;
}

} // namespace

// Lets a caller ask for the outside checks alone, without restoring; an empty text means they
// found nothing. The contents of the backup are not looked at.
QString backupFileRefusal(const QString& backup)
{
    try {
        requireWholeBackup(backup);
    } catch (const Refusal& e) {
        return e.reason;
    }
    return QString();
}

// A complete message with its own ending, so it is thrown with Refusal::whole set and shown
// without the usual opening words.
QString foreignObjectsMessage(const QString& backup, const QStringList& names)
{
    return QStringLiteral("Резервная копия ") + shown(backup) +
           QStringLiteral(" содержит объекты, которых нет в схеме программы: ") + names.join(QStringLiteral(", ")) +
           QStringLiteral(". Удалите их из копии резервной копии (sqlite3) и повторите.");
}

QString newerBackupMessage(const QString& backup, int version)
{
    return QStringLiteral("Резервная копия %1 сделана более новой версией программы (версия схемы %2, эта программа "
                          "знает версии до %3). Восстановите ее той версией программы, которой она сделана, или "
                          "более новой.")
        .arg(shown(backup))
        .arg(version)
        .arg(Schema::version());
}

// A whole message goes out as it is; a plain reason is framed, so "копия и база данных - один и
// тот же файл" becomes "База данных не восстановлена: копия и база данных - один и тот же файл."
QString RestoreResult::failureMessage() const
{
    if (!message.isEmpty())
        return message;
    return QStringLiteral("База данных не восстановлена: ") + reason + QLatin1Char('.');
}

// Takes a location held in a file, since its text is used as a path. Refusals, database errors and
// standard exceptions come back in the result instead of being thrown; restored is set only at the
// very end.
RestoreResult restoreDatabase(const Location& location, const QString& backup, const RestoreOptions& options)
{
    const QString& database = location.text();
    RestoreResult result;
    try {
        requireWholeBackup(backup);
        const FileAccess::State old = FileAccess::stateOf(database);
        if (old == FileAccess::State::Denied)
            throw Refusal{unreachable(database)};
        // Without an old file there are no rights to take over and nothing to keep, but log files
        // lying beside the name are still moved away.
        const bool hadOld = old == FileAccess::State::Present;
        if (hadOld && !QFileInfo(database).isReadable())
            throw Refusal{unreachable(database)};
        // Absolute paths are compared, so a relative and a full spelling of one path count as the
        // same file.
        if (QFileInfo(database).absoluteFilePath() == QFileInfo(backup).absoluteFilePath())
            throw Refusal{QStringLiteral("копия и база данных - один и тот же файл")};

        // A restore killed mid-copy left its work file, the backup's full size; one still at work holds its lock.
        for (const auto& leftover : WorkFile::leftovers(database, kWorkSuffix)) {
            if (leftover->remove())
                result.steps
                    << QStringLiteral("Удален остаток прерванного восстановления: %1.").arg(shown(leftover->path()));
        }
        // Made readable by its owner only; it gets the old file's rights once it is known to be whole.
        const std::unique_ptr<const WorkFile> made = [&database] {
            try {
                return std::make_unique<const WorkFile>(database, kWorkSuffix);
            } catch (const DbError& e) {
                throw Refusal{e.message()};
            }
        }();
        const WorkFile& work = *made;
        QFile partial(work.path());
        // ExistingOnly opens the file WorkFile has already made and never creates one, so the
        // narrow rights it was made with stay in force while the data is written.
        if (!partial.open(QIODevice::WriteOnly | QIODevice::ExistingOnly))
            throw Refusal{
                QStringLiteral("не удалось создать файл рядом с %1 (%2)").arg(shown(database), failureReason(partial))};
        bool placed = false;
        // Covers each way out before the rename, exceptions included. Once the copy is in place
        // its work name is gone, and placed turns the removal off.
        const auto removeUnplaced = qScopeGuard([&] {
            if (!placed)
                work.remove();
        });
        copyInto(backup, partial);
        // Closed before the engine opens the copy and before the rename, which Windows refuses for
        // an open file. fileName() still works afterwards.
        partial.close();
        {
            // Once in place, a trigger or a stored query of the backup would run as the program's own.
            Database copy;
            // The copy is checked, not the backup, so what passes is exactly what goes into place.
            // The block ends the connection before the file gets its rights and is renamed.
            copy.openUnchanging(partial.fileName());
            const QString why = DatabaseFiles::whyIncomplete(copy);
            if (!why.isEmpty())
                throw Refusal{
                    QStringLiteral("копия %1 не является целой базой данных программы: %2").arg(shown(backup), why)};
            const int version = Schema::versionOf(copy);
            // Only a newer schema is refused: if the program knew versions up to 6, a backup of
            // version 7 would stop here, while 5 or 6 would go on.
            if (version > Schema::version())
                throw Refusal{newerBackupMessage(backup, version), true};
            const QStringList foreign = DatabaseFiles::foreignObjects(copy);
            if (!foreign.isEmpty())
                throw Refusal{foreignObjectsMessage(backup, foreign), true};
        }
        result.steps << QStringLiteral("Копия %1 проверена: целостность в порядке, таблицы программы на месте.")
                            .arg(shown(backup));

        DatabaseFiles::Settling settling;
        if (hadOld) {
            // Left until the copy has passed, so a bad backup never gets as far as the old
            // database.
            settling = DatabaseFiles::settleAlone(database, options.busyTimeoutMs);
            if (settling.state == DatabaseFiles::Settled::InUse)
                throw Refusal{QStringLiteral("базу данных %1 использует другая программа; закройте ее и повторите")
                                  .arg(shown(database))};
            // Done before the rename, so the database does not appear under its own name with
            // rights that shut out its other users.
            takeOverAttributes(database, partial.fileName());
        }

        const QString kept = keptName(database);
        std::error_code error;
        bool linked = false;
        if (hadOld) {
            // The old file keeps its place until the new one takes it: a second name first, where the
            // file system has them.
            std::filesystem::create_hard_link(fsPath(database), fsPath(kept), error);
            // With a link the one old file has two names, and the later rename takes away only the
            // first. Where links fail, the old file is renamed instead, and for a moment no
            // database stands under its name.
            linked = !error;
            if (!linked && !QFile::rename(database, kept))
                throw Refusal{QStringLiteral("не удалось сохранить прежнюю базу данных как %1").arg(shown(kept))};
        }
        // Declared outside the try block because both the undo below and the report after it need
        // the list.
        QStringList moved;
        try {
            // What the engine left beside the old file (a damaged one's log, or one left without a database)
            // is its, never the new file's.
            moved = moveSideFiles(database, kept);
            // Unlike QFile::rename, this replaces a file that already has the name, which is
            // needed because a linked old database is still there.
            std::filesystem::rename(fsPath(partial.fileName()), fsPath(database), error);
            if (error)
                throw Refusal{QStringLiteral("не удалось записать файл %1 (%2)")
                                  .arg(shown(database), QString::fromLocal8Bit(error.message().c_str()))};
        } catch (...) {
            // Back as it was: the old file under its name, its log files beside it.
            const QStringList from = DatabaseFiles::sideFilesOf(kept);
            const QStringList to = DatabaseFiles::sideFilesOf(database);
            // The two lists are swapped against moveSideFiles, so the files go back the way they
            // came; the test against moved leaves alone what that call did not report as moved.
            for (int i = 0; i < from.size(); ++i)
                if (moved.contains(from[i]))
                    QFile::rename(from[i], to[i]);
            // After a link the database name still stands, so dropping the second name is enough;
            // after a rename the kept name is the only one and has to be turned back.
            if (linked)
                QFile::remove(kept);
            else if (hadOld)
                QFile::rename(kept, database);
            // Passed on to the outer handlers, which fill in the result, while the guard removes
            // the work file.
            throw;
        }
        placed = true;

        // The cases without an old file come first because settling is filled in only when there
        // was one.
        if (!hadOld && moved.isEmpty()) {
            result.steps << QStringLiteral("Прежней базы данных %1 не было.").arg(shown(database));
        } else if (!hadOld) {
            result.steps << QStringLiteral(
                                "Прежней базы данных не было; журналы записи, лежавшие без нее, перенесены: %1.")
                                .arg(shown(moved.join(QStringLiteral(", "))));
        } else if (settling.state == DatabaseFiles::Settled::AsItIs) {
            QString step =
                QStringLiteral("Прежняя база данных сохранена как есть (%1): %2").arg(settling.reason, shown(kept));
            if (!moved.isEmpty())
                step +=
                    QStringLiteral("; ее журналы записи рядом с ней: %1").arg(shown(moved.join(QStringLiteral(", "))));
            result.steps << step + QLatin1Char('.');
        } else {
            result.steps << QStringLiteral("Прежняя база данных сохранена со всеми записанными в нее данными: %1.")
                                .arg(shown(kept));
        }
        // The rights are read from the file now in place, so the line shows what the database
        // really has rather than what was asked for.
        result.steps << QStringLiteral("База данных %1 восстановлена из копии %2 (%3).")
                            .arg(shown(database), shown(backup), attributesOf(database));
        result.restored = true;
    } catch (const Refusal& e) {
        result.reason = e.reason;
        if (e.whole)
            result.message = e.reason;
    } catch (const DbError& e) {
        result.reason = failureReason(e);
    } catch (const std::exception& e) {
        result.reason = exceptionReason(e);
    }
    // The steps collected so far would read as a restore that went through, so a failure reports
    // only its reason.
    if (!result.restored)
        result.steps.clear();
    return result;
}

} // namespace Maintenance
