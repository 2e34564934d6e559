// People files and their load: the kinds told from the content, bad lines, and what a load changes.
#include "data/DbError.h"
#include "import/Cp1251.h"
#include "users/AliasRecords.h"
#include "users/GroupRecords.h"
#include "users/PeopleFile.h"
#include "users/PeopleLoad.h"
#include "users/UserRecords.h"
#include "support/TestDatabase.h"

#include <QTest>

namespace {

// One person as "logins|name|groups", groups joined by ",", "-" for what is not given.
QString describe(const PersonLine& p)
{
    // Logins are joined with "+". A name that was not given prints "-", and so does a groups list
    // that was not given. A groups column that is there but empty prints nothing after the last
    // bar, so "petrov|Петров, Петр|" and "ivanov|Иванов|-" are different results.
    return p.logins.join(QLatin1Char('+')) + QLatin1Char('|') + p.name.value_or(QStringLiteral("-")) +
           QLatin1Char('|') + (p.groups ? p.groups->join(QLatin1Char(',')) : QStringLiteral("-"));
}

// Every user as "LOGIN=display[groups]", in login order: the state a load is judged by.
QString state(Database& db)
{
    // The memberships are gathered by login first, so each user below needs one lookup. A
    // membership without a login is skipped, as there is no user to show it under.
    QHash<QString, QStringList> groupsOf;
    for (const GroupRecords::Membership& m : GroupRecords::memberships(db))
        if (m.login)
            groupsOf[*m.login] << m.group;
    QStringList out;
    // Users come first and the aliases after them, as "alias->LOGIN". Groups stand in the order
    // memberships() gave them and are not sorted here, so the expected strings depend on that
    // order too.
    for (const UserRecords::UserRow& u : UserRecords::usersInListOrder(db))
        out << u.login + QLatin1Char('=') + u.display + QLatin1Char('[') +
                   groupsOf.value(u.login).join(QLatin1Char(',')) + QLatin1Char(']');
    for (const AliasRecords::Alias& a : AliasRecords::all(db))
        out << a.alias + QStringLiteral("->") + a.login;
    return out.join(QLatin1Char(' '));
}

PeopleLoad::Result load(Database& db, const QString& text, PeopleLoad::Options options = {})
{
    return PeopleLoad::apply(db, PeopleFile::parse(text.toUtf8(), QStringLiteral("people.csv")).people, options);
}

} // namespace

// Lets the enum travel as a column of test data through QVariant. The macro has to stand at global
// scope, so it is outside the unnamed namespace.
Q_DECLARE_METATYPE(PeopleFile::Kind)

class tst_People : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: parse() runs once for each row that parse_data() makes, and
    // QFETCH reads the columns of the current row.
    void parse_data();
    void parse();
    void encodings_data();
    void encodings();
    void badLine_data();
    void badLine();
    void loadAddsNamesAndMemberships();
    void exactEndsOnlyTheNamedPeoplesOtherMemberships();
    void severalLoginsOfOnePersonAreMerged();
    void aliasOfSomebodyElseChangesNothing();
    void personMergedLaterKeepsWhatHisLinesNamed();
    void largeCsvIntoExistingLogins();
};

