#include "data/SchemaHistory.h"

#include "data/Schema.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <span>

// Generated from schema-versions/ by CMake.
namespace SchemaVersions {
extern const char* const kEarlierSchemas[];
extern const int kEarlierCount;
} // namespace SchemaVersions

namespace SchemaHistory {

namespace {

using Tokens = QStringList;

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c.unicode() > 0x7f;
}

// A definition as the engine reads it: words and quoted names in lower case, a quoted text as it stands,
// every other sign a token of its own; spaces and comments gone.
Tokens tokensOf(const QString& sql)
{
    Tokens out;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            qsizetype j = i + 1;
            while (j < n) {
                if (sql[j] == close) {
                    // A doubled quote stands for itself inside the quotes.
                    if (close != QLatin1Char(']') && j + 1 < n && sql[j + 1] == close) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            const QString quoted = sql.mid(i, j + 1 - i);
            // A text keeps its letter case; a quoted name is the name.
            out << (c == QLatin1Char('\'') ? quoted : QLatin1Char('"') + quoted.mid(1, quoted.size() - 2).toLower());
            i = j + 1;
        } else if (isWordChar(c)) {
            qsizetype j = i;
            while (j < n && isWordChar(sql[j]))
                ++j;
            out << sql.mid(i, j - i).toLower();
            i = j;
        } else {
            out << QString(c);
            ++i;
        }
    }
    // The engine keeps a definition without IF NOT EXISTS and without the statement's end.
    if (out.size() > 5 && out[0] == QLatin1String("create")) {
        const qsizetype at = out[1] == QLatin1String("unique") ? 3 : 2;
        if (out.size() > at + 3 && out[at] == QLatin1String("if") && out[at + 1] == QLatin1String("not") &&
            out[at + 2] == QLatin1String("exists"))
            out.remove(at, 3);
    }
    while (!out.isEmpty() && out.last() == QLatin1String(";"))
        out.removeLast();
    // A name as a quoted name is the same name.
    for (QString& token : out)
        if (token.startsWith(QLatin1Char('"')) && token.size() > 2 &&
            std::all_of(token.begin() + 1, token.end() - 1, isWordChar) && !token[1].isDigit())
            token = token.mid(1, token.size() - 2);
    return out;
}

struct Known
{
    // Per kind and name (lower case): every definition a version gives it.
    QHash<QString, QList<Tokens>> definitions;
    // Per table: the column definitions any version gives it, the ones an upgrade may add at its end.
    QHash<QString, QList<Tokens>> columns;
    // Stored queries, name and text.
    QList<std::pair<QString, QString>> queries;
};

QString keyOf(const QString& type, const QString& name)
{
    return type.toLower() + QLatin1Char(' ') + name.toLower();
}

// The column definitions of a table's definition: its parenthesis' parts at the outer commas.
QList<Tokens> columnsOf(const Tokens& table)
{
    QList<Tokens> out;
    const qsizetype open = table.indexOf(QLatin1String("("));
    if (open < 0 || table.last() != QLatin1String(")"))
        return out;
    Tokens column;
    int depth = 0;
    for (qsizetype i = open + 1; i + 1 < table.size(); ++i) {
        const QString& t = table[i];
        if (t == QLatin1String("("))
            ++depth;
        else if (t == QLatin1String(")"))
            --depth;
        if (depth == 0 && t == QLatin1String(",")) {
            out << column;
            column.clear();
        } else {
            column << t;
        }
    }
    if (!column.isEmpty())
        out << column;
    return out;
}

void learn(Known& known, const QString& schema)
{
    static const QRegularExpression statementRe(QStringLiteral("^CREATE\\s[^;]*;"),
                                                QRegularExpression::CaseInsensitiveOption |
                                                    QRegularExpression::MultilineOption);
    static const QRegularExpression queryRe(
        QStringLiteral("^INSERT INTO StoredQueries \\(name, sql\\) VALUES \\('([^']*)', '((?:[^']|'')*)'\\);"),
        QRegularExpression::MultilineOption);
    auto it = statementRe.globalMatch(schema);
    while (it.hasNext()) {
        const Tokens tokens = tokensOf(it.next().captured(0));
        const qsizetype at = tokens.value(1) == QLatin1String("unique") ? 2 : 1;
        if (tokens.size() <= at + 1)
            continue;
        const QString& type = tokens[at];
        const QString& name = tokens[at + 1];
        known.definitions[keyOf(type, name)] << tokens;
        if (type == QLatin1String("table"))
            known.columns[name] << columnsOf(tokens);
    }
    auto queries = queryRe.globalMatch(schema);
    while (queries.hasNext()) {
        const QRegularExpressionMatch m = queries.next();
        known.queries.emplace_back(m.captured(1), m.captured(2).replace(QLatin1String("''"), QLatin1String("'")));
    }
}

const Known& known()
{
    static const Known all = [] {
        Known out;
        learn(out, QString::fromUtf8(Schema::kSchemaSql));
        for (const QString& schema : earlierSchemas())
            learn(out, schema);
        return out;
    }();
    return all;
}

// A table of a version with later columns of its own added at its end, as the upgrade's ALTER TABLE leaves it.
bool isUpgradeOf(const Tokens& stored, const Tokens& base, const QList<Tokens>& laterColumns)
{
    if (stored.size() <= base.size() || stored.last() != QLatin1String(")"))
        return false;
    const qsizetype head = base.size() - 1;
    for (qsizetype i = 0; i < head; ++i)
        if (stored[i] != base[i])
            return false;
    QStringList names;
    for (const Tokens& column : columnsOf(base))
        names << column.value(0);
    // What follows: ", column" for each column added, then the closing parenthesis.
    qsizetype i = head;
    while (i + 1 < stored.size()) {
        if (stored[i] != QLatin1String(","))
            return false;
        qsizetype end = i + 1;
        int depth = 0;
        while (end + 1 < stored.size() && !(depth == 0 && stored[end] == QLatin1String(","))) {
            if (stored[end] == QLatin1String("("))
                ++depth;
            else if (stored[end] == QLatin1String(")"))
                --depth;
            ++end;
        }
        const Tokens column = stored.mid(i + 1, end - i - 1);
        if (column.isEmpty() || names.contains(column[0]) || !laterColumns.contains(column))
            return false;
        names << column[0];
        i = end;
    }
    return true;
}

} // namespace

