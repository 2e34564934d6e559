/*
 * Copies the chosen columns of a table between two databases, either of which may be a file or a
 * server. copyRows picks a row source by the kind of the source database, then hands it to the
 * writer for the kind of the target. The writer pulls rows with next() until it returns false and
 * counts them. Both sources reduce a row to the same null, integer or text values, so the writers
 * need not know where it came from. Texts are views into the source's memory, so a writer must use
 * or copy them before the next call.
 */
#include "data/TableCopy.h"

#include "data/Database.h"
#include "data/DbError.h"
#include "data/EngineError.h"
#include "data/PgConnection.h"
#include "data/SqliteHandles.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

// The kind says which member counts: number for Integer, text for Text, neither for Null. The
// other members may still hold what an earlier row left there, so check the kind first. The text
// is not owned.
struct Value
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

// The names go into the SQL as they are, without quoting, so they must already be valid there. The
// order of the columns fixes the order of the values in every row.
QString selectOf(const QString& table, const QStringList& columns)
{
    return QStringLiteral("SELECT %1 FROM %2").arg(columns.join(QStringLiteral(", ")), table);
}

// A row source: the values of the current row, valid until the next one.
class Rows
{
public:
    virtual ~Rows() = default;
    virtual bool next() = 0;
    std::vector<Value> values;
    // The row as a server's COPY text, where the rows come from a server (empty otherwise).
    std::string_view line;
};

// A file's rows, read with the engine's own calls: each value's type is asked once.
class FileRows final : public Rows
{
public:
    FileRows(Database& db, const QString& table, const QStringList& columns)
    {
        sqlite3* handle = engine(db.handle());
        const QByteArray sql = selectOf(table, columns).toUtf8();
        // On failure the constructor throws and the destructor does not run; nothing leaks, since
        // the engine leaves the statement null then.
        if (sqlite3_prepare_v2(handle, sql.constData(), int(sql.size()), &m_read, nullptr) != SQLITE_OK)
            throw engineError(handle);
        m_db = handle;
        values.resize(static_cast<size_t>(columns.size()));
    }
    ~FileRows() override { sqlite3_finalize(m_read); }
    FileRows(const FileRows&) = delete;
    FileRows& operator=(const FileRows&) = delete;
    bool next() override
    {
        const int rc = sqlite3_step(m_read);
        if (rc == SQLITE_DONE)
            return false;
        if (rc != SQLITE_ROW)
            throw engineError(m_db);
        for (int c = 0; c < int(values.size()); ++c) {
            Value& v = values[size_t(c)];
            switch (sqlite3_column_type(m_read, c)) {
            case SQLITE_NULL:
                v.kind = Value::Null;
                break;
            case SQLITE_INTEGER:
                v.kind = Value::Integer;
                v.number = sqlite3_column_int64(m_read, c);
                break;
            default: {
                // A number with a fraction or bytes stored in the file go as their text.
                v.kind = Value::Text;
                // The text is asked for before its length: the first call may convert the value,
                // and the byte count is then that of the converted text. The engine's pointer
                // holds only until the next step.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_read, c));
                v.text = std::string_view(text ? text : "", size_t(sqlite3_column_bytes(m_read, c)));
            }
            }
        }
        return true;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_read = nullptr;
};

// A value of the COPY text format with its escapes undone, into `out`.
std::string_view unescaped(std::string_view field, std::string& out)
{
    // Without a backslash the field itself is returned and nothing is copied. Otherwise the result
    // points into the buffer, which must stay unchanged for as long as the view is used.
    if (field.find('\\') == std::string_view::npos)
        return field;
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        if (c == '\\' && i + 1 < field.size()) {
            switch (field[++i]) {
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case 'v':
                c = '\v';
                break;
            default:
                // Any other escaped character stands for itself, so a doubled backslash becomes
                // one.
                c = field[i];
            }
        }
        out += c;
    }
    return out;
}

// Splits each COPY line at its tabs. Every column has its own buffer for unescaped text, so the
// views of one row do not overwrite each other.
class ServerRows final : public Rows
{
public:
    ServerRows(PgConnection& server, const QString& table, const QStringList& columns)
        : m_out(server, selectOf(table, columns)), m_texts(static_cast<size_t>(columns.size()))
    {
        values.resize(static_cast<size_t>(columns.size()));
    }
    bool next() override
    {
        if (!m_out.next(line))
            return false;
        size_t at = 0;
        for (size_t c = 0; c < values.size(); ++c) {
            // A tab inside a value arrives escaped, so a bare one always separates. The last
            // column takes the rest of the line: for three columns, 7, tab, \N, tab, x is cut at
            // the two tabs and then at the end.
            const size_t tab = c + 1 < values.size() ? line.find('\t', at) : line.size();
            if (tab == std::string_view::npos)
                throw DbError(DbCode::Error, QStringLiteral("в строке данных сервера меньше значений, чем столбцов"));
            const std::string_view field = line.substr(at, tab - at);
            at = tab + 1;
            Value& v = values[c];
            // Compared before the escapes are undone: a stored text of backslash and N arrives
            // with its backslash doubled, and so is not taken for null.
            if (field == "\\N") {
                v.kind = Value::Null;
            } else if (m_out.isInteger(int(c))) {
                v.kind = Value::Integer;
                const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), v.number);
                // The whole field must be used up: 12x stops at the x and is refused, as is a
                // number too large for 64 bits.
                if (error != std::errc() || end != field.data() + field.size())
                    throw DbError(DbCode::Error, QStringLiteral("не целое число: %1")
                                                     .arg(QString::fromUtf8(field.data(), qsizetype(field.size()))));
            } else {
                v.kind = Value::Text;
                v.text = unescaped(field, m_texts[c]);
            }
        }
        return true;
    }