void tst_People::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<PeopleFile::Kind>("kind");
    QTest::addColumn<QStringList>("people");
    using K = PeopleFile::Kind;
    QTest::newRow("csv, Russian header") << "логин;имя;группы\r\nivanov;Иванов Иван;Бухгалтерия|Склад\r\n"
                                         << K::Csv << QStringList{"ivanov|Иванов Иван|Бухгалтерия,Склад"};
    QTest::newRow("csv, English header, commas") << "Login,Name,Groups\npetrov,\"Петров, Петр\",\n"
                                                 << K::Csv << QStringList{"petrov|Петров, Петр|"};
    QTest::newRow("csv, no header, two columns") << "ivanov;Иванов\n\npetrov;\n"
                                                 << K::Csv << QStringList{"ivanov|Иванов|-", "petrov|-|-"};
    QTest::newRow("csv, quoted as spreadsheets write")
        << "\"ivanov\";\"Иван \"\"Большой\"\" Иванов\";\"A|B\"\n\"sid\";\"две\nстроки\";\n"
        << K::Csv << QStringList{"ivanov|Иван \"Большой\" Иванов|A,B", "sid|две строки|"};
    // Excel's Alt+Enter in a cell, and a Tab in one: one line of text, as every listing is.
    QTest::newRow("csv, a line break and a Tab in quoted cells")
        << "ivanov;\"Иванов\r\nИван\";\"Склад\tОфис\"\r\npetrov;\"Петров\n\tПетр\";\r\n"
        << K::Csv << QStringList{"ivanov|Иванов Иван|Склад Офис", "petrov|Петров  Петр|"};
    QTest::newRow("csv, header in another order and case, unnamed columns passed over")
        << "Отдел;Телефон;ФИО;ЛОГИН\r\nСклад;123;Иванов Иван;ivanov\r\n;;;petrov\r\n"
        << K::Csv << QStringList{"ivanov|Иванов Иван|Склад", "petrov|-|"};
    QTest::newRow("csv, English header of two columns, quoted") << "\"Department\",\"login\"\nIT,ivanov\n"
                                                                << K::Csv << QStringList{"ivanov|-|IT"};
    QTest::newRow("csv, Tab-separated with a header") << "login\tdisplay\tgroups\nivanov\tИванов\tA|B\n"
                                                      << K::Csv << QStringList{"ivanov|Иванов|A,B"};
    QTest::newRow("csv, several logins of one person")
        << "ivanov | ACME\\ivanov|192.168.0.57;Иванов;\n"
        << K::Csv << QStringList{"ivanov+ACME\\ivanov+192.168.0.57|Иванов|"};
    QTest::newRow("name file") << "# usertab\n192.168.0.57\tИванов Иван Иванович\nivanov   Иванов  И.\n"
                               << K::Names << QStringList{"192.168.0.57|Иванов Иван Иванович|-", "ivanov|Иванов  И.|-"};
    QTest::newRow("group file") << "ivanov\t1\tБухгалтерия и склад\n# comment\npetrov 2 Продажи\n"
                                << K::Groups << QStringList{"ivanov|-|Бухгалтерия и склад", "petrov|-|Продажи"};
    QTest::newRow("name file, a Tab inside a name") << "ivanov\tИванов\tИван\n"
                                                    << K::Names << QStringList{"ivanov|Иванов Иван|-"};
    QTest::newRow("empty") << "\n# nothing\n" << K::Names << QStringList{};
}

void tst_People::parse()
{
    QFETCH(QString, text);
    QFETCH(PeopleFile::Kind, kind);
    QFETCH(QStringList, people);
    const PeopleFile::Contents c = PeopleFile::parse(text.toUtf8(), "f");
    QCOMPARE(c.kind, kind);
    QStringList got;
    for (const PersonLine& p : c.people)
        got << describe(p);
    QCOMPARE(got, people);
}

void tst_People::encodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QString text = QStringLiteral("логин;имя\nivanov;Иванов Ёжик\n");
    QTest::newRow("UTF-8") << text.toUtf8();
    QTest::newRow("UTF-8 with its mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    QTest::newRow("Windows-1251") << Cp1251::encode(text);
    const auto utf16 = [](const QString& t, bool le) {
        QByteArray out = le ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        for (const QChar c : t) {
            const char hi = static_cast<char>(c.unicode() >> 8);
            const char lo = static_cast<char>(c.unicode() & 0xFF);
            out += le ? lo : hi;
            out += le ? hi : lo;
        }
        return out;
    };
    QTest::newRow("UTF-16 LE") << utf16(text, true);
    QTest::newRow("UTF-16 BE") << utf16(text, false);
    // Excel's "Unicode text": UTF-16, Tab-separated, perhaps without a header of ours.
    QTest::newRow("UTF-16, Tab-separated, no header") << utf16("ivanov\tИванов Ёжик\r\n", true);
}

