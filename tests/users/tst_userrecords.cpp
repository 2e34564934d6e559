/*
 * Runs the user and group record operations against a real database and checks both what each call
 * returns and which rows it leaves behind. Tests seed rows through the TestDatabase helpers, make
 * the call, then read the tables back, so a right result over wrong rows still fails. Qt Test
 * fills a table from a slot ending in _data and runs the slot of the same name once per row. Each
 * database is local to its test function, so no rows pass from one test or table row to the next.
 */
#include "users/GroupRecords.h"
#include "users/UserRecords.h"
#include "support/TestDatabase.h"

#include <QTest>

using UserRecords::Outcome;

namespace {

// Sorts before joining, so comparisons don't depend on the order in which memberLogins returns the
// logins. An empty list becomes an empty string.
QString members(TestDatabase& t, const QString& group)
{
    QStringList logins = GroupRecords::memberLogins(t.db(), group);
    logins.sort();
    return logins.join(QLatin1Char(','));
}

} // namespace

// Lets addColumn and QFETCH carry an Outcome through Qt's meta-type system. The macro specialises
// a Qt template, so it has to stay at global scope and ahead of the first table that uses the
// type.
Q_DECLARE_METATYPE(UserRecords::Outcome)

class tst_UserRecords : public QObject
{
    Q_OBJECT
private slots:
    void newUserTexts_data();
    void newUserTexts();
    void addUser_data();
    void addUser();
    void namesTravelAsParameters();
    void removeUsersTakesMembershipsFirst();
    void recreatedUserGetsANewId();
    void changeUser_data();
    void changeUser();
    void addGroup_data();
    void addGroup();
    void removeGroup();
    void membership();
    void membershipWithoutGroup();
    void loginHeldTwiceIsOneUser();
    void menuGroups();
};

void tst_UserRecords::newUserTexts_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("storedLogin");
    QTest::addColumn<QString>("storedDisplay");
    QTest::newRow("empty display") << "user1"
                                   << ""
                                   << "USER1"
                                   << "USER1";
    // A display made of blanks alone counts as missing and is replaced by the login, just like an
    // empty one.
    QTest::newRow("blank display") << "user1"
                                   << "   "
                                   << "USER1"
                                   << "USER1";
    // Blanks matter only when there is nothing else: a display with other characters is stored
    // untrimmed.
    QTest::newRow("display kept with its blanks") << "user1"
                                                  << " Иван Петров "
                                                  << "USER1"
                                                  << " Иван Петров ";
    // The login is upper-cased but keeps its outer blanks, so " ab " and "ab" give two different
    // stored logins.
    QTest::newRow("login not trimmed") << " ab "
                                       << "x"
                                       << " AB "
                                       << "x";
    // Upper-casing has to reach beyond ASCII, and the display that falls back to the login shows
    // the same capitals.
    QTest::newRow("cyrillic upper-cased") << "иванов"
                                          << ""
                                          << "ИВАНОВ"
                                          << "ИВАНОВ";
}

void tst_UserRecords::newUserTexts()
{
    QFETCH(QString, login);
    QFETCH(QString, display);
    QFETCH(QString, storedLogin);
    QFETCH(QString, storedDisplay);
    const QString l = UserRecords::newUserLogin(login);
    QCOMPARE(l, storedLogin);
    // The display is worked out from the login already in its stored form, not from the typed one.
    // That is why "user1" with an empty display gives USER1 for both.
    QCOMPARE(UserRecords::newUserDisplay(l, display), storedDisplay);
}

void tst_UserRecords::addUser_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("login");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("new") << "USER1"
                         << "USER2" << Outcome::Done;
    QTest::newRow("same login") << "USER1"
                                << "USER1" << Outcome::Duplicate;
    // The seeded row is in lower case here, so the duplicate check can't rely on stored logins
    // being in capitals; both sides must be compared without case.
    QTest::newRow("stored in another case") << "user1"
                                            << "USER1" << Outcome::Duplicate;
    QTest::newRow("cyrillic in another case") << "иванов"
                                              << "ИВАНОВ" << Outcome::Duplicate;
    QTest::newRow("empty") << "USER1"
                           << "" << Outcome::EmptyName;
    // Blanks are refused as an empty name, although newUserLogin itself does not trim.
    QTest::newRow("blanks only") << "USER1"
                                 << "   " << Outcome::EmptyName;
}

