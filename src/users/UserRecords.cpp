#include "users/UserRecords.h"

#include "data/Database.h"
#include "data/Queries.h"
#include "data/Transaction.h"
#include "users/AliasRecords.h"

namespace UserRecords {

namespace {

// A change of which id a login names: the imports' locks as well as the users'.
constexpr WriteTables kLoginChange = WriteTables::Traf | WriteTables::Tmp | WriteTables::Directory;

} // namespace

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

QList<UserRow> usersInListOrder(Database& db)
{
    Statement rs = db.prepare(Queries::kUsersByLogin);
    QList<UserRow> out;
    while (rs.step())
        out.append({rs.int64(0), rs.text(1), rs.text(2)});
    return out;
}

QStringList loginsInListOrder(Database& db)
{
    Statement rs = db.prepare(Queries::kUsersByLogin);
    QStringList logins;
    while (rs.step()) {
        // Rows of one login are next to each other in this order.
        QString login = rs.text(1);
        if (logins.isEmpty() || logins.last() != login)
            logins << std::move(login);
    }
    return logins;
}

std::optional<std::int32_t> userId(Database& db, const QString& login)
{
    Statement rs = db.prepare(Queries::kUserIdByName);
    rs.bind(1, login);
    if (!rs.step())
        return std::nullopt;
    return rs.int32(0);
}

QList<std::int32_t> userIds(Database& db, const QString& login)
{
    Statement rs = db.prepare(Queries::kUserIdByName);
    rs.bind(1, login);
    QList<std::int32_t> ids;
    while (rs.step())
        ids << rs.int32(0);
    return ids;
}

QString idList(const QList<std::int32_t>& ids)
{
    QStringList texts;
    for (const std::int32_t id : ids)
        texts << QString::number(id);
    return texts.join(QLatin1Char(','));
}

std::optional<QString> displayName(Database& db, const QString& login)
{
    const auto id = userId(db, login);
    if (!id)
        return std::nullopt;
    Statement rs = db.prepare(QStringLiteral("SELECT display FROM Users WHERE id = ?1"));
    rs.bind(1, *id);
    if (!rs.step())
        return std::nullopt;
    return rs.text(0);
}

QString newUserLogin(const QString& typed)
{
    return typed.toUpper();
}

QString newUserDisplay(const QString& login, const QString& typed)
{
    return isBlank(typed) ? login : typed;
}

Outcome addUser(Database& db, const QString& login, const QString& display, std::int32_t* id)
{
    if (isBlank(login))
        return Outcome::EmptyName;
    // The users' lock alone: an import that makes the same login meanwhile waits for it, or it for the
    // import, and the loser finds the row.
    Transaction tx(db, WriteTables::Directory);
    // A merged login is taken too: the import counts it for the person it was merged into.
    if (userId(db, login) || AliasRecords::owner(db, login))
        return Outcome::Duplicate;
    const auto rowId = static_cast<std::int32_t>(
        db.insertReturningId(QStringLiteral("INSERT INTO Users (name, display) VALUES (?1, ?2)"), {login, display}));
    tx.commit();
    if (id)
        *id = rowId;
    return Outcome::Done;
}

int removeUsers(Database& db, const QStringList& logins)
{
    int removed = 0;
    // The traffic tables' locks too: an import that holds a removed user's id in its directory must not
    // go on writing rows for it, so a removal waits for the imports at work and they for it.
    Transaction tx(db, kLoginChange);
    for (const QString& login : logins) {
        const QList<std::int32_t> ids = userIds(db, login);
        if (ids.isEmpty())
            continue;
        // The user's other logins go with him, so a later import makes them again rather than count
        // their traffic for an id no login has.
        AliasRecords::removeForUsers(db, ids);
        for (const std::int32_t id : ids) {
            db.Execute(QStringLiteral("DELETE FROM Ingroup WHERE user_id = ?1"), {id});
            db.Execute(QStringLiteral("DELETE FROM Users WHERE id = ?1"), {id});
        }
        ++removed;
    }
    tx.commit();
    return removed;
}

Outcome setDisplay(Database& db, const QString& login, const QString& display)
{
    // An import does not read display names.
    Transaction tx(db, WriteTables::Directory);
    const QList<std::int32_t> ids = userIds(db, login);
    if (ids.isEmpty())
        return Outcome::NoSuchUser;
    db.Execute(QStringLiteral("UPDATE Users SET display = ?1 WHERE id IN (%1)").arg(idList(ids)), {display});
    tx.commit();
    return Outcome::Done;
}

Outcome changeUser(Database& db, const QString& login, const QString& newLogin, const QString& newDisplay)
{
    if (isBlank(newLogin))
        return Outcome::EmptyName;
    // A new login for an id: an import at work would count the old login's and the new one's lines both
    // for it, where one after the other counts them apart.
    Transaction tx(db, kLoginChange);
    const QList<std::int32_t> ids = userIds(db, login);
    if (ids.isEmpty())
        return Outcome::NoSuchUser;
    for (const std::int32_t other : userIds(db, newLogin)) {
        if (!ids.contains(other))
            return Outcome::Duplicate;
    }
    if (AliasRecords::owner(db, newLogin))
        return Outcome::Duplicate;
    db.Execute(QStringLiteral("UPDATE Users SET name = ?1, display = ?2 WHERE id IN (%1)").arg(idList(ids)),
               {newLogin, newDisplay});
    tx.commit();
    return Outcome::Done;
}

} // namespace UserRecords
