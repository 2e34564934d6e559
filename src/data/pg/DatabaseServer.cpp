#include "data/pg/DatabaseServer.h"

#include "data/DbError.h"
#include "data/pg/PgConnection.h"

#include <QRegularExpression>

namespace DatabaseServer {

namespace {

// The program's write locks among the server's advisory locks: "kelv" in ASCII, and one number for each
// table that writers take turns on.
constexpr qint32 kWriteLocks = 0x6b656c76;
// Beside the tables' numbers, which are bits: none of them is 0.
constexpr qint32 kSchemaUpgrade = 0;

} // namespace

QString dialect(const QString& sql)
{
    static const QRegularExpression knocase(QStringLiteral(R"(([A-Za-z_][A-Za-z0-9_.]*)\s+COLLATE\s+K?NOCASE\b)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // An empty list matches nothing, as the file engine takes it; the server wants a value in it.
    static const QRegularExpression emptyList(QStringLiteral(R"(\bIN\s*\(\s*\))"),
                                              QRegularExpression::CaseInsensitiveOption);
    QString out = sql;
    out.replace(knocase, QStringLiteral("fold(\\1) COLLATE \"C\""));
    out.replace(emptyList, QStringLiteral("IN (NULL)"));
    return out;
}

void execute(PgConnection& connection, const QString& sql, const QVariantList& params)
{
    static const QRegularExpression bareName(QStringLiteral("^\\s*[A-Za-z_][A-Za-z0-9_]*\\s*$"));
    if (bareName.match(sql).hasMatch()) {
        const QString word = sql.trimmed().toUpper();
        if (word != QLatin1String("COMMIT") && word != QLatin1String("BEGIN") && word != QLatin1String("ROLLBACK") &&
            word != QLatin1String("END")) {
            PgStatement find(connection, QStringLiteral("SELECT sql FROM StoredQueries WHERE fold(name) = fold(?1)"));
            find.bind(1, sql.trimmed());
            if (!find.step())
                throw DbError(DbCode::Error, QStringLiteral("Нет сохраненного запроса %1").arg(sql.trimmed()));
            // A stored query may hold several statements: each runs in turn with the parameters it names.
            for (const QString& one : splitStatements(dialect(find.text(0)))) {
                PgStatement statement(connection, one);
                statement.bindAll(params.mid(0, statement.parameterCount())).run();
            }
            return;
        }
    }
    if (params.isEmpty()) {
        // One statement, as on a file: a prepared statement refuses a second one.
        PgStatement(connection, dialect(sql)).run();
        return;
    }
    PgStatement(connection, dialect(sql)).bindAll(params).run();
}

bool beginsWrite(const QString& sql)
{
    static const QRegularExpression beginImmediate(QStringLiteral("^\\s*BEGIN\\s+IMMEDIATE\\s*;?\\s*$"),
                                                   QRegularExpression::CaseInsensitiveOption);
    return beginImmediate.match(sql).hasMatch();
}

bool tryWriteLock(PgConnection& connection, int table)
{
    return connection.value(QStringLiteral("SELECT pg_try_advisory_xact_lock(%1, %2)").arg(kWriteLocks).arg(table)) ==
           QLatin1String("t");
}

void lockSchemaUpgrade(PgConnection& connection)
{
    connection.value(QStringLiteral("SELECT pg_advisory_xact_lock(%1, %2)").arg(kWriteLocks).arg(kSchemaUpgrade));
}

} // namespace DatabaseServer
