#pragma once

#include "data/Recordset.h"
#include "data/Statement.h"

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

struct sqlite3;
class DbError;

// A change asked of a file that is open for reading only.
class ReadOnlyFile : public std::runtime_error
{
public:
    explicit ReadOnlyFile(const QString& path)
        : std::runtime_error(
              (QStringLiteral("Файл ") + path + QStringLiteral(" открыт только для чтения.")).toStdString())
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
    void OpenDatabase(const QString& path, bool readOnly = false);
    // Told how far the report index has got while an open builds it (a file made without it, once):
    // 0 when it starts, whole percents as it goes, 100 when it is there.
    using IndexProgress = std::function<void(int percent)>;
    void setIndexProgress(IndexProgress progress) { m_indexProgress = std::move(progress); }
    const IndexProgress& indexProgress() const { return m_indexProgress; }
    void Close();
    bool isOpen() const { return m_db != nullptr; }
    const QString& path() const { return m_path; }
    bool readOnly() const { return m_readOnly; }
    // Throws ReadOnlyFile where the file was opened for reading only.
    void requireWritable() const;

    // An action statement, or the name of a stored action query of the file.
    void Execute(const QString& sqlOrQueryName, const QVariantList& params = {});
    Recordset OpenRecordset(const QString& sql, const QVariantList& params = {});
    Statement prepare(const QString& sql);

    std::int64_t lastInsertRowId() const;
    int changes() const;
    void rollbackQuietly() noexcept;

    sqlite3* handle() const { return m_db; }

    // How a lock that another connection holds is waited for: up to `ms` (the usual 10 s unless set),
    // telling `waiting` once a wait has lasted `noticeMs`, and running `tick` about ten times a second
    // from then on (so a window stays painted). Reset by resetBusyWait and by every open.
    struct BusyWait
    {
        int ms = 0;
        int noticeMs = 0;
        std::function<void()> waiting;
        std::function<void()> tick;
        // Asked at every step of a wait: true gives the wait up at once, and the statement fails as busy.
        std::function<bool()> cancelled;
    };
    void setBusyWait(BusyWait wait);
    void resetBusyWait();
    // The seconds spent waiting for other connections' locks since the last setBusyWait, so long work
    // can leave them out of its own time.
    double busyWaited() const;
    // Whether the last wait was given up through BusyWait::cancelled rather than having lasted too long.
    bool busyWaitCancelled() const;

    // The dialect's few differences, mended into the engine's own.
    static QString toEngineSql(const QString& sql);
    // Letter-case folding used by the program's look-ups by name (Cyrillic too).
    static QString foldCase(const QString& text);

private:
    void registerFunctions();
    // After the first read failed for want of the files the engine keeps beside the database: opens the
    // file for reading as unchanging where its folder cannot be written (true), or throws the reason.
    bool openWithoutSideFiles(const DbError& failure);
    struct Waiting;
    static int busyHandler(void* waiting, int count);

    sqlite3* m_db = nullptr;
    std::unique_ptr<Waiting> m_waiting;
    QString m_path;
    bool m_readOnly = false;
    IndexProgress m_indexProgress;
};
