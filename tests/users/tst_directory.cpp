// The directory sync against the run's own OpenLDAP server (tests/support/slapd.py): its matching rules,
// paging past the server's size limit, TLS, certificates and passwords, and the nightly job's step.
#include "users/DirectorySync.h"
#include "support/CliRunner.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

// The sync's login, and two branches whose sizes the tests count on: 200 entries under small and
// 1500 under large.
const QString kSync = QStringLiteral("cn=sync,dc=example,dc=test");
const QString kSmall = QStringLiteral("ou=small,dc=example,dc=test");
const QString kLarge = QStringLiteral("ou=large,dc=example,dc=test");

QString folder()
{
    // Empty where the variable is not set; initTestCase() then stops the run.
    return qEnvironmentVariable("KELVORA_LDAP_FOLDER");
}

// The server's URI of a kind: ldapi, ldap or ldaps.
QString uri(const QString& kind)
{
    QFile f(folder() + "/uris");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A line is the kind, a blank and the URI. The blank is part of the comparison: without it
    // "ldap" would also match the line of "ldapi" or "ldaps".
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(kind.toUtf8() + ' '))
            return QString::fromUtf8(line.mid(kind.size() + 1));
    return {};
}

QString passwordFile()
{
    return folder() + "/sync.password";
}

QStringList syncArgs(const QString& kind, const QString& base, const QString& db)
{
    // The password file's path stands right after its option: passwords() finds it by value to
    // replace it, and removes the option and the path as a pair.
    return {"directory-sync",  "--ldap",       uri(kind),    "--base", base, "--bind", kSync,
            "--password-file", passwordFile(), "--database", db};
}

// Every user as LOGIN=display, and every membership as group:LOGIN, sorted.
QString listing(const QString& db)
{
    // The first field of a user's line is dropped: "7", "SUSER0001", "Иванов" between tabs become
    // "SUSER0001=Иванов". A database without users and groups gives "".
    QStringList lines = runKelvora({"users", "--database", db}).out.split('\n', Qt::SkipEmptyParts);
    for (QString& l : lines)
        l = l.section('\t', 1, 1) + '=' + l.section('\t', 2);
    for (const QString& m : runKelvora({"groups", "--database", db}).out.split('\n', Qt::SkipEmptyParts))
        lines << m.section('\t', 0, 0) + ':' + m.section('\t', 1);
    // Sorted, so that two listings can be compared whatever order the command prints in.
    lines.sort();
    return lines.join('\n');
}

} // namespace

// The matching, filter and plan tests call DirectorySync directly. The others close their
// TestDatabase, run the command on its path, and mostly read the result back with listing().
class tst_Directory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void matches_data();
    void matches();
    void escapedFilter();
    void filterForm_data();
    void filterForm();
    void plan();
    void planIsTheSameInAnyOrder();
    void syncSetsNamesAndGroups();
    void exactSyncSaysTheSameLines();
    void pagesPastTheSizeLimit();
    void tls_data();
    void tls();
    void passwords();
    void nightlyStep();
    void unreachableServer();
};

void tst_Directory::initTestCase()
{
    // A failure here makes QtTest skip the remaining test functions, so they need not check for
    // the server themselves.
    QVERIFY2(!folder().isEmpty() && !uri("ldapi").isEmpty(), "the run's OpenLDAP server is not there");
}

// The column program is a login as the database holds it. A bare login matches whatever domain is
// asked for, and an empty domain takes any form. With a domain given, the part before the
// backslash, or the first label after the @, must equal it, in any case.
void tst_Directory::matches_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<bool>("match");
    QTest::newRow("bare") << "IVANOV"
                          << "" << true;
    QTest::newRow("bare, with a domain") << "IVANOV"
                                         << "ACME" << true;
    QTest::newRow("NetBIOS") << "ACME\\IVANOV"
                             << "" << true;
    QTest::newRow("NetBIOS, that domain") << "ACME\\IVANOV"
                                          << "acme" << true;
    QTest::newRow("NetBIOS, another domain") << "OTHER\\IVANOV"
                                             << "ACME" << false;
    QTest::newRow("realm") << "IVANOV@ACME.LOCAL"
                           << "" << true;
    QTest::newRow("realm, first label") << "ivanov@acme.local"
                                        << "ACME" << true;
    // The first label is SUB; ACME further on in the realm does not count.
    QTest::newRow("realm, another first label") << "IVANOV@SUB.ACME.LOCAL"
                                                << "ACME" << false;
    QTest::newRow("another person") << "IVANOVA"
                                    << "" << false;
    QTest::newRow("an address") << "192.168.0.57"
                                << "" << false;
}

