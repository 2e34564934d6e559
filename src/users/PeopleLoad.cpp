/*
 * Brings a list of people into the database by working against an in-memory picture of its users,
 * groups, memberships and aliases. apply() opens a transaction, builds a Load from those tables,
 * passes the people through person() in list order and, for an exact load, then ends the
 * memberships the list left out. The database and the maps have to change together, since later
 * people are matched against the maps alone. Changes are told and counted in the shared Result as
 * they are made.
 */
#include "users/PeopleLoad.h"

#include "data/Database.h"
#include "data/Transaction.h"
#include "users/AliasRecords.h"
#include "users/UserMerge.h"
#include "users/UserRecords.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>
#include <tuple>

namespace PeopleLoad {

namespace {

using Id = std::int32_t;

// Packs a membership into one number for the set, the user in the upper 32 bits and the group in
// the lower: user 3 and group 5 give 3 * 4294967296 + 5 = 12884901893.
quint64 key(Id user, Id group)
{
    // The group goes through quint32 before it is widened; a negative id widened directly would
    // fill the upper half with ones and overwrite the user.
    return (static_cast<quint64>(static_cast<quint32>(user)) << 32) | static_cast<quint32>(group);
}

// The user list, its groups and memberships in memory for the length of one load, so 2,000 people
// cost no look-up by folded name in the engine each; every change goes to the engine and here.
class Load
{
public:
    Load(Database& db, Result& result) : m_db(db), m_result(result)
    {
        // The order by id puts the lowest id at the front of a login's list, and resolve() picks
        // the front.
        Statement users = db.prepare(QStringLiteral("SELECT id, name, display FROM Users ORDER BY id"));
        while (users.step())
            addUserRow(users.int32(0), users.text(1), users.text(2));
        Statement groups = db.prepare(QStringLiteral("SELECT id, name FROM Groups ORDER BY id"));
        while (groups.step()) {
            // Two groups whose names fold alike share one entry by name, and the lowest id keeps
            // it. Both stay in m_groupName, so removeUnnamed() still sees the second.
            const QString folded = Database::foldCase(groups.text(1));
            if (!m_groupByName.contains(folded))
                m_groupByName.insert(folded, groups.int32(0));
            m_groupName.insert(groups.int32(0), groups.text(1));
        }
        Statement members = db.prepare(QStringLiteral("SELECT user_id, group_id FROM Ingroup"));
        while (members.step())
            m_members.insert(key(members.int32(0), members.int32(1)));
        Statement aliases = db.prepare(QStringLiteral("SELECT folded, user_id FROM Aliases"));
        while (aliases.step())
            m_aliases.insert(aliases.text(0), aliases.int32(1));
    }

    // Merges come before the name and the groups for two reasons: a name given in the list then
    // overrides one taken over from a merged login, and memberships that came with the merge count
    // as held already, so they are not told as joined.
    void person(const PersonLine& p)
    {
        const Id into = resolve(p);
        for (qsizetype i = 1; i < p.logins.size(); ++i)
            mergeLogin(p, into, p.logins[i]);
        if (p.name && *p.name != m_display.value(into)) {
            const QString& login = m_login[into];
            m_result.lines << QStringLiteral("Имя пользователя %1: %2 (было: %3)").arg(login, *p.name, m_display[into]);
            m_db.Execute(QStringLiteral("UPDATE Users SET display = ?1 WHERE id IN (%1)").arg(idList(into)), {*p.name});
            for (const Id row : rows(into))
                m_display[row] = *p.name;
            ++m_result.namesChanged;
        }
        // No groups given differs from an empty list: the empty list still makes an entry in
        // m_named below, and an exact load then takes the person out of all groups.
        if (!p.groups)
            return;
        QSet<Id>& named = m_named[into];
        for (const QString& group : *p.groups) {
            const Id gid = groupId(group);
            named.insert(gid);
            bool joined = false;
            // A login held by several rows joins with all of them but is told and counted once:
            // with rows 4 and 9, and 4 already in the group, one insert is made for 9 and joined
            // grows by 1.
            for (const Id row : rows(into)) {
                if (m_members.contains(key(row, gid)))
                    continue;
                m_db.Execute(QStringLiteral("INSERT INTO Ingroup (user_id, group_id) VALUES (?1, ?2)"), {row, gid});
                m_members.insert(key(row, gid));
                joined = true;
            }
            if (joined) {
                m_result.lines << QStringLiteral("%1 добавлен в группу %2").arg(m_login[into], m_groupName[gid]);
                ++m_result.joined;
            }
        }
    }