void tst_People::encodings()
{
    QFETCH(QByteArray, bytes);
    const PeopleFile::Contents c = PeopleFile::parse(bytes, "f");
    QCOMPARE(c.kind, PeopleFile::Kind::Csv);
    QCOMPARE(c.people.size(), 1);
    QCOMPARE(describe(c.people.front()), "ivanov|Иванов Ёжик|-");
}

void tst_People::badLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("quote left open") << QByteArray("a;A\nb;\"B\nc;C\n") << "Файл f, строка 2: кавычка не закрыта";
    QTest::newRow("text after a closing quote")
        << QByteArray("a;\"A\"x;\n") << "Файл f, строка 1: после закрывающей кавычки";
    QTest::newRow("four fields") << QByteArray("a;A;G\nb;B;G;extra\n") << "Файл f, строка 2: больше трех полей";
    QTest::newRow("no login") << QByteArray("логин;имя\na;A\n | ;B\n") << "Файл f, строка 3: не указан логин";
    QTest::newRow("name file line without a name")
        << QByteArray("10.0.0.1 Иванов\n10.0.0.2\n") << "Файл f, строка 2: не указано имя пользователя";
    QTest::newRow("group file line without a group")
        << QByteArray("a 1 Склад\nb 2\n") << "Файл f, строка 2: не указано название группы";
    // Each line of a group file is a name line too: one typo must not make it a name file that renames all.
    const QString kind = "; вид файла задается параметром --kind csv|names|groups";
    QTest::newRow("group file, one typo") << QByteArray("ivanov 1 ИТ\n# отдел\nsidorov 2 Склад\npetrov x ИТ\n")
                                          << "Файл f, строка 4: не строка файла групп (логин, номер группы, "
                                             "название), как строки выше" +
                                                 kind;
    QTest::newRow("group file, typo on the first line")
        << QByteArray("petrov x ИТ\nivanov 1 ИТ\n")
        << "Файл f, строка 1: не строка файла групп (логин, номер группы, название), как строка 2" + kind;
    QTest::newRow("csv, a line without its separator")
        << QByteArray("ivanov;Иванов\r\npetrov Петров\r\n")
        << "Файл f, строка 2: нет разделителя «;»: не строка CSV (логин;имя;группы), как строки выше" + kind;
    QTest::newRow("header without a login column")
        << QByteArray("ФИО;Отдел\nИванов;ИТ\n") << "Файл f, строка 1: в заголовке нет столбца логина";
    QTest::newRow("header naming a column twice")
        << QByteArray("login;имя;ФИО\nivanov;a;b\n")
        << "Файл f, строка 1: в заголовке два столбца одного смысла: «имя» и «ФИО»";
    // A proxy's log given by mistake: whatever kind its lines would fit.
    const QString log = "Файл f — журнал прокси, а не список пользователей";
    QTest::newRow("Squid access.log")
        << QByteArray("1102075200.000    120 10.1.1.1 TCP_MISS/200 1000 GET http://mail.ru/ ivanov DIRECT/10.0.0.1 "
                      "text/html\n")
        << log;
    QTest::newRow("WinGate log") << QByteArray("12/03/04 12:00:01\tWWW Proxy\t10.1.1.1\tivanov\tGET http://a.ru/\n")
                                 << log;
    QTest::newRow("W3C log, tenth line") << QByteArray("\n\n# people\nivanov Иванов\n") +
                                                QByteArray("a A\n").repeated(7) + "#Software: ISA\n"
                                         << log;
    // Bytes of no text: refused at their line, never stored.
    QTest::newRow("NUL in a login") << QByteArray("ivanov;Иванов\nUSER") + '\0' + "002;Второй\n"
                                    << "Файл f, строка 2: управляющий символ с кодом 0x00";
    QTest::newRow("control byte in a quoted name")
        << QByteArray("a;\"x\x01y\"\n") << "Файл f, строка 1: управляющий символ с кодом 0x01";
    QTest::newRow("neither UTF-8 nor Windows-1251")
        << QByteArray("ivanov;\xC8\xE2\xE0\xED\r\npetrov;\x98\r\n") << "Файл f, строка 2: байт 0x98";
    QTest::newRow("UTF-16 cut in a character") << QByteArray("\xFF\xFE"
                                                             "a\0;\0b\0\n\0\x3D\xD8",
                                                             12)
                                               << "Файл f, строка 2: текст UTF-16 поврежден";
}