void tst_Directory::matches()
{
    QFETCH(QString, program);
    QFETCH(QString, domain);
    QFETCH(bool, match);
    // The directory's login is in small letters throughout, so the rows with IVANOV also check
    // that case is ignored.
    QCOMPARE(DirectorySync::matches(program, "ivanov", domain), match);
}

void tst_Directory::escapedFilter()
{
    // Reads as a, \2a, b, \28, c, \29, \5c, d: a special character becomes a backslash and its two
    // hexadecimal digits. Letters outside ASCII stay as they are.
    QCOMPARE(DirectorySync::escapeFilterValue("a*b(c)\\d"), "a\\2ab\\28c\\29\\5cd");
    QCOMPARE(DirectorySync::escapeFilterValue("Отдел"), "Отдел");
    DirectorySync::Options o;
    QCOMPARE(DirectorySync::searchFilter(o), "(&(objectClass=person)(sAMAccountName=*))");
    // A filter without brackets gets them before it is joined with the condition on the login
    // attribute.
    o.filter = "ou=Staff";
    o.loginAttr = "uid";
    QCOMPARE(DirectorySync::searchFilter(o), "(&(ou=Staff)(uid=*))");
    // Put into the filter, this name would close its own bracket and open a second condition, so
    // it is refused as an attribute name.
    QVERIFY_THROWS_EXCEPTION(DirectorySync::DirectoryError,
                             DirectorySync::checkAttributeName("--login-attr", "uid)(objectClass=*"));
}

void tst_Directory::filterForm_data()
{
    // An empty reason means that the filter must be accepted; otherwise it is a part of the
    // message expected in the refusal.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("reason");
    QTest::newRow("none") << ""
                          << "";
    QTest::newRow("bare item") << "ou=Staff"
                               << "";
    // Blanks between the items of a list are accepted, and the lists may be nested.
    QTest::newRow("and, or, not, blanks between")
        << "(&(objectClass=user) (|(department=ИТ)(department=Склад)) (!(cn=svc*)))"
        << "";
    QTest::newRow("substrings, presence, escapes") << "(&(cn=*ив*ов*)(mail=*)(cn=a\\2ab))"
                                                   << "";
    QTest::newRow("Active Directory's disabled accounts") << "(!(userAccountControl:1.2.840.113556.1.4.803:=2))"
                                                          << "";
    // The attribute may be left out where a matching rule is named, unlike in "(=a)" below.
    QTest::newRow("extensible, dn and rule only") << "(:dn:2.5.13.5:=Иванов)"
                                                  << "";
    QTest::newRow("comparisons") << "(&(uidNumber>=1000)(uidNumber<=60000)(cn~=ivanov))"
                                 << "";
    QTest::newRow("bracket left open") << "(cn=a"
                                       << "не закрыта скобка";
    // Both inner items are closed here; the bracket left open is the outer one.
    QTest::newRow("and left open") << "(&(cn=a)(cn=b)"
                                   << "не закрыта скобка";
    QTest::newRow("text after it") << "(cn=a))"
                                   << "лишний текст после фильтра";
    QTest::newRow("no comparison") << "(cn)"
                                   << "нет знака сравнения";
    QTest::newRow("no attribute") << "(=a)"
                                  << "не указан атрибут";
    QTest::newRow("bad attribute") << "(1cn=a)"
                                   << "неверное имя атрибута «1cn»";
    QTest::newRow("bracket in a value") << "(cn=a(b)"
                                        << "«(» в значении";
    // A star is a wildcard in an equality, and has no meaning in an ordering comparison.
    QTest::newRow("star after >=") << "(uidNumber>=1*)"
                                   << "«*» допустима только после «=»";
    // The escape has one digit before the closing bracket, where two are needed.
    QTest::newRow("broken escape") << "(cn=a\\2)"
                                   << "две шестнадцатеричные цифры";
}

// The filter's form is checked before the server is asked, by the command (exit status 2) and the nightly job.
void tst_Directory::filterForm()
{
    QFETCH(QString, filter);
    QFETCH(QString, reason);
    DirectorySync::Options o;
    o.filter = filter;
    // Either way out is checked: a return is right only for an empty reason, and an exception only
    // for one that is given, with the reason in its text.
    try {
        DirectorySync::checkFilter(o);
        QVERIFY2(reason.isEmpty(), "a malformed filter was taken");
    } catch (const DirectorySync::DirectoryError& e) {
        QVERIFY2(!reason.isEmpty() && e.message().startsWith("Неверный фильтр поиска ") && e.message().contains(reason),
                 qPrintable(e.message()));
    }
}