QStringList earlierSchemas()
{
    QStringList out;
    for (const char* text :
         std::span(SchemaVersions::kEarlierSchemas, static_cast<size_t>(SchemaVersions::kEarlierCount)))
        out << QString::fromUtf8(text);
    return out;
}

bool isProgramObject(const StoredObject& object)
{
    const QString type = object.type.toLower();
    const QString name = object.name.toLower();
    // What the engine keeps of its own: the ids handed out, the statistics, the indexes of keys.
    static const QRegularExpression statistics(QStringLiteral("^sqlite_stat[1-4]$"));
    if (type == QLatin1String("table") &&
        (name == QLatin1String("sqlite_sequence") || statistics.match(name).hasMatch()))
        return true;
    if (object.sql.isNull())
        return type == QLatin1String("index") && name.startsWith(QLatin1String("sqlite_autoindex_"));
    const auto found = known().definitions.constFind(keyOf(type, name));
    if (found == known().definitions.cend())
        return false;
    const Tokens stored = tokensOf(object.sql);
    for (const Tokens& definition : *found) {
        if (stored == definition)
            return true;
        if (type == QLatin1String("table") && isUpgradeOf(stored, definition, known().columns.value(name)))
            return true;
    }
    return false;
}

bool isProgramQuery(const QString& name, const QString& sql)
{
    for (const auto& [knownName, knownSql] : known().queries)
        if (knownName == name && knownSql == sql)
            return true;
    return false;
}

} // namespace SchemaHistory