void tst_People::badLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    try {
        PeopleFile::parse(text, "f");
        QFAIL("a bad line was taken");
    } catch (const PeopleError& e) {
        QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
    }
}

void tst_People::loadAddsNamesAndMemberships()
{
    TestDatabase t;
    t.addUser("IVANOV");
    t.addUser("Petrov", "Петров");
    const auto g = t.addGroup("Склад");
    t.addMember(t.addUser("SIDOROV"), g);
    const QString file = "login;name;groups\nivanov;Иванов Иван;бухгалтерия|склад\npetrov;;склад\nnew;;Бухгалтерия\n";
    // Trial run with the same file first: its lines are kept to compare with those of the true
    // load.
    const PeopleLoad::Result dry = load(t.db(), file, {false, true});
    QCOMPARE(state(t.db()), "IVANOV=IVANOV[] Petrov=Петров[] SIDOROV=SIDOROV[Склад]");
    const PeopleLoad::Result r = load(t.db(), file);
    // A group not yet there is made as the file writes it; one there is found in any letter case.
    QCOMPARE(r.lines, QStringList({"Имя пользователя IVANOV: Иванов Иван (было: IVANOV)",
                                   "Добавлена группа бухгалтерия", "IVANOV добавлен в группу бухгалтерия",
                                   "IVANOV добавлен в группу Склад", "Petrov добавлен в группу Склад",
                                   "Добавлен пользователь NEW: NEW", "NEW добавлен в группу бухгалтерия"}));
    // The trial reports just what the load then does, so it has to work out new users and groups
    // without leaving them behind.
    QCOMPARE(dry.lines, r.lines);
    // The four joinings are IVANOV into two groups, Petrov into one and NEW into one.
    QCOMPARE(r.summary(false), "Итого: добавлено пользователей: 1, изменено имен: 1, добавлено групп: 1, добавлено в "
                               "группы: 4, исключено из групп: 0, объединено логинов: 0, запомнено других логинов: 0.");
    QVERIFY(dry.summary(true).endsWith("Пробный запуск: база данных не изменена."));
    QCOMPARE(state(t.db()), "IVANOV=Иванов Иван[бухгалтерия,Склад] NEW=NEW[бухгалтерия] Petrov=Петров[Склад] "
                            "SIDOROV=SIDOROV[Склад]");
    // A second load finds the names equal and the memberships there. "new" must find NEW for that,
    // in spite of its letter case.
    QCOMPARE(load(t.db(), file).changes(), 0);
}