void tst_Directory::plan()
{
    // An entry is its DN, login, name and groups. Petrov has no name and PC01$ ends in a dollar
    // sign, the two special cases of this list.
    const QList<DirectorySync::Entry> entries = {{"cn=i", "ivanov", QString("Иванов"), {"A"}},
                                                 {"cn=p", "Petrov", std::nullopt, {}},
                                                 {"cn=pc", "PC01$", QString("PC01"), {}},
                                                 {"cn=s", "sidorov", QString("Сидоров"), {}}};
    const DirectorySync::Plan p = DirectorySync::plan(
        entries, {"ACME\\IVANOV", "IVANOV@ACME.LOCAL", "OTHER\\PETROV", "SIDOROV@ACME.LOCAL", "PC01$", "X"}, "acme");
    QStringList got;
    // The groups are dereferenced without a check, so plan() must set them even for an entry that
    // has none: PETROV and SIDOROV end in an empty list.
    for (const PersonLine& person : p.people)
        got << person.logins.join('+') + '|' + person.name.value_or("-") + '|' + person.groups->join(',');
    // Several forms merge into the bare login; one form stays as it is; another domain's form is no match.
    QCOMPARE(got, QStringList(
                      {"IVANOV+ACME\\IVANOV+IVANOV@ACME.LOCAL|Иванов|A", "PETROV|-|", "SIDOROV@ACME.LOCAL|Сидоров|"}));
    // PC01$ is unknown although an entry has that very login: entries whose login ends in a dollar
    // sign are left out of the plan. OTHER\PETROV is unknown too, so Petrov's entry becomes a
    // person with the bare login PETROV.
    QCOMPARE(p.unknown, QStringList({"OTHER\\PETROV", "PC01$", "X"}));
}

// A directory hands out its entries and an entry's groups in an order of its own: the plan has one.
void tst_Directory::planIsTheSameInAnyOrder()
{
    // Two entries share a login in different case, so the login alone cannot settle their order.
    QList<DirectorySync::Entry> entries = {{"cn=s,ou=b", "sidorov", std::nullopt, {"Склад", "бухгалтерия", "ИТ"}},
                                           {"cn=i", "IVANOV", std::nullopt, {"ИТ", "Бухгалтерия"}},
                                           {"cn=s,ou=a", "Sidorov", QString("Сидоров"), {}},
                                           {"cn=a", "abramov", std::nullopt, {}}};
    const auto people = [](const QList<DirectorySync::Entry>& e) {
        QStringList out;
        for (const PersonLine& p : DirectorySync::plan(e, {"ACME\\IVANOV"}, QString()).people)
            out << p.logins.join('+') + '|' + p.groups->join(',');
        return out;
    };
    // The groups are sorted without regard to case: by character codes "ИТ" and "Склад" would come
    // before "бухгалтерия". The entry of ou=a comes before that of ou=b, though it is listed after
    // it above.
    const QStringList expected = {"ABRAMOV|", "ACME\\IVANOV|Бухгалтерия,ИТ", "SIDOROV|",
                                  "SIDOROV|бухгалтерия,ИТ,Склад"};
    QCOMPARE(people(entries), expected);
    // Both orders are turned round, the entries' and the groups' within them, and the plan must
    // not change.
    std::reverse(entries.begin(), entries.end());
    for (DirectorySync::Entry& e : entries)
        std::reverse(e.groups.begin(), e.groups.end());
    QCOMPARE(people(entries), expected);
}