private:
    PgCopyOut m_out;
    std::vector<std::string> m_texts;
};

// Rows a file's INSERT takes at once: one statement of many rows costs the engine about half of as many
// statements of one.
constexpr int kRowsPerInsert = 64;

// Parameters are numbered on through the rows: columns a and b with two rows give (?1, ?2), (?3,
// ?4). Values must therefore be bound row by row, in column order.
QString insertOf(const QString& table, const QStringList& columns, int rows)
{
    QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(table, columns.join(QStringLiteral(", ")));
    int at = 1;
    for (int row = 0; row < rows; ++row) {
        sql += row > 0 ? QStringLiteral(", (") : QStringLiteral("(");
        for (qsizetype c = 0; c < columns.size(); ++c)
            sql += (c > 0 ? QStringLiteral(", ?") : QStringLiteral("?")) + QString::number(at++);
        sql += QLatin1Char(')');
    }
    return sql;
}

// Full batches go through the large statement and the remainder one row at a time: 130 rows make
// two batches of 64 and two single inserts.
std::int64_t intoFile(Rows& rows, Database& target, const QString& table, const QStringList& columns)
{
    Statement many = target.prepare(insertOf(table, columns, kRowsPerInsert));
    Statement one = target.prepare(insertOf(table, columns, 1));
    const auto bindAll = [](Statement& insert, const std::vector<Value>& values) {
        // The engine refuses new bindings on a statement that has run until it is reset.
        insert.reset();
        for (int at = 0; at < int(values.size()); ++at) {
            const Value& v = values[size_t(at)];
            if (v.kind == Value::Null)
                insert.bindNull(at + 1);
            else if (v.kind == Value::Integer)
                insert.bind(at + 1, v.number);
            else
                insert.bindUtf8(at + 1, v.text);
        }
        insert.run();
    };
    // The rows waiting for their statement, their texts copied: the source's are gone at its next row.
    std::vector<Value> waiting;
    waiting.reserve(size_t(kRowsPerInsert) * size_t(columns.size()));
    // A deque, because appending to it never moves the strings already there. In a vector, growth
    // could move them and leave the waiting views dangling.
    std::deque<std::string> texts;
    std::int64_t written = 0;
    while (rows.next()) {
        for (const Value& v : rows.values) {
            waiting.push_back(v);
            if (v.kind == Value::Text)
                waiting.back().text = texts.emplace_back(v.text);
        }
        if (++written % kRowsPerInsert == 0) {
            bindAll(many, waiting);
            waiting.clear();
            texts.clear();
        }
    }
    std::vector<Value> row(rows.values.size());
    for (size_t at = 0; at < waiting.size(); at += row.size()) {
        std::copy_n(waiting.begin() + std::ptrdiff_t(at), row.size(), row.begin());
        bindAll(one, row);
    }
    return written;
}

// With sameText the source must fill the raw line, which only a server source does. Its next()
// still splits and checks each row, so a malformed one throws before it is passed on.
std::int64_t intoServer(Rows& rows, PgConnection& target, const QString& table, const QStringList& columns,
                        bool sameText, bool frozen)
{
    PgCopy in(target, table, columns, frozen);
    std::int64_t written = 0;
    while (rows.next()) {
        if (sameText) {
            // A server's row goes to another server as it came.
            in.addRow(rows.line);
        } else {
            for (const Value& v : rows.values) {
                if (v.kind == Value::Null)
                    in.addNull();
                else if (v.kind == Value::Integer)
                    in.add(v.number);
                else
                    in.add(v.text);
            }
            in.endRow();
        }
        ++written;
    }
    // Reached only once the source has run out; an error while reading or adding rows leaves the
    // copy unfinished.
    in.finish();
    return written;
}

} // namespace

namespace TableCopy {

std::int64_t copyRows(Database& source, Database& target, const QString& table, const QStringList& columns, bool frozen)
{
    // Only one of the two is constructed, in place. Both are declared out here so that the chosen
    // one outlives the writing that reads through the pointer.
    std::optional<FileRows> fileRows;
    std::optional<ServerRows> serverRows;
    Rows* rows = nullptr;
    if (PgConnection* server = source.server())
        rows = &serverRows.emplace(*server, table, columns);
    else
        rows = &fileRows.emplace(source, table, columns);
    if (PgConnection* server = target.server())
        return intoServer(*rows, *server, table, columns, source.server() != nullptr, frozen);
    return intoFile(*rows, target, table, columns);
}

} // namespace TableCopy