void tst_UserRecords::addUser()
{
    QFETCH(QString, existing);
    QFETCH(QString, login);
    QFETCH(Outcome, outcome);
    TestDatabase t;
    t.addUser(existing);
    std::int32_t id = 0;
    QCOMPARE(UserRecords::addUser(t.db(), login, QStringLiteral("Имя"), &id), outcome);
    // One user is seeded, so a successful add makes two rows and any refusal must leave the one.
    QCOMPARE(t.count(QStringLiteral("Users")), outcome == Outcome::Done ? 2 : 1);
    // The new id is read only after Done; nothing is expected of it on a refusal. Looking the row
    // up by that id shows that it belongs to the row just written.
    if (outcome == Outcome::Done) {
        QCOMPARE(t.scalar(QStringLiteral("SELECT name || '|' || display FROM Users WHERE id = ?1"), {id}),
                 login + QStringLiteral("|Имя"));
    }
}

void tst_UserRecords::namesTravelAsParameters()
{
    TestDatabase t;
    // Pasted into a statement, the quote in this login would end the string literal and the rest
    // would be read as SQL. Bound as a parameter, it is plain text that can be stored, found and
    // removed like any login.
    const QString login = QStringLiteral("O'NEIL'); DROP TABLE Users; --");
    QCOMPARE(UserRecords::addUser(t.db(), login, login), Outcome::Done);
    QCOMPARE(UserRecords::userId(t.db(), login).has_value(), true);
    QCOMPARE(GroupRecords::addGroup(t.db(), QStringLiteral("a' OR '1'='1")), Outcome::Done);
    QCOMPARE(GroupRecords::addGroup(t.db(), QStringLiteral("b")), Outcome::Done);
    QCOMPARE(GroupRecords::addMembers(t.db(), QStringLiteral("a' OR '1'='1"), {login}), 1);
    // If the first group's name were pasted into a condition, its OR would hold for every group
    // and b would gain the member too. An empty b shows that the name matched one group only.
    QCOMPARE(members(t, QStringLiteral("b")), QString());
    QCOMPARE(UserRecords::removeUsers(t.db(), {login}), 1);
    QCOMPARE(t.count(QStringLiteral("Users")), 0);
}

void tst_UserRecords::removeUsersTakesMembershipsFirst()
{
    TestDatabase t;
    const auto a = t.addUser(QStringLiteral("A"));
    const auto b = t.addUser(QStringLiteral("B"));
    const auto c = t.addUser(QStringLiteral("C"));
    const auto g1 = t.addGroup(QStringLiteral("g1"));
    const auto g2 = t.addGroup(QStringLiteral("g2"));
    // Four memberships: A in both groups, B in g1, C in g2. Removing A and B must take three of
    // them and leave C's.
    t.addMember(a, g1);
    t.addMember(a, g2);
    t.addMember(b, g1);
    t.addMember(c, g2);
    // Logins that have no row any more are passed over; the lower case one still finds A.
    QCOMPARE(UserRecords::removeUsers(t.db(), {QStringLiteral("a"), QStringLiteral("GONE"), QStringLiteral("B")}), 2);
    // The result above counts users removed, not logins passed: three were given, GONE has no row,
    // so it is 2.
    QCOMPARE(t.count(QStringLiteral("Users")), 1);
    QCOMPARE(t.count(QStringLiteral("Groups")), 2);
    // Groups outlive their members: g1 is left without any, and the one membership row still there
    // is C's in g2.
    QCOMPARE(t.scalar(QStringLiteral("SELECT group_concat(user_id || ':' || group_id) FROM Ingroup")),
             QStringLiteral("%1:%2").arg(c).arg(g2));
    // A second removal of the same logins changes nothing.
    QCOMPARE(UserRecords::removeUsers(t.db(), {QStringLiteral("A"), QStringLiteral("B")}), 0);
    QCOMPARE(t.count(QStringLiteral("Users")), 1);
}