    // The memberships of the people named with groups that the source does not name, ended by group, then
    // login: a set has no order of its own, and a dry run must say what the run does, in the same order.
    void removeUnnamed()
    {
        struct Ending
        {
            Id user;
            Id group;
        };
        QList<Ending> endings;
        for (auto it = m_named.cbegin(); it != m_named.cend(); ++it) {
            if (!m_login.contains(it.key()))
                continue;
            for (auto g = m_groupName.cbegin(); g != m_groupName.cend(); ++g) {
                if (it.value().contains(g.key()))
                    continue;
                for (const Id row : rows(it.key())) {
                    if (m_members.contains(key(row, g.key()))) {
                        endings.append({it.key(), g.key()});
                        break;
                    }
                }
            }
        }
        // The folded name is compared first, then the exact spelling, then the id, for the group
        // and after it the user. Groups "Ops" and "ops" fold alike and are still put in a fixed
        // order by spelling.
        const auto order = [this](const Ending& a, const Ending& b) {
            const auto text = [this](const Ending& e) {
                return std::tuple(Database::foldCase(m_groupName[e.group]), m_groupName[e.group], e.group,
                                  Database::foldCase(m_login[e.user]), m_login[e.user], e.user);
            };
            return text(a) < text(b);
        };
        std::sort(endings.begin(), endings.end(), order);
        for (const Ending& e : std::as_const(endings)) {
            for (const Id row : rows(e.user)) {
                if (!m_members.remove(key(row, e.group)))
                    continue;
                m_db.Execute(QStringLiteral("DELETE FROM Ingroup WHERE user_id = ?1 AND group_id = ?2"),
                             {row, e.group});
            }
            m_result.lines << QStringLiteral("%1 исключен из группы %2").arg(m_login[e.user], m_groupName[e.group]);
            ++m_result.left;
        }
    }

private:
    void addUserRow(Id id, const QString& login, const QString& display)
    {
        m_rows[Database::foldCase(login)].append(id);
        m_login.insert(id, login);
        m_display.insert(id, display);
    }

    // Every row of the user's login, the oldest first (a file may hold a login more than once).
    QList<Id> rows(Id user) const { return m_rows.value(Database::foldCase(m_login.value(user)), {user}); }

    QString idList(Id user) const { return UserRecords::idList(rows(user)); }

    // The user the person's first login names: his own, the one it was merged into, or a new one.
    Id resolve(const PersonLine& p)
    {
        const QString folded = Database::foldCase(p.logins.front());
        if (const auto it = m_rows.constFind(folded); it != m_rows.constEnd())
            return it->front();
        if (const auto it = m_aliases.constFind(folded); it != m_aliases.constEnd())
            return *it;
        const QString login = UserRecords::newUserLogin(p.logins.front());
        const QString display = p.name.value_or(login);
        const std::int64_t rowId = m_db.insertReturningId(
            QStringLiteral("INSERT INTO Users (name, display) VALUES (?1, ?2)"), {login, display});
        // The engine returns 64 bits and Id holds 32, so a larger number is refused rather than
        // cut; the row just inserted goes away with the uncommitted transaction.
        if (rowId > std::numeric_limits<Id>::max())
            throw PeopleError(p.where, QStringLiteral("исчерпаны номера пользователей"));
        const auto id = static_cast<Id>(rowId);
        addUserRow(id, login, display);
        m_result.lines << QStringLiteral("Добавлен пользователь %1: %2").arg(login, display);
        ++m_result.usersAdded;
        return id;
    }

