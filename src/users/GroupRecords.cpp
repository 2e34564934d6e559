/*
 * Finds, creates and deletes groups, and ties users to them through Ingroup rows that pair a
 * user_id with a group_id. Callers pass names and logins; groupId and memberRows turn these into
 * row ids, and memberships are checked, added and ended by id. The writing functions open their
 * Transaction before the first lookup, so the check and the write it guards belong together, and
 * they reach commit only when nothing refused the request. The reading functions open no
 * transaction of their own.
 */
#include "users/GroupRecords.h"

#include "data/Database.h"
#include "data/Queries.h"
#include "data/Transaction.h"
#include "users/AliasRecords.h"

namespace GroupRecords {

namespace {

// Runs a query and keeps column 0 of each row, in the order the query yields them; an ORDER BY in
// the SQL is what sorts the list.
QStringList names(Database& db, const QString& sql, const QVariantList& params = {})
{
    Statement rs = db.prepare(sql);
    rs.bindAll(params);
    QStringList out;
    while (rs.step())
        out << rs.text(0);
    return out;
}

} // namespace

std::optional<std::int32_t> groupId(Database& db, const QString& name)
{
    Statement rs = db.prepare(Queries::kGroupIdByName);
    rs.bind(1, name);
    if (!rs.step())
        return std::nullopt;
    return rs.int32(0);
}

std::optional<QString> storedName(Database& db, const QString& name)
{
    // Going through groupId keeps the matching rule the same as for the other functions; the id
    // then fetches the spelling held in the table.
    const std::optional<std::int32_t> id = groupId(db, name);
    if (!id)
        return std::nullopt;
    Statement rs = db.prepare(QStringLiteral("SELECT name FROM Groups WHERE id = ?1"));
    rs.bind(1, *id);
    if (!rs.step())
        return std::nullopt;
    return rs.text(0);
}

Outcome addGroup(Database& db, const QString& name)
{
    if (UserRecords::isBlank(name))
        return Outcome::EmptyName;
    // Groups and memberships are no import's business: the users' lock alone.
    Transaction tx(db, WriteTables::Directory);
    // The lookup ignores letter case, so "SALES" is a duplicate when "Sales" exists.
    if (groupId(db, name))
        return Outcome::Duplicate;
    db.Execute(QStringLiteral("INSERT INTO Groups (name) VALUES (?1)"), {name});
    tx.commit();
    return Outcome::Done;
}

RemoveGroup removeGroup(Database& db, const QString& name)
{
    Transaction tx(db, WriteTables::Directory);
    const auto id = groupId(db, name);
    if (!id)
        return RemoveGroup::NoSuchGroup;
    // One row is enough to refuse. Users is not joined, so an Ingroup row blocks the removal even
    // if its user row is gone, although memberLogins would not list it.
    Statement members = db.prepare(QStringLiteral("SELECT user_id FROM Ingroup WHERE group_id = ?1 LIMIT 1"));
    members.bind(1, *id);
    if (members.step())
        return RemoveGroup::HasMembers;
    db.Execute(QStringLiteral("DELETE FROM Groups WHERE id = ?1"), {*id});
    tx.commit();
    return RemoveGroup::Removed;
}

QStringList memberLogins(Database& db, const QString& name)
{
    const auto id = groupId(db, name);
    if (!id)
        return {};
    // A login may have several rows in the group; DISTINCT lists it once.
    return names(db,
                 QStringLiteral("SELECT DISTINCT Users.name FROM Users INNER JOIN Ingroup ON Users.id = "
                                "Ingroup.user_id WHERE Ingroup.group_id = ?1"),
                 {*id});
}

QList<std::int32_t> memberRows(Database& db, const QString& login)
{
    // The login's own rows win; aliases are consulted only when it has none.
    QList<std::int32_t> own = UserRecords::userIds(db, login);
    if (!own.isEmpty())
        return own;
    const std::optional<std::int32_t> owner = AliasRecords::owner(db, login);
    if (!owner)
        return {};
    Statement rs = db.prepare(QStringLiteral("SELECT name FROM Users WHERE id = ?1"));
    rs.bind(1, *owner);
    if (!rs.step())
        return {};
    // From the owner's name back to all rows of that name: if an alias belongs to row 7 and rows 7
    // and 12 share its login, the result is both 7 and 12.
    return UserRecords::userIds(db, rs.text(0));
}

std::optional<int> addMembers(Database& db, const QString& group, const QStringList& logins, QStringList* missing)
{
    Transaction tx(db, WriteTables::Directory);
    const auto gid = groupId(db, group);
    if (!gid)
        return std::nullopt;
    // Both statements are prepared once and reused, so each needs a reset after its run before the
    // next bind.
    Statement isMember = db.prepare(QStringLiteral("SELECT 1 FROM Ingroup WHERE user_id = ?1 AND group_id = ?2"));
    Statement insert = db.prepare(QStringLiteral("INSERT INTO Ingroup (user_id, group_id) VALUES (?1, ?2)"));
    int made = 0;
    for (const QString& login : logins) {
        const QList<std::int32_t> uids = memberRows(db, login);
        if (uids.isEmpty()) {
            if (missing)
                *missing << login;
            continue;
        }
        // Every row of a login held more than once joins, so each of them counts in the group's reports.
        bool joined = false;
        // A login repeated in the list finds the rows inserted the first time and adds nothing.
        for (const std::int32_t uid : uids) {
            isMember.bind(1, uid).bind(2, *gid);
            const bool member = isMember.step();
            isMember.reset();
            if (member)
                continue;
            insert.bind(1, uid).bind(2, *gid);
            insert.run();
            insert.reset();
            joined = true;
        }
        // Counts logins, not rows: with row 7 already in the group and row 12 new, one row is
        // inserted and the count grows by 1; two new rows also add 1.
        if (joined)
            ++made;
    }
    tx.commit();
    return made;
}

std::optional<int> removeMembers(Database& db, const QString& group, const QStringList& logins, QStringList* missing)
{
    Transaction tx(db, WriteTables::Directory);
    const auto gid = groupId(db, group);
    if (!gid)
        return std::nullopt;
    int ended = 0;
    for (const QString& login : logins) {
        const QList<std::int32_t> uids = memberRows(db, login);
        if (uids.isEmpty()) {
            if (missing)
                *missing << login;
            continue;
        }
        for (const std::int32_t uid : uids) {
            db.Execute(QStringLiteral("DELETE FROM Ingroup WHERE user_id = ?1 AND group_id = ?2"), {uid, *gid});
            // Counts deleted rows, unlike addMembers: a login with two rows in the group adds 2, a
            // non-member 0. It has to be read before another statement changes the number.
            ended += db.changes();
        }
    }
    tx.commit();
    return ended;
}

QList<Membership> memberships(Database& db)
{
    // The left joins keep a group without members as one row with a NULL login. Sorting by
    // Groups.id after the name keeps groups whose names compare equal from mixing their members.
    Statement rs = db.prepare(
        QStringLiteral("SELECT Groups.name, Users.name FROM Groups LEFT JOIN Ingroup ON Ingroup.group_id = Groups.id "
                       "LEFT JOIN Users ON Users.id = Ingroup.user_id "
                       "ORDER BY %1, Groups.id, %2, Users.id")
            .arg(Database::byName(QStringLiteral("Groups.name")), Database::byName(QStringLiteral("Users.name"))));
    QList<Membership> out;
    while (rs.step())
        out.append({rs.text(0), rs.isNull(1) ? std::nullopt : std::optional<QString>(rs.text(1))});
    return out;
}

MenuGroups menuGroups(Database& db, const std::optional<QString>& singleLogin)
{
    MenuGroups out;
    out.all = names(db, QStringLiteral("SELECT name FROM Groups;"));
    // Only the login's own rows count here; unlike memberRows, no alias is followed.
    const QList<std::int32_t> uids = singleLogin ? UserRecords::userIds(db, *singleLogin) : QList<std::int32_t>();
    if (uids.isEmpty()) {
        out.assign = out.unassign = out.all;
        return out;
    }
    // By name as the engine sorted text, letter case ignored; a membership recorded twice
    // still lists its group once.
    // A login held more than once is in a group where any of its rows is.
    const QString ids = UserRecords::idList(uids);
    // The ids go into the SQL text because their number varies. If row 7 is in group A and row 12
    // in group B, both groups are left out here and offered by the query below.
    out.assign = names(db, QStringLiteral("SELECT name FROM Groups WHERE id NOT IN "
                                          "(SELECT group_id FROM Ingroup WHERE user_id IN (%1)) "
                                          "ORDER BY %2, name, id")
                               .arg(ids, Database::byName(QStringLiteral("name"))));
    out.unassign = names(db, QStringLiteral("SELECT name FROM Groups WHERE id IN "
                                            "(SELECT group_id FROM Ingroup WHERE user_id IN (%1)) "
                                            "ORDER BY %2, name, id")
                                 .arg(ids, Database::byName(QStringLiteral("name"))));
    return out;
}

} // namespace GroupRecords