void tst_Directory::syncSetsNamesAndGroups()
{
    TestDatabase t;
    // Five users for the cases of the sync: two forms of one login to merge, a realm form to keep,
    // a login of another domain, and one that the directory does not know.
    t.addUser("SUSER0001");
    t.addUser("ACME\\SUSER0001");
    t.addUser("SUSER0002@ACME.LOCAL");
    t.addUser("OTHER\\SUSER0003");
    t.addUser("STRANGER", "Посторонний");
    // The command opens the database in a process of its own. path() does not depend on the
    // connection and stays usable.
    t.db().Close();
    const QStringList args = syncArgs("ldapi", kSmall, t.path()) + QStringList{"--domain", "ACME"};

    const QString before = listing(t.path());
    const CliResult dry = runKelvora(args + QStringList{"--dry-run"});
    QCOMPARE(dry.exitCode, 0);
    QCOMPARE(listing(t.path()), before);

    const CliResult r = runKelvora(args);
    QCOMPARE(r.exitCode, 0);
    // Apart from its closing note, the dry run must print exactly what the real run prints.
    QCOMPARE(QString(dry.out).remove(" Пробный запуск: база данных не изменена."), r.out);
    QVERIFY(r.out.contains("ACME\\SUSER0001 объединен с SUSER0001\n"));
    QVERIFY(r.out.contains("Имя пользователя SUSER0002@ACME.LOCAL: Сотрудник small №2 (было: SUSER0002@ACME.LOCAL)\n"));
    QVERIFY(r.out.contains("Нет в каталоге, оставлен как есть: OTHER\\SUSER0003\n"));
    QVERIFY(r.out.contains("Нет в каталоге, оставлен как есть: STRANGER\n"));
    QVERIFY2(r.out.endsWith("Записей в каталоге: 200, логинов, которых нет в каталоге: 2. Итого: добавлено "
                            "пользователей: 198, изменено имен: 2, добавлено групп: 3, добавлено в группы: 200, "
                            "исключено из групп: 0, объединено логинов: 1, запомнено других логинов: 0.\n"),
             qPrintable(r.out.section(QLatin1Char('\n'), -2)));
    // Framed, so every line can be looked for with its line ends.
    const QString after = '\n' + listing(t.path()) + '\n';
    // The group's name is its DN's first value, the escaped comma read as part of it.
    QVERIFY(after.contains("\nОтдел продаж, главный:SUSER0002@ACME.LOCAL\n"));
    QVERIFY(after.contains("\nБухгалтерия:SUSER0000\n"));
    QVERIFY(after.contains("\nSUSER0001=Сотрудник small №1\n"));
    QVERIFY(after.contains("\nSTRANGER=Посторонний\n"));
    QVERIFY(after.contains("\nOTHER\\SUSER0003=OTHER\\SUSER0003\n"));
    // The database now has 202 users: five less the merged one, and 198 new. The two that the
    // directory does not know keep their names, which leaves 200.
    QCOMPARE(after.count("=Сотрудник small №"), 200);
    // A colon stands in the listing's membership lines alone, so this counts one membership for
    // each of the 200 entries.
    QCOMPARE(after.count(":"), 200);

    // A second run finds nothing to do: the totals are 0 and the listing is the same.
    const CliResult again = runKelvora(args);
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.out.endsWith("Итого: добавлено пользователей: 0, изменено имен: 0, добавлено групп: 0, добавлено в "
                                "группы: 0, исключено из групп: 0, объединено логинов: 0, запомнено других логинов: "
                                "0.\n"),
             qPrintable(again.out));
    QCOMPARE('\n' + listing(t.path()) + '\n', after);
}

// Runs in processes of their own, whose hashes differ: the dry runs say what the run does, in its order.
void tst_Directory::exactSyncSaysTheSameLines()
{
    TestDatabase t;
    // Two groups that the directory does not give to these users, so --exact has to end their
    // memberships.
    const auto a = t.addGroup("Старая А");
    const auto b = t.addGroup("старая Б");
    for (int i = 0; i < 20; ++i) {
        // The number is padded to four digits, SUSER0000 to SUSER0019, to match logins of the
        // directory.
        const auto id = t.addUser(QStringLiteral("SUSER%1").arg(i, 4, 10, QLatin1Char('0')));
        t.addMember(id, a);
        t.addMember(id, b);
    }
    t.db().Close();
    const QStringList args = syncArgs("ldapi", kSmall, t.path()) + QStringList{"--exact"};
    QStringList dry;
    // Several dry runs, because an order taken from a hash may agree once by chance.
    for (int i = 0; i < 3; ++i)
        dry << QString(runKelvora(args + QStringList{"--dry-run"}).out)
                   .remove(" Пробный запуск: база данных не изменена.");
    const CliResult r = runKelvora(args);
    QCOMPARE(r.exitCode, 0);
    for (const QString& d : std::as_const(dry))
        QCOMPARE(d, r.out);
    const QStringList endings = r.out.split('\n').filter(" исключен из группы ");
    // 20 users in two groups make 40 lines, group by group and by login within a group: index 19
    // is the last of the first group, and index 20 begins the second.
    QCOMPARE(endings.size(), 40);
    QCOMPARE(endings.first(), "SUSER0000 исключен из группы Старая А");
    QCOMPARE(endings[19], "SUSER0019 исключен из группы Старая А");
    QCOMPARE(endings[20], "SUSER0000 исключен из группы старая Б");
}