// Traffic rows keep the id of a removed user. If that id were given out again, a new user would
// inherit the old one's traffic, even under a different login.
void tst_UserRecords::recreatedUserGetsANewId()
{
    TestDatabase t;
    t.addUser(QStringLiteral("FIRST"));
    // This user gets the highest id, the case where reuse would show: with ids 1 and 2, removing 2
    // and then taking the highest plus one would give 2 again.
    const auto old = t.addUser(QStringLiteral("USER1"));
    t.addTraffic(QStringLiteral("Traf"), old, QStringLiteral("a.ru"), 10, 20, QStringLiteral("01/02/05"));
    t.addTraffic(QStringLiteral("Tmp"), old, QStringLiteral("b.ru"), 1, 2, QStringLiteral("01/02/05"));
    QCOMPARE(UserRecords::removeUsers(t.db(), {QStringLiteral("USER1")}), 1);
    std::int32_t fresh = 0;
    QCOMPARE(UserRecords::addUser(t.db(), QStringLiteral("USER1"), QStringLiteral("USER1"), &fresh), Outcome::Done);
    QVERIFY(fresh > old);
    QCOMPARE(*UserRecords::userId(t.db(), QStringLiteral("USER1")), fresh);
    // The old traffic stays where it was and belongs to nobody.
    for (const char* table : {"Traf", "Tmp"}) {
        // The left join keeps traffic rows without a user, and the IS NULL test picks just those.
        // A table name can't be bound as a parameter, so it is put into the text, while the id is
        // bound.
        const QString q = QStringLiteral("SELECT COUNT(*) FROM %1 LEFT JOIN Users ON Users.id = %1.user_id "
                                         "WHERE Users.id IS NULL AND %1.user_id = ?1")
                              .arg(QLatin1String(table));
        QCOMPARE(t.scalar(q, {old}), QStringLiteral("1"));
        QCOMPARE(
            t.scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE user_id = ?1").arg(QLatin1String(table)), {fresh}),
            QStringLiteral("0"));
    }
}

// Each row edits USER1 while USER2 stands beside it. The last column lists both users as
// login|display, so a refused change that still wrote something would show.
void tst_UserRecords::changeUser_data()
{
    QTest::addColumn<QString>("newLogin");
    QTest::addColumn<QString>("newDisplay");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("after"); // all rows, id order
    QTest::newRow("display only") << "USER1"
                                  << " Иван " << Outcome::Done << "USER1| Иван ,USER2|USER2";
    // A rename keeps the typed case, unlike newUserLogin, which upper-cases.
    QTest::newRow("renamed as typed") << "petrov"
                                      << "Петров" << Outcome::Done << "petrov|Петров,USER2|USER2";
    // The duplicate check has to pass over the user's own row, or changing only the case of a
    // login would be refused.
    QTest::newRow("own login in another case") << "user1"
                                               << "x" << Outcome::Done << "user1|x,USER2|USER2";
    QTest::newRow("another user's login") << "user2"
                                          << "x" << Outcome::Duplicate << "USER1|USER1,USER2|USER2";
    QTest::newRow("empty login") << ""
                                 << "x" << Outcome::EmptyName << "USER1|USER1,USER2|USER2";
    QTest::newRow("blank login") << "  "
                                 << "x" << Outcome::EmptyName << "USER1|USER1,USER2|USER2";
    // An empty display is stored as it is when editing; the fallback to the login belongs to
    // newUserDisplay alone.
    QTest::newRow("empty display kept") << "USER1"
                                        << "" << Outcome::Done << "USER1|,USER2|USER2";
}

void tst_UserRecords::changeUser()
{
    QFETCH(QString, newLogin);
    QFETCH(QString, newDisplay);
    QFETCH(Outcome, outcome);
    QFETCH(QString, after);
    TestDatabase t;
    t.addUser(QStringLiteral("USER1"));
    t.addUser(QStringLiteral("USER2"));
    QCOMPARE(UserRecords::changeUser(t.db(), QStringLiteral("USER1"), newLogin, newDisplay), outcome);
    // group_concat joins rows in the order it receives them, so the inner query sorts by id first.
    QCOMPARE(
        t.scalar(QStringLiteral("SELECT group_concat(name || '|' || display) FROM (SELECT * FROM Users ORDER BY id)")),
        after);
}

void tst_UserRecords::addGroup_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Outcome>("outcome");
    // Group names are neither trimmed nor upper-cased, though the rows below show that they are
    // compared without case.
    QTest::newRow("new, kept as typed") << " Бухгалтерия " << Outcome::Done;
    QTest::newRow("same name") << "Отдел" << Outcome::Duplicate;
    QTest::newRow("another case") << "ОТДЕЛ" << Outcome::Duplicate;
    QTest::newRow("empty") << "" << Outcome::EmptyName;
    QTest::newRow("blanks") << " \t " << Outcome::EmptyName;
}