void tst_People::exactEndsOnlyTheNamedPeoplesOtherMemberships()
{
    TestDatabase t;
    const auto a = t.addGroup("A");
    const auto b = t.addGroup("B");
    const auto ivanov = t.addUser("IVANOV");
    const auto petrov = t.addUser("PETROV");
    const auto sidorov = t.addUser("SIDOROV");
    for (const auto u : {ivanov, petrov, sidorov}) {
        t.addMember(u, a);
        t.addMember(u, b);
    }
    // PETROV's line gives no groups column, SIDOROV is not in the file: their memberships stay.
    const PeopleLoad::Result r = load(t.db(), "ivanov;;b\npetrov;Петров\n", {true, false});
    // The "b" finds group B and IVANOV is in it already, so no joining is reported; just his
    // membership in A ends.
    QCOMPARE(r.lines, QStringList({"Имя пользователя PETROV: Петров (было: PETROV)", "IVANOV исключен из группы A"}));
    QCOMPARE(state(t.db()), "IVANOV=IVANOV[B] PETROV=Петров[A,B] SIDOROV=SIDOROV[A,B]");
    // A group file names one group a line; a person's lines together are what it names.
    load(t.db(), "sidorov 1 A\nsidorov 2 B\npetrov 1 B\n", {true, false});
    // Sidorov's two lines together name A and B, so he keeps both. Petrov's single line names B,
    // which ends A for him. IVANOV is not in this file and stays as the first load left him.
    QCOMPARE(state(t.db()), "IVANOV=IVANOV[B] PETROV=Петров[B] SIDOROV=SIDOROV[A,B]");
}

void tst_People::severalLoginsOfOnePersonAreMerged()
{
    TestDatabase t;
    const auto g = t.addGroup("Склад");
    const auto acme = t.addUser("ACME\\IVANOV", "Иванов (домен)");
    t.addUser("IVANOV@ACME.LOCAL");
    t.addMember(acme, g);
    // Traffic booked on the login that will be merged away; it must follow the person.
    t.addTraffic("Traf", acme, "a.ru", 1, 10, "12/01/04");
    const PeopleLoad::Result r =
        load(t.db(), "ivanov|acme\\ivanov|Ivanov@acme.local|192.168.0.57;;Бухгалтерия\n", {true, false});
    QCOMPARE(r.lines,
             QStringList({"Добавлен пользователь IVANOV: IVANOV", "ACME\\IVANOV объединен с IVANOV",
                          "IVANOV@ACME.LOCAL объединен с IVANOV",
                          "192.168.0.57 запомнен как другой логин пользователя IVANOV", "Добавлена группа Бухгалтерия",
                          "IVANOV добавлен в группу Бухгалтерия", "IVANOV исключен из группы Склад"}));
    // The display name comes with the merged login, as the new user's was still his login.
    QCOMPARE(state(t.db()), "IVANOV=Иванов (домен)[Бухгалтерия] 192.168.0.57->IVANOV ACME\\IVANOV->IVANOV "
                            "IVANOV@ACME.LOCAL->IVANOV");
    // The traffic row now points at IVANOV, so a merge moves what the old login had and does not
    // drop it.
    QCOMPARE(t.scalar("SELECT name FROM Users WHERE id = (SELECT user_id FROM Traf)"), "IVANOV");
    // The list shows the person once.
    QCOMPARE(UserRecords::loginsInListOrder(t.db()), QStringList{"IVANOV"});
    // An alias named as the first login is its person.
    QCOMPARE(load(t.db(), "acme\\IVANOV;Иванов Иван\n").lines,
             QStringList{"Имя пользователя IVANOV: Иванов Иван (было: Иванов (домен))"});
    // This file leaves out the mail login, and still nothing changes: an alias that a file does
    // not name stays merged.
    QCOMPARE(load(t.db(), "ivanov|acme\\ivanov|192.168.0.57;Иванов Иван\n").changes(), 0);
}

void tst_People::aliasOfSomebodyElseChangesNothing()
{
    TestDatabase t;
    t.addUser("PETROV");
    t.addUser("IVANOV");
    load(t.db(), "petrov|10.0.0.1;Петров\n");
    const QString before = state(t.db());
    try {
        // The first line is good and would add NEW. The second fails, and the comparison below
        // shows that nothing of the first is left in the database.
        load(t.db(), "new;Новый\nivanov|10.0.0.1;Иванов\n");
        QFAIL("an alias of another person was taken");
    } catch (const PeopleError& e) {
        QCOMPARE(e.message(), "Файл people.csv, строка 2: логин 10.0.0.1 уже объединен с пользователем PETROV");
    }
    QCOMPARE(state(t.db()), before);
    // The engine's key holds too, whatever the program asks.
    QVERIFY_THROWS_EXCEPTION(DbError, AliasRecords::add(t.db(), "10.0.0.1", 2));
    // A login taken as an alias is refused as a new login.
    QCOMPARE(UserRecords::addUser(t.db(), "10.0.0.1", "x"), UserRecords::Outcome::Duplicate);
}

