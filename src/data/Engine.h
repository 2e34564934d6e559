#pragma once

// What an engine does for the data layer, behind one interface: a connection (Engine) and its prepared
// statements (StatementEngine). Each engine has one final implementation (sqlite/, pg/); the one place
// that picks it from a Location is makeEngine. Only the data layer's own files include this header:
// the rest of the program sees Database, Connection and Statement.

#include "data/BulkValue.h"
#include "data/OpenMode.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

class Location;
struct BusyWaitState;
namespace Housekeeping {
struct BackupSteps;
struct CompactSteps;
} // namespace Housekeeping
enum class WriteTables : unsigned;

// One prepared statement of an engine. Parameters from 1, columns from 0, as Statement says.
class StatementEngine
{
public:
    virtual ~StatementEngine() = default;
    StatementEngine() = default;
    StatementEngine(const StatementEngine&) = delete;
    StatementEngine& operator=(const StatementEngine&) = delete;

    virtual StatementEngine& bind(int index, std::int64_t value) = 0;
    virtual StatementEngine& bind(int index, const QString& value) = 0;
    virtual StatementEngine& bindUtf8(int index, std::string_view value) = 0;
    virtual StatementEngine& bindNull(int index) = 0;
    virtual StatementEngine& bind(int index, const QVariant& value) = 0;
    virtual bool step() = 0;
    virtual void run() = 0;
    virtual void reset() = 0;
    virtual void clearBindings() = 0;
    virtual int columnCount() const = 0;
    virtual int parameterCount() const = 0;
    virtual bool isNull(int column) const = 0;
    virtual bool isInteger(int column) const = 0;
    virtual bool isText(int column) const = 0;
    virtual std::int64_t int64(int column) const = 0;
    virtual QString text(int column) const = 0;
    virtual std::string_view utf8(int column) const = 0;
    virtual QVariant value(int column) const = 0;
};

// The writer of a bulk append's rows, the fastest way its engine takes them.
class BulkWriter
{
public:
    virtual ~BulkWriter() = default;
    // Writes whole rows, their values in the columns' order (the fixed columns' values are the writer's).
    virtual void write(const BulkValue* values, std::size_t rows) = 0;
    // Writes what is left; a refusal of the rows is told here at the latest.
    virtual void finish() = 0;
};

// A value of a row that a table copy reads, valid until the next row.
struct CopyValue
{
    enum Kind
    {
        Null,
        Integer,
        Text,
    } kind = Null;
    std::int64_t number = 0;
    std::string_view text;
};

// The rows of a table copy's source, one at a time.
class CopyRows
{
public:
    virtual ~CopyRows() = default;
    virtual bool next() = 0;
    std::vector<CopyValue> values;
    // The row in the engine's own copy text, where the source has one (`hasLine`): an engine that takes that
    // text takes the row as it came.
    std::string_view line;
    bool hasLine = false;
};

// One connection of an engine to one database.
class Engine
{
public:
    virtual ~Engine() = default;
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Makes the program's database where the location names none (no file there, or a schema without
    // tables); anything there already is refused and left untouched.
    virtual void create(const Location& location) = 0;
    // The same where the location holds no database of the program yet; one there is kept. True when
    // this call made it.
    virtual bool createIfMissing(const Location& location) = 0;
    // The statements the database's owner runs to give the other roles their rights (none where the engine
    // has no roles).
    virtual QStringList grantStatements(const Location& location) = 0;

    // A bare connection (Connection's): nothing of the program's set up on it.
    virtual void connect(const Location& location, OpenMode mode, int busyTimeoutMs) = 0;
    // The program's database (Database's): refused unless it holds the program's tables, opened for reading
    // only where it cannot be written or the caller asks so, and, opened for writing, brought up to the
    // schema; `bringUpToSchema` is the data layer's own upgrade of a file, run where the engine needs it.
    virtual void open(const Location& location, bool readOnly, const std::function<void()>& bringUpToSchema) = 0;
    // Where an engine's own upgrade in open() rebuilds the report index (the server's), it tells the percentage
    // done here, 0 at its start and 100 at its end; a file's is told by the data layer's upgrade.
    virtual void setIndexProgress(const std::function<void(int percent)>& progress) { (void)progress; }
    // Throws DbError with DbCode::Foreign unless the connected database holds the program's tables.
    virtual void requireProgramDatabase() = 0;
    // A file that nothing writes meanwhile (a backup), for reading only as one that never changes: nothing is
    // made beside it and no lock taken. An engine that holds no file refuses.
    virtual void openUnchanging(const Location& location) = 0;
    // Closes now; a failure to close (a file not completely written) is an error.
    virtual void close() = 0;
    // Open for reading only: asked so, or the database cannot be written.
    virtual bool readOnly() const = 0;
    // Where a long job puts its big work files.
    virtual QString workFolder() const = 0;

    // A statement in the engines' common form (Dialect::toEngineSql applied where the caller wants it).
    virtual std::unique_ptr<StatementEngine> prepare(const QString& sql) = 0;
    // An action statement, the name of a stored query, or one of the transaction words.
    virtual void execute(const QString& sqlOrQueryName, const QVariantList& params) = 0;
    // Every statement of the text in turn: the schema script's way.
    virtual void execScript(const char* sql) = 0;
    virtual std::int64_t insertReturningId(const QString& sql, const QVariantList& params) = 0;
    virtual int changes() const = 0;
    virtual void rollbackQuietly() noexcept = 0;
    virtual bool inTransaction() const = 0;
    virtual void beginRead() = 0;
    virtual bool hasTable(const QString& name) = 0;
    virtual bool hasColumn(const QString& table, const QString& column) = 0;
    virtual std::int64_t changeCounter() = 0;