void tst_UserRecords::addGroup()
{
    QFETCH(QString, name);
    QFETCH(Outcome, outcome);
    TestDatabase t;
    t.addGroup(QStringLiteral("Отдел"));
    QCOMPARE(GroupRecords::addGroup(t.db(), name), outcome);
    QCOMPARE(t.count(QStringLiteral("Groups")), outcome == Outcome::Done ? 2 : 1);
    // Sorting by id downwards puts the added group ahead of the seeded one, so its name is what
    // gets compared.
    if (outcome == Outcome::Done)
        QCOMPARE(t.scalar(QStringLiteral("SELECT name FROM Groups ORDER BY id DESC")), name);
}

void tst_UserRecords::removeGroup()
{
    TestDatabase t;
    const auto u = t.addUser(QStringLiteral("A"));
    const auto g = t.addGroup(QStringLiteral("g"));
    t.addGroup(QStringLiteral("other"));
    t.addMember(u, g);
    // A group with members is refused and stays, as the count of two confirms. It can be removed
    // only once its last member has been taken out.
    QCOMPARE(GroupRecords::removeGroup(t.db(), QStringLiteral("g")), GroupRecords::RemoveGroup::HasMembers);
    QCOMPARE(t.count(QStringLiteral("Groups")), 2);
    QCOMPARE(GroupRecords::removeMembers(t.db(), QStringLiteral("g"), {QStringLiteral("A")}), 1);
    // The group is found without regard to case: it was added as g.
    QCOMPARE(GroupRecords::removeGroup(t.db(), QStringLiteral("G")), GroupRecords::RemoveGroup::Removed);
    QCOMPARE(t.scalar(QStringLiteral("SELECT group_concat(name) FROM Groups")), QStringLiteral("other"));
    QCOMPARE(GroupRecords::removeGroup(t.db(), QStringLiteral("g")), GroupRecords::RemoveGroup::NoSuchGroup);
}

void tst_UserRecords::membership()
{
    TestDatabase t;
    const auto a = t.addUser(QStringLiteral("A"));
    t.addUser(QStringLiteral("B"));
    t.addUser(QStringLiteral("C"));
    const auto g = t.addGroup(QStringLiteral("g"));
    t.addMember(a, g);
    const QStringList three{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("GONE")};
    // Four logins give 2: A is a member already and GONE has no user row, so only B and C are
    // added. Neither case makes the call fail.
    QCOMPARE(GroupRecords::addMembers(t.db(), QStringLiteral("g"), three), 2);
    QCOMPARE(t.count(QStringLiteral("Ingroup")), 3);
    QCOMPARE(members(t, QStringLiteral("g")), QStringLiteral("A,B,C"));
    QCOMPARE(GroupRecords::addMembers(t.db(), QStringLiteral("g"), {}), 0);
    QCOMPARE(GroupRecords::removeMembers(t.db(), QStringLiteral("g"), {QStringLiteral("B"), QStringLiteral("GONE")}),
             1);
    // B was taken out just before, so a repeated removal counts nothing.
    QCOMPARE(GroupRecords::removeMembers(t.db(), QStringLiteral("g"), {QStringLiteral("B")}), 0);
    QCOMPARE(members(t, QStringLiteral("g")), QStringLiteral("A,C"));
}