    // A further login ends in one of four ways: it is the user's own or already merged into him
    // and nothing happens, it has rows and they are merged, it is an alias of somebody else and
    // the load stops, or it is unknown and is remembered as an alias.
    void mergeLogin(const PersonLine& p, Id into, const QString& login)
    {
        const QString folded = Database::foldCase(login);
        if (folded == Database::foldCase(m_login[into]))
            return;
        if (const auto it = m_rows.constFind(folded); it != m_rows.constEnd()) {
            // A copy: the entry is removed below.
            QList<Id> from = *it;
            const QString stored = m_login[from.front()];
            UserMerge::mergeRows(m_db, into, from, stored);
            // The same moves, here.
            if (m_display[into] == m_login[into]) {
                // Reached when the user has just his login for a name: the first merged row with a
                // real name supplies it. For ivanov shown as ivanov, a merged row iv shown as Ivan
                // changes the display to Ivan.
                for (const Id row : from) {
                    if (!UserRecords::isBlank(m_display[row]) && m_display[row] != m_login[row]) {
                        m_display[into] = m_display[row];
                        break;
                    }
                }
            }
            for (const Id row : from) {
                for (auto g = m_groupName.cbegin(); g != m_groupName.cend(); ++g)
                    if (m_members.remove(key(row, g.key())))
                        m_members.insert(key(into, g.key()));
                // Aliases of the merged row are pointed at the new user, which keeps a look-up to
                // one step: with c leading to 7 and 7 merged into 2, c now leads to 2.
                for (auto a = m_aliases.begin(); a != m_aliases.end(); ++a)
                    if (*a == row)
                        *a = into;
                m_login.remove(row);
                m_display.remove(row);
                // Taken out first: an erase may move the other entries of the hash.
                if (m_named.contains(row)) {
                    const QSet<Id> named = m_named.take(row);
                    m_named[into].unite(named);
                }
            }
            m_rows.remove(folded);
            m_aliases.insert(folded, into);
            m_result.lines << UserMerge::mergedLine(stored, m_login[into]);
            ++m_result.merged;
            return;
        }
        if (const auto it = m_aliases.constFind(folded); it != m_aliases.constEnd()) {
            if (*it == into)
                return;
            throw PeopleError(
                p.where, QStringLiteral("логин %1 уже объединен с пользователем %2").arg(login, m_login.value(*it)));
        }
        AliasRecords::add(m_db, login, into);
        m_aliases.insert(folded, into);
        m_result.lines << QStringLiteral("%1 запомнен как другой логин пользователя %2").arg(login, m_login[into]);
        ++m_result.aliases;
    }

    // Finds a group by its folded name or adds it under the spelling first met, and enters it in
    // both maps so that the next mention reuses the id.
    Id groupId(const QString& name)
    {
        const QString folded = Database::foldCase(name);
        if (const auto it = m_groupByName.constFind(folded); it != m_groupByName.constEnd())
            return *it;
        const auto id =
            static_cast<Id>(m_db.insertReturningId(QStringLiteral("INSERT INTO Groups (name) VALUES (?1)"), {name}));
        m_groupByName.insert(folded, id);
        m_groupName.insert(id, name);
        m_result.lines << QStringLiteral("Добавлена группа %1").arg(name);
        ++m_result.groupsAdded;
        return id;
    }

    Database& m_db;
    Result& m_result;
    QHash<QString, QList<Id>> m_rows;
    QHash<Id, QString> m_login;
    QHash<Id, QString> m_display;
    QHash<QString, Id> m_aliases;
    QHash<QString, Id> m_groupByName;
    QHash<Id, QString> m_groupName;
    QSet<quint64> m_members;
    // The groups the source names for each person it gives groups for.
    QHash<Id, QSet<Id>> m_named;
};

} // namespace

QString Result::summary(bool dryRun) const
{
    QString text = QStringLiteral("Итого: добавлено пользователей: %1, изменено имен: %2, добавлено групп: %3, "
                                  "добавлено в группы: %4, исключено из групп: %5, объединено логинов: %6, "
                                  "запомнено других логинов: %7.")
                       .arg(usersAdded)
                       .arg(namesChanged)
                       .arg(groupsAdded)
                       .arg(joined)
                       .arg(left)
                       .arg(merged)
                       .arg(aliases);
    if (dryRun)
        text += QStringLiteral(" Пробный запуск: база данных не изменена.");
    return text;
}

// The transaction is opened before Load reads the tables and committed last; a dry run or a
// PeopleError leaves without the commit, and the changes are undone.
Result apply(Database& db, const QList<PersonLine>& people, const Options& options)
{
    Result result;
    Transaction tx(db);
    Load load(db, result);
    for (const PersonLine& p : people)
        load.person(p);
    // Has to wait for the last person: a later line may name more groups for someone or merge him
    // into another.
    if (options.exact)
        load.removeUnnamed();
    if (!options.dryRun)
        tx.commit();
    return result;
}

} // namespace PeopleLoad