void tst_Directory::pagesPastTheSizeLimit()
{
    TestDatabase t;
    t.db().Close();
    // The server gives an ordinary entry 500 at a time; a search without pages would stop there.
    const CliResult r = runKelvora(syncArgs("ldapi", kLarge, t.path()) + QStringList{"--groups", "department"});
    QCOMPARE(r.exitCode, 0);
    // The comma after the number is part of the text looked for, so a longer number that begins
    // with 1500 does not pass.
    QVERIFY2(r.out.contains("Записей в каталоге: 1500,"), qPrintable(r.out.right(400)));
    const QString after = listing(t.path());
    QCOMPARE(after.count("=Сотрудник large №"), 1500);
    // The line break before the name and the colon after it pick out the lines of this group's
    // members, a quarter of the 1500.
    QCOMPARE(after.count("\nЛогистика:"), 375);
}

void tst_Directory::tls_data()
{
    // The text in said is looked for in the output where the exit status is 0, and in the errors
    // otherwise. @URI@ stands for the server's address, which tls() puts in.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("authority");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("ldaps") << "ldaps"
                           << "ca.pem" << 0 << "Записей в каталоге: 200";
    QTest::newRow("StartTLS") << "ldap"
                              << "ca.pem" << 0 << "Записей в каталоге: 200";
    QTest::newRow("ldaps, certificate of another authority")
        << "ldaps"
        << "other-ca.pem" << 1 << "kelvora: Сертификат сервера каталога " + QString("@URI@") + " не принят";
    QTest::newRow("StartTLS, certificate of another authority")
        << "ldap"
        << "other-ca.pem" << 1 << "kelvora: Сертификат сервера каталога " + QString("@URI@") + " не принят";
}

void tst_Directory::tls()
{
    QFETCH(QString, kind);
    QFETCH(QString, authority);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    said.replace("@URI@", uri(kind));
    TestDatabase t;
    t.db().Close();
    // The OpenLDAP library takes the file of accepted authorities from this variable, and the
    // command inherits it. It is removed right after the run and before the checks: a failed
    // QCOMPARE leaves the function at once, and the variable would then reach the later tests.
    qputenv("LDAPTLS_CACERT", (folder() + '/' + authority).toUtf8());
    const CliResult r = runKelvora(syncArgs(kind, kSmall, t.path()));
    qunsetenv("LDAPTLS_CACERT");
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2((exitCode == 0 ? r.out : r.err).contains(said), qPrintable(r.err));
    // A refused certificate must stop the sync before it writes any user or group.
    if (exitCode != 0)
        QCOMPARE(listing(t.path()), QString());
}