void tst_UserRecords::loginHeldTwiceIsOneUser()
{
    // The test depends on seeding two rows with one login, so it is skipped before any database is
    // made where that can't be done.
    if (TestDatabase::onServer())
        QSKIP("a server never holds a login twice");
    // Two rows of one login, as two writers at once used to leave them: listed once, and whatever
    // is done to the user is done to both rows.
    TestDatabase t;
    const auto first = t.addUser(QStringLiteral("DUP"), QStringLiteral("Дубль"));
    t.addUser(QStringLiteral("X"));
    const auto second = t.addUser(QStringLiteral("DUP"), QStringLiteral("Дубль второй"));
    t.addGroup(QStringLiteral("g"));
    t.addGroup(QStringLiteral("h"));
    QCOMPARE(UserRecords::loginsInListOrder(t.db()), (QStringList{"DUP", "X"}));

    // Adding counts the login once although a membership is written for each of its two rows.
    // Removing, further down, counts membership rows and returns 2.
    QCOMPARE(GroupRecords::addMembers(t.db(), QStringLiteral("g"), {QStringLiteral("DUP")}), 1);
    QCOMPARE(t.scalar(QStringLiteral("SELECT group_concat(user_id) FROM (SELECT user_id FROM Ingroup ORDER BY 1)")),
             QStringLiteral("%1,%2").arg(first).arg(second));
    QCOMPARE(members(t, QStringLiteral("g")), QStringLiteral("DUP"));
    // Both rows of DUP are in g, yet the menu must offer g once for removal and only h for adding.
    const GroupRecords::MenuGroups menu = GroupRecords::menuGroups(t.db(), QStringLiteral("DUP"));
    QCOMPARE(menu.unassign, QStringList{"g"});
    QCOMPARE(menu.assign, QStringList{"h"});
    QCOMPARE(GroupRecords::removeMembers(t.db(), QStringLiteral("g"), {QStringLiteral("DUP")}), 2);
    QCOMPARE(t.count(QStringLiteral("Ingroup")), 0);

    QCOMPARE(UserRecords::changeUser(t.db(), QStringLiteral("DUP"), QStringLiteral("NEW"), QStringLiteral("Новый")),
             Outcome::Done);
    QCOMPARE(t.scalar(QStringLiteral("SELECT group_concat(name || ':' || display) FROM Users WHERE id IN (?1, ?2)"),
                      {first, second}),
             QStringLiteral("NEW:Новый,NEW:Новый"));
    // NEW is now held by two rows, and another user must still be refused it.
    QCOMPARE(UserRecords::changeUser(t.db(), QStringLiteral("X"), QStringLiteral("NEW"), QStringLiteral("x")),
             Outcome::Duplicate);
    GroupRecords::addMembers(t.db(), QStringLiteral("h"), {QStringLiteral("NEW")});
    // Removal counts the login once while deleting both rows, and takes their memberships in h
    // along.
    QCOMPARE(UserRecords::removeUsers(t.db(), {QStringLiteral("NEW")}), 1);
    QCOMPARE(t.scalar(QStringLiteral("SELECT group_concat(name) FROM Users")), QStringLiteral("X"));
    QCOMPARE(t.count(QStringLiteral("Ingroup")), 0);
}

void tst_UserRecords::membershipWithoutGroup()
{
    TestDatabase t;
    t.addUser(QStringLiteral("A"));
    // The login exists, so only the missing group can make these calls give a false result. They
    // must not create the group or write a membership.
    QVERIFY(!GroupRecords::addMembers(t.db(), QStringLiteral("gone"), {QStringLiteral("A")}));
    QVERIFY(!GroupRecords::removeMembers(t.db(), QStringLiteral("gone"), {QStringLiteral("A")}));
    QCOMPARE(GroupRecords::memberLogins(t.db(), QStringLiteral("gone")), QStringList());
    QCOMPARE(t.count(QStringLiteral("Ingroup")), 0);
}

void tst_UserRecords::menuGroups()
{
    TestDatabase t;
    const auto a = t.addUser(QStringLiteral("A"));
    t.addUser(QStringLiteral("B"));
    const auto z = t.addGroup(QStringLiteral("zeta"));
    const auto b = t.addGroup(QStringLiteral("Beta"));
    t.addGroup(QStringLiteral("alpha"));
    t.addMember(a, z);
    // The doubled row must not make zeta appear twice in the unassign list.
    t.addMember(a, z); // recorded twice
    t.addMember(a, b);
    const QStringList all{QStringLiteral("zeta"), QStringLiteral("Beta"), QStringLiteral("alpha")};

    auto m = GroupRecords::menuGroups(t.db(), QStringLiteral("A"));
    QCOMPARE(m.assign, QStringList{QStringLiteral("alpha")});
    // With one known user selected, both lists are sorted without regard to case; m.all keeps the
    // order in which the groups were added.
    QCOMPARE(m.unassign, (QStringList{QStringLiteral("Beta"), QStringLiteral("zeta")}));
    QCOMPARE(m.all, all);

    m = GroupRecords::menuGroups(t.db(), QStringLiteral("B"));
    // Plain code-point order would put Beta ahead of alpha.
    QCOMPARE(m.assign, (QStringList{QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("zeta")}));
    QCOMPARE(m.unassign, QStringList());

    // None or several selected, or a login without a row: every group on both sides.
    for (const std::optional<QString>& login :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("GONE"))}) {
        // In this case the assign and unassign lists keep the order of m.all instead of being
        // sorted by name.
        m = GroupRecords::menuGroups(t.db(), login);
        QCOMPARE(m.assign, all);
        QCOMPARE(m.unassign, all);
        QCOMPARE(m.all, all);
    }
}

QTEST_GUILESS_MAIN(tst_UserRecords)
#include "tst_userrecords.moc"