void tst_People::personMergedLaterKeepsWhatHisLinesNamed()
{
    TestDatabase t;
    t.addMember(t.addUser("PETROV"), t.addGroup("Старая"));
    t.addUser("IVANOV");
    // PETROV's line names A; a later line makes him one of IVANOV's logins: the person is in A and B.
    const PeopleLoad::Result r = load(t.db(), "petrov;;A\nivanov|petrov;;B\n", {true, false});
    QVERIFY(r.lines.contains("PETROV объединен с IVANOV"));
    // The groups of both lines are put together, though PETROV was still a person of his own when
    // the first was read. Старая is named by neither line, so the exact load ends it.
    QCOMPARE(state(t.db()), "IVANOV=IVANOV[A,B] PETROV->IVANOV");
}

void tst_People::largeCsvIntoExistingLogins()
{
    TestDatabase t;
    // 500 logins the logs made, in the upper case the import writes; the file writes them as it likes.
    for (int i = 0; i < 500; ++i)
        t.addUser(QStringLiteral("USER%1").arg(i, 4, 10, QLatin1Char('0')));
    QString file = QStringLiteral("логин;имя;группы\n");
    QStringList expected;
    for (int i = 0; i < 2000; ++i) {
        // Padded to four digits, 7 gives "user0007". The login order is then the number order, and
        // the expected list needs no sorting.
        const QString login = QStringLiteral("user%1").arg(i, 4, 10, QLatin1Char('0'));
        // The name holds the separator and quotes, so it passes only if quoting is read rightly in
        // all 2000 lines.
        const QString name = QStringLiteral("Сотрудник №%1; отдел \"%2\"").arg(i).arg(i % 40);
        const QString groups = QStringLiteral("Отдел %1|Все").arg(i % 40);
        // replace() changes the string it is called on, so it works on a copy; the plain name is
        // needed again for the expected state.
        file += login + QStringLiteral(";\"") + QString(name).replace("\"", "\"\"") + QStringLiteral("\";") + groups +
                QLatin1Char('\n');
        expected << login.toUpper() + QLatin1Char('=') + name + QStringLiteral("[Все,Отдел %1]").arg(i % 40);
    }
    const QString before = state(t.db());
    const PeopleLoad::Result dry = load(t.db(), file, {true, true});
    QCOMPARE(state(t.db()), before);
    const PeopleLoad::Result r = load(t.db(), file, {true, false});
    QCOMPARE(r.lines, dry.lines);
    // Of 2000 people 500 are there already, which leaves 1500 to add. Those 500 had their login as
    // display name, so each counts as a changed name. The groups are 40 departments and "Все", 41
    // in all, and two groups for each of 2000 people make 4000 joinings.
    QCOMPARE(r.usersAdded, 1500);
    QCOMPARE(r.namesChanged, 500);
    QCOMPARE(r.groupsAdded, 41);
    QCOMPARE(r.joined, 4000);
    QCOMPARE(state(t.db()), expected.join(QLatin1Char(' ')));
    const PeopleLoad::Result again = load(t.db(), file, {true, false});
    // The exact load is repeatable: the second pass ends no membership that the first one made.
    QCOMPARE(again.changes(), 0);
    QVERIFY(again.lines.isEmpty());
}

// The guiless main makes a QCoreApplication, so the test needs no display. The moc file is
// included because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_People)
#include "tst_people.moc"