void tst_Directory::passwords()
{
    TestDatabase t;
    t.db().Close();
    QTemporaryDir dir;
    const QString wrong = dir.filePath("wrong.password");
    {
        // The inner block closes the file, so its text is on the disk before the command reads it.
        QFile f(wrong);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not-the-password-42\n");
    }
    // Set explicitly, since the umask may let others read a new file; the command would then
    // refuse the file, and the wrong password would never be tried.
    QVERIFY(QFile::setPermissions(wrong, QFile::ReadOwner | QFile::WriteOwner));
    QStringList args = syncArgs("ldapi", kSmall, t.path());
    args[args.indexOf(passwordFile())] = wrong;
    const CliResult refused = runKelvora(args);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("не принял вход cn=sync,dc=example,dc=test: неверное имя или пароль"),
             qPrintable(refused.err));
    // The password from the file must not be repeated in either stream.
    QVERIFY(!refused.err.contains("not-the-password") && !refused.out.contains("not-the-password"));

    // A file others may read is refused before anything is sent.
    QVERIFY(QFile::setPermissions(wrong, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    // The arguments are the same as before, and the refusal now comes from the file's permissions.
    const CliResult shared = runKelvora(args);
    QCOMPARE(shared.exitCode, 1);
    QVERIFY2(shared.err.contains("доступен не только владельцу: нужны права 0600"), qPrintable(shared.err));

    QStringList inArgs = syncArgs("ldapi", kSmall, t.path());
    const qsizetype at = inArgs.indexOf("--password-file");
    // Takes out the option and its value together; the value left alone would be an argument of
    // its own.
    inArgs.remove(at, 2);
    const CliResult noTerminal = runKelvora(inArgs);
    // Exit status 2 is for a command line that cannot be used, here a login with no password
    // given; the failures above, found while running, end with 1.
    QCOMPARE(noTerminal.exitCode, 2);
    QVERIFY2(noTerminal.err.contains("Не задан пароль для cn=sync"), qPrintable(noTerminal.err));
    const CliResult onLine = runKelvora(inArgs + QStringList{"--password", "secret"});
    QCOMPARE(onLine.exitCode, 2);
    QVERIFY(onLine.err.contains("Пароль в командной строке не принимается"));
    // The message about a password on the command line must not print that password.
    QVERIFY(!onLine.err.contains("secret"));
    const CliResult badUri =
        runKelvora({"directory-sync", "--ldap", "http://dc", "--base", "dc=x", "--database", t.path()});
    QCOMPARE(badUri.exitCode, 2);
    QVERIFY(badUri.err.contains("--ldap: адрес вида ldaps://"));
    // None of the refused runs above has written anything to the database.
    QCOMPARE(listing(t.path()), QString());
}

void tst_Directory::nightlyStep()
{
    TestDatabase t;
    t.db().Close();
    QTemporaryDir dir;
    const QString log = dir.filePath("access.log");
    {
        QFile f(log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One request by suser0005, in small letters, while the sync stores that login as
        // SUSER0005.
        f.write("1102075200.000 120 10.1.1.1 TCP_MISS/200 1000 GET http://mail.ru/ suser0005 DIRECT/10.0.0.1 "
                "text/html\n");
    }
    // Writes the job's settings with the given password file and returns their path, or an empty
    // text where the file cannot be opened. A second call overwrites the first settings. The file
    // is closed as the function returns, so the job started with the path reads it complete.
    const auto config = [&](const QString& password) {
        const QString path = dir.filePath("kelvora.conf");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        f.write(QStringLiteral("database = %1\nlogs = %2\nldap = %3\nldap-base = %4\nldap-bind = %5\n"
                               "ldap-password-file = %6\nldap-groups = department\n")
                    .arg(t.path(), log, uri("ldapi"), kSmall, kSync, password)
                    .toUtf8());
        return path;
    };
    // The step needs no option of its own: the ldap lines of the settings turn it on.
    const CliResult r = runKelvora({"nightly", "--config", config(passwordFile())});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith("Каталог: Записей в каталоге: 200,"), qPrintable(r.out));
    QVERIFY(r.out.contains("\nИмпорт: файлов 1, импортировано 1"));
    // The log's login arrived named: the sync ran before the import.
    QVERIFY(listing(t.path()).split('\n').contains("SUSER0005=Сотрудник small №5"));

    // A failed sync is told, the import still runs, and the job fails.
    const QString missing = dir.filePath("none.password");
    const CliResult failed = runKelvora({"nightly", "--config", config(missing)});
    // The failed step alone makes the status 1, as the import ends normally.
    QCOMPARE(failed.exitCode, 1);
    QVERIFY2(failed.out.startsWith("Каталог: синхронизация не выполнена: Не удалось прочитать файл пароля"),
             qPrintable(failed.out));
    // The log was imported by the first run, so it is counted as skipped; that the line is there
    // at all shows that the import was reached.
    QVERIFY(failed.out.contains("\nИмпорт: файлов 1, импортировано 0, пропущено (уже импортированы) 1"));
}

void tst_Directory::unreachableServer()
{
    // Nothing listens on port 1: the library's own words would be English.
    TestDatabase t;
    t.db().Close();
    // No login is given with --bind, so no password is asked for and the run gets as far as
    // connecting.
    const CliResult r = runKelvora(
        {"directory-sync", "--ldap", "ldap://127.0.0.1:1", "--base", "dc=example,dc=test", "--database", t.path()});
    QCOMPARE(r.exitCode, 1);
    // The address and the Russian text must stand together, with the full stop right after it and
    // no words of the library added.
    QVERIFY2(r.err.contains("(ldap://127.0.0.1:1): сервер каталога недоступен."), qPrintable(r.err));
}

// Needs no display: this macro makes a QCoreApplication, which is enough for tests without
// widgets.
QTEST_GUILESS_MAIN(tst_Directory)
#include "tst_directory.moc"
