/*
 * Declares the engine that does the program's data work over a PgConnection, which the object
 * alone owns. The object starts without a connection and refuses no call by itself, so connecting
 * or opening has to come before anything that reaches the server. Callers work through the Engine
 * interface; code that needs what only a server offers takes the PgConnection from connection() or
 * from the two serverConnection functions at the end. The mode, the wait state and the progress
 * function are kept beside the connection as plain members with no lock in sight, so nothing here
 * makes one object fit for use from several threads at once.
 */
#pragma once

#include "data/Engine.h"
#include "data/pg/PgConnection.h"

#include <memory>

// Declared by name only: the functions at the end take them by reference, so this header need not
// pull in their definitions.
class Database;
class Connection;

// The PostgreSQL engine: one connection to the program's schema on a server.
class PgServerEngine final : public Engine
{
public:
    // Makes no contact with a server: the connection pointer is null, the wait state is null and
    // readOnly() answers false.
    PgServerEngine() = default;
    ~PgServerEngine() override;

    void create(const Location& location) override;
    bool createIfMissing(const Location& location) override;
    QStringList grantStatements(const Location& location) override;
    void connect(const Location& location, OpenMode mode, int busyTimeoutMs) override;
    void open(const Location& location, bool readOnly, const std::function<void()>& bringUpToSchema) override;
    // Keeps a copy of the function and replaces the one before it. An empty function is accepted
    // and is also the initial state, so test m_indexProgress before calling it: calling an empty
    // std::function throws.
    void setIndexProgress(const std::function<void(int percent)>& progress) override { m_indexProgress = progress; }
    void requireProgramDatabase() override;
    void openUnchanging(const Location& location) override;
    void close() override;
    // Answers from the stored flag without asking the server.
    bool readOnly() const override { return m_readOnly; }
    QString workFolder() const override;

    std::unique_ptr<StatementEngine> prepare(const QString& sql) override;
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

    void waitAs(BusyWaitState* state) override;
    void setBusyTimeout(int ms) override;
    // These two do nothing on purpose: the server looks after its own write-ahead log, so a caller
    // may make the same calls for any engine.
    void checkpointQuietly() override {}
    void keepLogAtClose() override {}
    void copyOnline(const Location& source, const QString& target, const Housekeeping::BackupSteps& steps) override;
    void compact(const Location& location, const QString& workFile, const Housekeeping::CompactSteps& steps) override;

    void tellSteps(int steps, std::function<void()> each) override;
    std::int64_t addUser(const QString& login) override;
    std::int64_t nextId(const QString& table) override;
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

    // Dereferences the pointer without a test, so call it only while there is a connection. The
    // reference dangles once the engine drops or replaces that connection; don't keep it longer.
    PgConnection& connection() const { return *m_connection; }

private:
    void beginWriteTransaction(WriteTables tables);
    void waitForLocks(WriteTables tables);

    std::unique_ptr<PgConnection> m_connection;
    // Not owned: the engine never deletes it through this raw pointer, so the state must outlive
    // its use here.
    BusyWaitState* m_waiting = nullptr;
    bool m_readOnly = false;
    std::function<void(int percent)> m_indexProgress;
};

// The server's own connection behind a database or connection on a server (null for any other engine):
// for the data layer's work that only a server has.
PgConnection* serverConnection(const Database& db);
// Test the result for null before use, and don't delete it.
PgConnection* serverConnection(const Connection& connection);
