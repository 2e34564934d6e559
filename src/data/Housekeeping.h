#pragma once

#include "data/Connection.h"
#include "data/Location.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

// The engine's own care of a whole database: compaction, the online copy, the structure check, and the
// files it keeps beside a database file. Maintenance words the results and chooses the files.
namespace Housekeeping {

// A job given up for a reason already worded for the administrator (Russian, no final full stop).
class Refused : public std::runtime_error
{
public:
    explicit Refused(const QString& reason) : std::runtime_error(reason.toStdString()), m_reason(reason) {}
    const QString& reason() const { return m_reason; }

private:
    QString m_reason;
};

// The database file at path and every file its engine may keep beside it (journal, log, shared
// memory), the file itself first: what has to go with a copy that failed or has served.
QStringList filesOf(const QString& path);

// The engine's check of the file's whole structure: empty when it is sound, else what it found.
// Throws DbError where the file cannot be read at all.
QString integrityProblems(const QString& path, int busyTimeoutMs = kBusyTimeoutMs);

// Whether the file holds this program's tables. Throws DbError where it cannot be read.
bool isProgramDatabase(const QString& path, int busyTimeoutMs = kBusyTimeoutMs);

struct BackupSteps
{
    // How long to wait for another program's lock before giving up.
    int busyTimeoutMs = kBusyTimeoutMs;
    // Pages copied per step; -1 copies the whole database in one step, under one read.
    int pagesPerStep = -1;
    // Runs after every step that left pages to copy.
    std::function<void()> stepDone;
};

// Copies the database at source into target, an existing empty file, through the engine's online
// backup, while other programs may read and write the source. Each step copies under one read of the
// source, and a change committed between steps starts the copy over, so the copy is always one
// committed state, whole. Throws DbError.
void onlineBackup(const Location& source, const QString& target, const BackupSteps& steps = {});

struct CompactSteps
{
    // How long to wait for another program's lock before giving up.
    int busyTimeoutMs = kBusyTimeoutMs;
    // Runs once the checked copy exists, just before it is written into the database.
    std::function<void()> copyReady;
};

// Compacts the database in place. The compacted copy is made in workFile (an empty file that only its
// owner may read, which the caller removes with its companions afterwards), checked, and written into the live database in
// one write transaction, so every other connection stays valid and a crash leaves either content,
// whole. A commit of another program between the copy and the write-back gives the job up instead of
// losing it. Must not run on a database this program holds open. Throws Refused, ReadOnlyFile (a file
// that cannot be written) and DbError.
void compact(const Location& location, const QString& workFile, const CompactSteps& steps = {});

} // namespace Housekeeping
