#include "users/AliasRecords.h"

#include "data/Database.h"
#include "data/Schema.h"

namespace AliasRecords {

namespace {

// Ids read from the database, as the text of an "IN (...)" list.
QString idList(const QList<std::int32_t>& ids)
{
    // Integers need no quoting; ids 4 and 7 become "4,7".
    QStringList texts;
    for (const std::int32_t id : ids)
        texts << QString::number(id);
    return texts.join(QLatin1Char(','));
}

} // namespace

std::optional<std::int32_t> owner(Database& db, const QString& login)
{
    if (!Schema::hasAliases(db))
        return std::nullopt;
    Statement rs = db.prepare(QStringLiteral("SELECT user_id FROM Aliases WHERE folded = ?1"));
    rs.bind(1, Database::foldCase(login));
    if (!rs.step())
        return std::nullopt;
    return rs.int32(0);
}

void add(Database& db, const QString& login, std::int32_t userId)
{
    db.Execute(QStringLiteral("INSERT INTO Aliases (folded, alias, user_id) VALUES (?1, ?2, ?3)"),
               {Database::foldCase(login), login, userId});
}

bool remove(Database& db, const QString& login, std::int32_t userId)
{
    // The user is part of the condition, so another user's alias stays and the result is false.
    db.Execute(QStringLiteral("DELETE FROM Aliases WHERE folded = ?1 AND user_id = ?2"),
               {Database::foldCase(login), userId});
    return db.changes() > 0;
}

void moveToUser(Database& db, const QList<std::int32_t>& fromIds, std::int32_t intoId)
{
    // With no ids there is nothing to move, and the list in the statement would be empty.
    if (fromIds.isEmpty())
        return;
    // arg() fills only %1; ?1 stays for the engine to bind to intoId.
    db.Execute(QStringLiteral("UPDATE Aliases SET user_id = ?1 WHERE user_id IN (%1)").arg(idList(fromIds)), {intoId});
}

void removeForUsers(Database& db, const QList<std::int32_t>& ids)
{
    if (ids.isEmpty() || !Schema::hasAliases(db))
        return;
    db.Execute(QStringLiteral("DELETE FROM Aliases WHERE user_id IN (%1)").arg(idList(ids)));
}

QList<Alias> all(Database& db)
{
    QList<Alias> out;
    if (!Schema::hasAliases(db))
        return out;
    // By the columns' names: the server takes a column's number with a collation for a number.
    Statement rs = db.prepare(
        QStringLiteral("SELECT Aliases.alias, Users.name FROM Aliases INNER JOIN Users ON "
                       "Users.id = Aliases.user_id ORDER BY %1, Users.name, %2, Aliases.alias")
            .arg(Database::byName(QStringLiteral("Users.name")), Database::byName(QStringLiteral("Aliases.alias"))));
    while (rs.step())
        out.append({rs.text(0), rs.text(1)});
    return out;
}

} // namespace AliasRecords
