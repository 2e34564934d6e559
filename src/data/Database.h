#pragma once

#include "data/BusyWait.h"
#include "data/Location.h"
#include "data/Recordset.h"
#include "data/Statement.h"

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class Engine;
enum class WriteTables : unsigned;

// A change asked of a file that is open for reading only.
class ReadOnlyFile : public std::runtime_error
{
public:
    explicit ReadOnlyFile(const QString& path)
        : std::runtime_error(
              (QStringLiteral("Файл ") + path + QStringLiteral(" открыт только для чтения.")).toStdString())
    {
    }
    // A server's database is said to be one, with its password masked.
    explicit ReadOnlyFile(const Location& location)
        : std::runtime_error(
              (!location.heldInFile()
                   ? QStringLiteral("База данных ") + location.shown() + QStringLiteral(" открыта только для чтения.")
                   : QStringLiteral("Файл ") + location.text() + QStringLiteral(" открыт только для чтения."))
                  .toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

// The open database file. Statements are written in the dialect the program has always
// used ("DELETE * FROM", ORDER BY by position, table names in any letter case); values
// from users or logs always travel as bound parameters.
class Database
{
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens an existing file for reading and writing, or for reading only where it cannot be
    // written (or where the caller asks for that); never creates one. Opened for writing, a file
    // made by an earlier version is brought up to the schema first.
    void open(const Location& location, bool readOnly = false);
    // Another connection to the same database, as this one was opened (read-write or read-only).
    void openLike(const Database& other);
    // Opens a file that nothing writes meanwhile (a backup) for reading only, as one that never changes:
    // nothing is made beside it and no lock taken, so only where no log of it lies beside it. What it holds
    // is not looked at: the caller checks that (DatabaseFiles::whyIncomplete).
    void openUnchanging(const QString& path);
    // Told how far the report index has got while an open builds it (a file made without it, once):
    // 0 when it starts, whole percents as it goes, 100 when it is there.
    using IndexProgress = std::function<void(int percent)>;
    void setIndexProgress(IndexProgress progress) { m_indexProgress = std::move(progress); }
    const IndexProgress& indexProgress() const { return m_indexProgress; }
    void Close();
    bool isOpen() const { return m_engine != nullptr; }
    const Location& location() const { return m_location; }
    // Where a long job puts its big work files: beside the database file, on the disk meant for the
    // data, or the system's temporary folder for a database on a server.
    QString workFolder() const;
    bool readOnly() const { return m_readOnly; }
    // Throws ReadOnlyFile where the file was opened for reading only.
    void requireWritable() const;

    // An action statement, or the name of a stored action query of the file.
    void Execute(const QString& sqlOrQueryName, const QVariantList& params = {});
    Recordset OpenRecordset(const QString& sql, const QVariantList& params = {});
    Statement prepare(const QString& sql);

    // Runs an INSERT of one row and gives the id the table gave it.
    std::int64_t insertReturningId(const QString& sql, const QVariantList& params = {});
    // Rows the last INSERT, UPDATE or DELETE changed.
    int changes() const;
    void rollbackQuietly() noexcept;
    // Begins a write transaction that holds the write lock of those tables (a file's one lock, a server's
    // lock of each), waited for as setBusyWait says; throws DbError (busy) where it cannot be had.
    void beginWrite(WriteTables tables);
    // Inside the open write transaction, the lock of more tables too, until its end. A file's lock holds
    // them all already. Locks are taken in one order (Traf, Tmp, Directory, Staging), so a writer that
    // asks for more later asks only for ones after those it holds, or for them together with those.
    void lockForWrite(WriteTables tables);
    // The staged rows in Tm go before the commit on a server, where an import into the other table may
    // run beside this one and must never sum them; a file keeps them until the next import empties Tm.
    void endStaging();
    // Empties Tm before a file is imported (the stored Flash_Tm). On a server Tm holds rows only where an
    // earlier version left them: those go under Tm's lock, so another import that finds them too waits
    // for this one the way a window shows, rather than on their rows.
    void emptyStaging();
    // A transaction (or a read begun as one) is open on this connection.
    bool inTransaction() const;
    // Begins a read and makes its first read, so the committed state it sees is fixed from now until
    // rollbackQuietly ends it.
    void beginRead();
    // Whether the database holds a table of that name.
    bool hasTable(const QString& name);
    // Whether its table has a column of that name (names the program itself writes).
    bool hasColumn(const QString& table, const QString& column);
    // A number that changes whenever another connection commits a change: on a file any connection's
    // commit, on a server every write transaction of the program (its Changes row).
    std::int64_t changeCounter();

    // The engine behind the open database, for the data layer's own operations.
    Engine& engine() const { return live(); }

    // How a lock that another connection holds is waited for (data/BusyWait.h). Reset by resetBusyWait
    // and by every open.
    using BusyWait = ::BusyWait;
    void setBusyWait(BusyWait wait);
    void resetBusyWait();
    // As resetBusyWait, for a guard's destructor: never throws; a server that cannot be told (its connection
    // lost) is left as it is.
    void resetBusyWaitQuietly() noexcept;
    // The wait in force outside setBusyWait's, kept across opens and put back by resetBusyWait: a window
    // says at once that it waits and stays painted meanwhile. Not set: the usual 10 s, silently.
    void setUsualBusyWait(BusyWait wait);
    // Drops the usual wait (its callbacks are the window's, which goes); never throws, as resetBusyWaitQuietly.
    void clearUsualBusyWait() noexcept;
    // The seconds spent waiting for other connections' locks since the last setBusyWait, so long work
    // can leave them out of its own time.
    double busyWaited() const;
    // Whether the last wait was given up through BusyWait::cancelled rather than having lasted too long.
    bool busyWaitCancelled() const;

    // The dialect's few differences, mended into the engine's own.
    static QString toEngineSql(const QString& sql);
    // Letter-case folding used by the program's look-ups by name (Cyrillic too).
    static QString foldCase(const QString& text);
    // An ORDER BY term that sorts the text column by name as the user list does: letter case ignored
    // (Cyrillic too), the column written as it is given.
    static QString byName(const QString& column);

private:
    void bringUpToSchema();
    // The engine, or the refusal of a database not open.
    Engine& live() const;

    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<BusyWaitState> m_waiting;
    std::optional<BusyWait> m_usualWait;
    Location m_location;
    bool m_readOnly = false;
    IndexProgress m_indexProgress;
};
