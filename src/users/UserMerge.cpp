/*
 * Merges users by moving what hangs on their ids to another user's id, deleting their rows and
 * keeping their logins as aliases. merge resolves the logins one by one inside a single
 * transaction and calls mergeRows for those that still have rows; any refusal returns before the
 * commit. unmerge only ends an alias and moves nothing back.
 */
#include "users/UserMerge.h"

#include "data/Database.h"
#include "data/Transaction.h"
#include "users/AliasRecords.h"
#include "users/UserRecords.h"

namespace UserMerge {

namespace {

struct NameRow
{
    QString login;
    QString display;
};

NameRow names(Database& db, std::int32_t id)
{
    Statement rs = db.prepare(QStringLiteral("SELECT name, display FROM Users WHERE id = ?1"));
    rs.bind(1, id);
    if (!rs.step())
        return {};
    return {rs.text(0), rs.text(1)};
}

QString loginOf(Database& db, std::int32_t id)
{
    return names(db, id).login;
}

} // namespace

QString mergedLine(const QString& login, const QString& into)
{
    // The two-argument arg fills both places in one pass, so a login that itself contains %2 is
    // not substituted again.
    return QStringLiteral("%1 объединен с %2").arg(login, into);
}

// intoId must not be among fromIds, as every row in fromIds is deleted at the end. merge ensures
// this by refusing a login equal to INTO and passes only non-empty lists.
void mergeRows(Database& db, std::int32_t intoId, const QList<std::int32_t>& fromIds, const QString& fromLogin)
{
    const QString from = UserRecords::idList(fromIds);
    // The traffic keeps its rows and the ledger its records: only the user they count for changes, so every
    // record's sums still equal those of its rows.
    for (const char* table : {"Traf", "Tmp", "Tm", "Denials", "CacheHits"})
        db.Execute(QStringLiteral("UPDATE %1 SET user_id = ?1 WHERE user_id IN (%2)").arg(QLatin1String(table), from),
                   {intoId});
    // The selected parameter is typed: the server deduces one type per parameter and would take a bare one
    // in the select list for text, then for an integer in the comparison.
    db.Execute(QStringLiteral("INSERT INTO Ingroup (user_id, group_id) SELECT DISTINCT CAST(?1 AS INTEGER), group_id "
                              "FROM Ingroup WHERE user_id IN (%1) AND group_id NOT IN (SELECT group_id FROM Ingroup "
                              "WHERE user_id = ?1)")
                   .arg(from),
               {intoId});
    // Only after the copy above, which reads these rows. With INTO in groups 1 and 2 and the
    // merged user in 2 and 3, only 3 was added.
    db.Execute(QStringLiteral("DELETE FROM Ingroup WHERE user_id IN (%1)").arg(from));
    const NameRow into = names(db, intoId);
    // A display name equal to the login counts as not chosen. The first merged row with a
    // non-blank name other than its own login supplies it, which is why this runs before the rows
    // are deleted.
    if (into.display == into.login) {
        for (const std::int32_t id : fromIds) {
            const NameRow merged = names(db, id);
            if (!UserRecords::isBlank(merged.display) && merged.display != merged.login) {
                db.Execute(QStringLiteral("UPDATE Users SET display = ?1 WHERE id = ?2"), {merged.display, intoId});
                break;
            }
        }
    }
    AliasRecords::moveToUser(db, fromIds, intoId);
    db.Execute(QStringLiteral("DELETE FROM Users WHERE id IN (%1)").arg(from));
    AliasRecords::add(db, fromLogin, intoId);
}

Result merge(Database& db, const QString& into, const QStringList& logins)
{
    Result result;
    // Rows of both traffic tables and of Tm change hands: every lock.
    Transaction tx(db, WriteTables::All);
    const auto intoId = UserRecords::userId(db, into);
    if (!intoId) {
        result.status = Status::NoSuchUser;
        result.names << into;
        return result;
    }
    const QString intoLogin = loginOf(db, *intoId);
    const QString folded = Database::foldCase(intoLogin);
    QStringList missing;
    // A login given twice does no harm: the first pass merges it and adds the alias, the second
    // finds no rows and reports it as already merged.
    for (const QString& login : logins) {
        if (Database::foldCase(login) == folded) {
            result.status = Status::SameUser;
            result.names = {login};
            return result;
        }
        const QList<std::int32_t> ids = UserRecords::userIds(db, login);
        if (!ids.isEmpty()) {
            // The alias and the report use the login as stored, not as typed.
            const QString stored = loginOf(db, ids.front());
            mergeRows(db, *intoId, ids, stored);
            result.lines << mergedLine(stored, intoLogin);
            continue;
        }
        if (const auto owner = AliasRecords::owner(db, login)) {
            if (*owner == *intoId) {
                result.lines << QStringLiteral("%1 уже объединен с %2").arg(login, intoLogin);
                continue;
            }
            result.status = Status::AliasOfAnother;
            result.names = {login, loginOf(db, *owner)};
            return result;
        }
        missing << login;
    }
    if (!missing.isEmpty()) {
        result.status = Status::NoSuchUser;
        result.names = missing;
        // These lines tell of merges that are not committed.
        result.lines.clear();
        return result;
    }
    tx.commit();
    return result;
}

Unmerge unmerge(Database& db, const QString& into, const QString& login)
{
    Transaction tx(db);
    const auto intoId = UserRecords::userId(db, into);
    if (!intoId)
        return Unmerge::NoSuchUser;
    // Without such an alias the function returns before the commit.
    if (!AliasRecords::remove(db, login, *intoId))
        return Unmerge::NoSuchAlias;
    tx.commit();
    return Unmerge::Done;
}

} // namespace UserMerge
