/*
 * Runs database work on a file through one SQLite connection, which connect, open or
 * openUnchanging must set up before statements can run. The two open calls also register the fold
 * function and the KNOCASE collation on it; connect does not. Because beginWrite locks the whole
 * file at once, the later calls that would lock single tables have nothing left to do.
 */
#pragma once

#include "data/Engine.h"
#include "data/Location.h"

#include <sqlite3.h>

class Connection;
class Database;

// The file engine: one connection to a database file.
class SqliteEngine final : public Engine
{
public:
    SqliteEngine() = default;
    ~SqliteEngine() override;

    void create(const Location& location) override;
    bool createIfMissing(const Location& location) override;
    QStringList grantStatements(const Location& location) override;
    void connect(const Location& location, OpenMode mode, int busyTimeoutMs) override;
    // Checks for the program's tables before bringUpToSchema may write, and skips that callback
    // when the connection ends up read-only, which can happen even if readOnly is false.
    void open(const Location& location, bool readOnly, const std::function<void()>& bringUpToSchema) override;
    void requireProgramDatabase() override;
    void openUnchanging(const Location& location) override;
    // Clears m_db first, so the destructor finds null and does nothing. If unfinished statements
    // block the close, SQLite frees the handle after the last of them, and this throws.
    void close() override;
    bool readOnly() const override;
    QString workFolder() const override;

    std::unique_ptr<StatementEngine> prepare(const QString& sql) override;
    // A bare word such as Flash_Tm is looked up in StoredQueries, ignoring case, and its text is
    // run; COMMIT and the like go to the engine as SQL.
    void execute(const QString& sqlOrQueryName, const QVariantList& params) override;
    void execScript(const char* sql) override;
    std::int64_t insertReturningId(const QString& sql, const QVariantList& params) override;
    int changes() const override;
    void rollbackQuietly() noexcept override;
    bool inTransaction() const override;
    void beginRead() override;
    bool hasTable(const QString& name) override;
    bool hasColumn(const QString& table, const QString& column) override;
    std::int64_t changeCounter() override;

    void beginWrite(WriteTables tables) override;
    void lockForWrite(WriteTables tables) override;
    void endStaging() override;
    void emptyStaging() override;

    // SQLite keeps the raw pointer, so state must outlive the waiting; passing null restores the
    // default timeout.
    void waitAs(BusyWaitState* state) override;
    // Replaces a handler set by waitAs, since a connection has only one.
    void setBusyTimeout(int ms) override;
    void checkpointQuietly() override;
    void keepLogAtClose() override;
    void copyOnline(const Location& source, const QString& target, const Housekeeping::BackupSteps& steps) override;
    void compact(const Location& location, const QString& workFile, const Housekeeping::CompactSteps& steps) override;

    void tellSteps(int steps, std::function<void()> each) override;
    std::int64_t addUser(const QString& login) override;
    // With a sequence of 7 and a highest id of 9 this gives 10; with neither, 1.
    std::int64_t nextId(const QString& table) override;
    // Stores next - 1: for 8 the sequence row holds 7. For 1 or less no row is left.
    void setNextId(const QString& table, std::int64_t next) override;
    int schemaVersion() override;
    void recordSchemaVersion(int version) override;
    bool restoresWholeFile() const override;
    bool sumsPeriodItself() const override;
    bool sharesItsRead() const override;
    QString exportRead() override;
    void beginSharedRead(const QString& exported) override;
    std::pair<std::int64_t, std::int64_t> scanSpan(const QString& table) override;
    std::int64_t rowBound(const QString& table) override;
    // Adding ?2 keeps the remainder non-negative: user_id -3 with ?2 = 4 gives 1.
    QString scanRangeSql(const QString& table, const QStringList& columns) override;
    void takeTablesFromOthers(const QStringList& tables) override;
    std::unique_ptr<BulkWriter> bulkWriter(const QString& table, const QStringList& columns,
                                           const QStringList& fixedColumns, const QVariantList& fixedValues,
                                           int rowsPerStatement) override;
    std::unique_ptr<CopyRows> readRows(const QString& table, const QStringList& columns) override;
    std::int64_t writeRows(CopyRows& rows, const QString& table, const QStringList& columns, bool frozen) override;
    QString beginBulkJournal() override;
    void endBulkJournal(const QString& journal) override;
    QStringList ownedTables(const QStringList& tables) override;
    std::vector<std::pair<QString, QString>> plainIndexes(const QString& table) override;
    QStringList emptyForLoad(const QStringList& tables) override;
    void makeIndexes(const QStringList& statements, const QStringList& loadedTables) override;

    sqlite3* handle() const { return m_db; }

private:
    void registerFunctions();
    void runStored(const QString& sql, const QVariantList& params);
    // After the first read failed for want of the files the engine keeps beside the database: opens the
    // file for reading as unchanging where its folder cannot be written (true), or throws the reason.
    bool openWithoutSideFiles(const class DbError& failure);
    void closeQuietly() noexcept;

    sqlite3* m_db = nullptr;
    std::function<void()> m_eachSteps;
    BusyWaitState* m_waiting = nullptr;
    // Set in open before the first read, because openWithoutSideFiles takes the path from here.
    Location m_location;
    bool m_readOnly = false;
};

// The file engine's own connection behind a database or connection of a file (null for any other engine):
// for the file engine's own work (its online copy and compaction) and for tests that look at the engine.
sqlite3* fileHandle(const Database& db);
sqlite3* fileHandle(const Connection& connection);