    virtual void beginWrite(WriteTables tables) = 0;
    virtual void lockForWrite(WriteTables tables) = 0;
    virtual void endStaging() = 0;
    virtual void emptyStaging() = 0;

    // Waits for others' locks as the state says (null: the usual 10 s, silently).
    virtual void waitAs(BusyWaitState* state) = 0;
    virtual void setBusyTimeout(int ms) = 0;
    // Folds a file's write-ahead log into it as far as readers let it; a failure only leaves it for later.
    virtual void checkpointQuietly() = 0;
    // Leaves a file's write-ahead log beside it at the close, for the caller to remove once it is folded in; an
    // engine that keeps no log beside a file has nothing to leave.
    virtual void keepLogAtClose() = 0;

    // Housekeeping's work, asked of an engine made for the location and not yet connected. The online copy of
    // the database into target, an existing empty file, as one committed state while others use the source;
    // an engine whose databases are no files refuses (Housekeeping::Refused), as the copy is then the server's.
    virtual void copyOnline(const Location& source, const QString& target, const Housekeeping::BackupSteps& steps) = 0;
    // Compacts the database in place, as Housekeeping::compact says (workFile: where an engine that compacts a
    // copy makes it).
    virtual void compact(const Location& location, const QString& workFile,
                         const Housekeeping::CompactSteps& steps) = 0;

    // Runs `each` every `steps` steps of the engine's work until called with none (an index being built); an
    // engine that does not tell its steps never calls it.
    virtual void tellSteps(int steps, std::function<void()> each) = 0;

    // The id of a new user of that login (as its name and display name). Where the engine holds one user per
    // folded login, another writer's row of it is that id.
    virtual std::int64_t addUser(const QString& login) = 0;

    // The id the table hands out next to a row that comes without one, and that set (TableIds).
    virtual std::int64_t nextId(const QString& table) = 0;
    virtual void setNextId(const QString& table, std::int64_t next) = 0;

    // The schema version the database records (0: none), and that recorded, where the engine keeps one; an
    // engine whose schema its own script brings up records none.
    virtual int schemaVersion() = 0;
    virtual void recordSchemaVersion(int version) = 0;
    // A restore puts the backup's whole file in the database's place, so whatever else the file holds comes
    // with it (rather than the backup's rows being copied into the program's tables).
    virtual bool restoresWholeFile() const = 0;

    // Whether the engine sums a report's period itself, on its own workers (PeriodSums).
    virtual bool sumsPeriodItself() const = 0;

    // Whether other connections can take up this one's read as it stands (a shared read's snapshot).
    virtual bool sharesItsRead() const = 0;
    // Inside a read begun by beginRead: a name for its state that another connection takes up.
    virtual QString exportRead() = 0;
    // Begins a read of the state that exportRead named on another connection.
    virtual void beginSharedRead(const QString& exported) = 0;

    // The first and last of the table's stored positions (rows or pages), as a table scan cuts them.
    virtual std::pair<std::int64_t, std::int64_t> scanSpan(const QString& table) = 0;
    // A bound on the number of rows the table holds, without counting them.
    virtual std::int64_t rowBound(const QString& table) = 0;
    // A SELECT of the columns of the rows stored between positions ?1 and ?4 whose user_id falls in part ?3
    // of ?2, in stored order.
    virtual QString scanRangeSql(const QString& table, const QStringList& columns) = 0;

    // Inside a write transaction: the tables taken from every other session, or a refusal naming them busy.
    // An engine whose write transaction holds them all already takes nothing.
    virtual void takeTablesFromOthers(const QStringList& tables) = 0;

    // The rows of a bulk append into `table`, the fixed columns' values the same in every row.
    virtual std::unique_ptr<BulkWriter> bulkWriter(const QString& table, const QStringList& columns,
                                                   const QStringList& fixedColumns, const QVariantList& fixedValues,
                                                   int rowsPerStatement) = 0;
    // A table copy's source: `columns` of every row of `table`, as the open read sees them.
    virtual std::unique_ptr<CopyRows> readRows(const QString& table, const QStringList& columns) = 0;
    // A table copy's target: the rows into `table`, inside the open transaction; `frozen`: the table was
    // emptied in it (emptyForLoad). Returns the rows written.
    virtual std::int64_t writeRows(CopyRows& rows, const QString& table, const QStringList& columns, bool frozen) = 0;

    // A bulk load (BulkLoad), before its transaction: where the engine writes new pages faster with another
    // journal, switched to it; returns the journal to put back afterwards (empty: none).
    virtual QString beginBulkJournal() = 0;
    virtual void endBulkJournal(const QString& journal) = 0;
    // Of these tables, those whose indexes this role may drop and make again.
    virtual QStringList ownedTables(const QStringList& tables) = 0;
    // The plain (not unique) indexes of the table: each one's name as DROP INDEX takes it, and its CREATE.
    virtual std::vector<std::pair<QString, QString>> plainIndexes(const QString& table) = 0;
    // Empties the owned tables anew inside the load's transaction where the engine then writes their rows
    // faster (frozen); returns those it emptied.
    virtual QStringList emptyForLoad(const QStringList& tables) = 0;
    // Makes the indexes again from their CREATE statements, then tells the planner of the tables' contents.
    virtual void makeIndexes(const QStringList& statements, const QStringList& loadedTables) = 0;
};

// The engine for a location, not yet connected: the one place where the engine is chosen.
std::unique_ptr<Engine> makeEngine(const Location& location);
