#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A file the program works in beside a target it is making (a copy, a compacted database, a new
// database): named target + "." + six letters or digits + suffix, made exclusively (no existing
// file ever has its name), readable by its owner alone, and held under an exclusive lock of the
// system's for as long as this object lives. A run that is killed leaves its file unlocked, which
// is how a later run tells that debris from the file of a run still at work; nothing that does not
// bear the name is ever taken for a work file.
//
// The lock is the system's whole-file lock on a descriptor of our own (a far byte range on
// Windows), apart from the byte-range locks the engine takes on the same file. Where the system can
// (Linux), the file is made without a name and locked before it takes one, so no other run ever finds it
// unlocked under its name; elsewhere a run that finds it so in the moment between is told apart by the
// name no longer leading to the file it locked. Keep the object alive until every connection to the file
// is closed.
class WorkFile
{
public:
    // Throws DbError (DbCode::CantOpen) when no such file can be made.
    WorkFile(const QString& target, const QString& suffix);
    // Releases the lock; the file itself stays (it has been renamed or removed by then).
    ~WorkFile();
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    const QString& path() const { return m_path; }

    // Removes the file with the journals the engine may have left beside it, the lock still held;
    // false when one of them stays (a folder under that name, a file that cannot be removed).
    bool remove() const;

    // Gives the file the target's name in one step, never replacing a file that has it (one that another
    // program put there meanwhile stays whole): Moved, Exists (ours is left as it was), or Failed.
    enum class Move
    {
        Moved,
        Exists,
        Failed,
    };
    Move moveTo(const QString& target) const;

    // The work files with this suffix that killed runs left beside target: those bearing the name
    // whose lock can be taken now, each returned holding it.
    static std::vector<std::unique_ptr<WorkFile>> leftovers(const QString& target, const QString& suffix);
    // The same for every target in folder whose name isTarget takes (the names a job gives its targets).
    static std::vector<std::unique_ptr<WorkFile>>
    leftoversIn(const QString& folder, const std::function<bool(const QString&)>& isTarget, const QString& suffix);

    // Whether the name is one a work file of target with this suffix may bear.
    static bool isWorkName(const QString& fileName, const QString& targetName, const QString& suffix);

private:
    WorkFile() = default;
    // Opens an existing file and takes its lock without waiting; false when either fails.
    bool lockExisting(const QString& path);
    // Makes the file without a name, locks it and then names it; false where the system cannot.
    bool makeLockedThenNamed(const QString& target, const QString& suffix);
    void release();

    QString m_path;
    std::intptr_t m_handle = -1;
};
