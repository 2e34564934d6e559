// The user and group verbs of the command line, the load verb and merged logins, through the built program.
#include "data/Database.h"
#include "import/Cp1251.h"
#include "support/CliRunner.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Takes the whole state the tests compare: users, groups and aliases, each from a run of its own,
// joined by "--" lines. Comparing two of these texts, one before a command and one after, shows a
// change in any of the three tables at once. An empty database gives just "--\n--\n".
QString listing(const QString& path)
{
    const CliResult users = runKelvora({"users", "--database", path});
    const CliResult groups = runKelvora({"groups", "--database", path});
    const CliResult aliases = runKelvora({"user", "aliases", "--database", path});
    return users.out + "--\n" + groups.out + "--\n" + aliases.out;
}

// Returns void because QVERIFY leaves the function with a plain return. The file is opened without
// the Text flag, so CRLF and UTF-16 bytes reach the disk as given. A second call on the same path
// replaces the content, and the file is closed on return, before the program reads it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// One request of Squid's native log: the day is that of the Unix time, the bytes what the client received.
QByteArray squidLine(qint64 time, const QString& login, qint64 bytes, const QString& url)
{
    const bool address = login.startsWith("192.");
    // The URL and the login go in through one arg call, which fills both places in a single pass.
    // A percent sign followed by a digit inside a URL is therefore not taken for the login's
    // place.
    return QStringLiteral("%1.000    120 %2 TCP_MISS/200 %3 GET %4 %5 DIRECT/10.0.0.1 text/html\n")
        .arg(time)
        .arg(address ? login : QStringLiteral("10.1.1.1"))
        .arg(bytes)
        .arg(url, address ? QStringLiteral("-") : login)
        .toUtf8();
}

// Three forms of one person's login, the sites and days in turn.
QByteArray squidLog(qint64 start, const QStringList& forms)
{
    // Time, size and site depend on i alone, so a log with one form and a log with three differ in
    // nothing but the login column. The requests are two hours apart and span 29 * 7200 s, or 58
    // hours. With three forms each form keeps to one site, as both lists turn in step: the first
    // form meets only mail.ru.
    QByteArray log;
    const QStringList sites = {"http://mail.ru/", "http://ya.ru/x", "http://lenta.ru/"};
    for (int i = 0; i < 30; ++i)
        log += squidLine(start + i * 7200, forms[i % forms.size()], 1000 + i * 37, sites[i % 3]);
    // The second person comes last in the file, after every form of the first. That is why he is
    // user 4 when a log of three forms is imported into an empty database.
    log += squidLine(start + 100, "petrov", 555, "http://mail.ru/");
    return log;
}

// The report's files by what they hold: their names are made afresh each time, and so are the links between them.
QList<QByteArray> reportFiles(const QString& db, const QStringList& selection = {"--all-users"})
{
    // Returns the report's contents in an order that does not depend on file names, so that the
    // reports of two databases can be compared with ==. A run that writes nothing gives an empty
    // list, and two empty lists are equal, so the callers also check that there is something in
    // them.
    QTemporaryDir out;
    const CliResult r =
        runKelvora(QStringList{"report", "--database", db, "--from", "2004-12-01", "--to", "2004-12-31"} + selection +
                   QStringList{"--summary", "--csv", "--out", out.path()});
    // A warning and not a QCOMPARE, since that macro returns without a value and this function has
    // to return a list.
    if (r.exitCode != 0)
        qWarning() << r.err;
    const QStringList names = QDir(out.path()).entryList(QDir::Files);
    QList<QByteArray> files;
    for (const QString& name : names) {
        QFile f(out.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QByteArray bytes = f.readAll();
        // Each file's text may link to any of the others, so every base name is replaced in every
        // file, its own included. Only the part before the last dot goes; the extension stays in
        // the link.
        for (const QString& other : names)
            bytes.replace(QFileInfo(other).completeBaseName().toUtf8(), "NAME");
        files << bytes;
    }
    // Sorted after the names are replaced: before that, the random names inside the bytes would
    // still sway the order.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// QTest runs the private slots in the order they are declared, and a slot ending in _data supplies
// the rows of the one it is named after. Every test makes its own TestDatabase, so none needs
// another to have run first. Each closes its connection before the first run of the program, which
// opens the database from a process of its own.
class tst_UserVerbs : public QObject
{
    Q_OBJECT
private slots:
    void verbs_data();
    void verbs();
    void loadFile();
    void refusedFiles_data();
    void refusedFiles();
    void loadedFiles_data();
    void loadedFiles();
    void exactRunsSayTheSameLines();
    void addMemberTakesAMergedLogin();
    void mergeThenImportEqualsOneLogin();
    void removedPersonTakesHisAliases();
    void olderFileGainsTheAliasTable();
};

// A row is run by verbs() on a fixture of two users, IVANOV and SIDOROV, two groups, Склад with
// IVANOV in it and Пустая with nobody, and the alias ACME\SIDOROV of SIDOROV. The text in "said"
// is looked for on stdout when the exit code is 0 and on stderr otherwise. In these rows 1 means a
// clash with what the database holds, and 2 a bad argument or a name that is not found.
void tst_UserVerbs::verbs_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("users");
    // The fixture's logins as the users verb lists them, for each row that must leave that list
    // alone, the successful group verbs among them.
    const QString start = "IVANOV,SIDOROV";
    QTest::newRow("add") << QStringList{"user", "add", "petrov", "Петров Петр"} << 0
                         << "Добавлен пользователь PETROV: Петров Петр"
                         << "IVANOV,PETROV,SIDOROV";
    QTest::newRow("add, login taken in another case")
        << QStringList{"user", "add", "Ivanov"} << 1
        << "kelvora: Пользователь с таким логином уже существует. Попробуйте другой логин" << start;
    QTest::newRow("add, blank login") << QStringList{"user", "add", "  "} << 2 << "kelvora: Имя не может быть пустым."
                                      << start;
    // No user has this login, it is only an alias, and yet it counts as taken: otherwise one login
    // would stand for two people.
    QTest::newRow("add, login merged already")
        << QStringList{"user", "add", "acme\\sidorov"} << 1 << "уже существует" << start;
    QTest::newRow("set-name") << QStringList{"user", "set-name", "ivanov", "Иванов И. И."} << 0
                              << "Имя пользователя IVANOV: Иванов И. И." << start;
    QTest::newRow("set-name, gone") << QStringList{"user", "set-name", "nobody", "X"} << 2
                                    << "kelvora: Пользователь не найден: nobody" << start;
    QTest::newRow("remove, no --yes and no terminal")
        << QStringList{"user", "remove", "ivanov"} << 2 << "укажите --yes" << start;
    // All the missing logins are named in one message, and ivanov, who does exist, stays: the
    // names are looked up before anyone is removed.
    QTest::newRow("remove, one gone removes none")
        << QStringList{"user", "remove", "--yes", "ivanov", "nobody", "ghost"} << 2
        << "kelvora: Пользователь не найден: nobody, ghost" << start;
    QTest::newRow("remove") << QStringList{"user", "remove", "--yes", "ivanov"} << 0 << "Удалено пользователей: 1"
                            << "SIDOROV";
    // The first login is the person who stays, those after it are merged into him. Here IVANOV
    // goes and SIDOROV remains.
    QTest::newRow("merge") << QStringList{"user", "merge", "sidorov", "ivanov"} << 0 << "IVANOV объединен с SIDOROV"
                           << "SIDOROV";
    QTest::newRow("merge, gone") << QStringList{"user", "merge", "sidorov", "ivanov", "ghost"} << 2
                                 << "kelvora: Пользователь не найден: ghost" << start;
    // The two spellings differ only in case, so this row holds the check to comparing persons and
    // not the typed text.
    QTest::newRow("merge into itself") << QStringList{"user", "merge", "ivanov", "IVANOV"} << 2 << "с ним самим"
                                       << start;
    QTest::newRow("merge, alias of another") << QStringList{"user", "merge", "ivanov", "acme\\sidorov"} << 1
                                             << "Логин acme\\sidorov уже объединен с пользователем SIDOROV" << start;
    // Ending an alias does not make a user of it: the list of users is the same afterwards.
    QTest::newRow("unmerge") << QStringList{"user", "unmerge", "sidorov", "ACME\\Sidorov"} << 0 << "больше не объединен"
                             << start;
    // The alias exists, but it belongs to SIDOROV. Naming the wrong person is refused and leaves
    // the alias where it is.
    QTest::newRow("unmerge, no such alias") << QStringList{"user", "unmerge", "ivanov", "acme\\sidorov"} << 2
                                            << "не объединен с пользователем ivanov" << start;
    QTest::newRow("unknown action") << QStringList{"user", "rename", "a"} << 2 << "Неизвестное действие: user rename"
                                    << start;
    // The stored name is Склад, so case has to be ignored for Cyrillic letters too, not only for
    // ASCII.
    QTest::newRow("group add, taken") << QStringList{"group", "add", "склад"} << 1
                                      << "kelvora: Группа с таким именем уже существует. Выберите другое имя." << start;
    QTest::newRow("group remove, has members")
        << QStringList{"group", "remove", "Склад"} << 1 << "В группе есть пользователи" << start;
    QTest::newRow("group remove, gone") << QStringList{"group", "remove", "Нет"} << 2
                                        << "kelvora: Группа не найдена: Нет" << start;
    QTest::newRow("group remove") << QStringList{"group", "remove", "пустая"} << 0 << "Удалена группа пустая" << start;
    // Typed as "пустая", answered as "Пустая": the message uses the stored spelling. Two logins
    // also give the plural wording, one login the singular of the next row.
    QTest::newRow("add-member, several") << QStringList{"group", "add-member", "пустая", "ivanov", "SIDOROV"} << 0
                                         << "Пользователи добавлены в группу Пустая" << start;
    QTest::newRow("add-member, one") << QStringList{"group", "add-member", "Пустая", "ivanov"} << 0
                                     << "Пользователь добавлен в указанную группу" << start;
    // ivanov could be added, but the unknown login beside him stops the whole command; verbs()
    // sees this in the unchanged group listing.
    QTest::newRow("add-member, gone login") << QStringList{"group", "add-member", "Пустая", "ivanov", "ghost"} << 2
                                            << "kelvora: Пользователь не найден: ghost" << start;
    QTest::newRow("add-member, gone group")
        << QStringList{"group", "add-member", "Нет", "ivanov"} << 2 << "kelvora: Группа не найдена: Нет" << start;
    QTest::newRow("remove-member") << QStringList{"group", "remove-member", "Склад", "ivanov"} << 0
                                   << "Пользователь удален из указанной группы" << start;
    // No people.txt is written for this row. The complaint is about the kind, so the option is
    // checked before the file is opened.
    QTest::newRow("users --load, unknown kind") << QStringList{"users", "--load", "people.txt", "--kind", "xls"} << 2
                                                << "kelvora: --kind: csv, names или groups, а не xls" << start;
    // Checked before any server is asked: a typo in the filter is a bad argument.
    QTest::newRow("directory-sync, malformed filter")
        << QStringList{"directory-sync", "--ldap", "ldap://127.0.0.1:9", "--base", "dc=x", "--filter", "(cn=a"} << 2
        << "kelvora: Неверный фильтр поиска (cn=a: не закрыта скобка" << start;
}

void tst_UserVerbs::verbs()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QString, users);
    TestDatabase t;
    const auto ivanov = t.addUser("IVANOV", "Иванов");
    const auto sidorov = t.addUser("SIDOROV");
    t.addMember(ivanov, t.addGroup("Склад"));
    t.addGroup("Пустая");
    // Written straight into the table, so that the row does not lean on the merge verb it may be
    // testing. The folded column must come from Database::foldCase, as a lookup that ignores case
    // goes by that form; the alias column keeps the spelling to be shown.
    t.db().Execute("INSERT INTO Aliases (folded, alias, user_id) VALUES (?1, ?2, ?3)",
                   {Database::foldCase("ACME\\SIDOROV"), "ACME\\SIDOROV", sidorov});
    t.db().Close();
    const QString before = listing(t.path());
    const CliResult r = runKelvora(args + QStringList{"--database", t.path()});
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2((exitCode == 0 ? r.out : r.err).contains(said), qPrintable(r.out + r.err));
    // A refused command must leave users, groups and aliases as they were, not just the logins
    // compared below.
    if (exitCode != 0)
        QCOMPARE(listing(t.path()), before);
    const CliResult list = runKelvora({"users", "--database", t.path()});
    QStringList logins;
    // A line is number, login and name parted by tabs, so field 1 of "1\tIVANOV\tИванов" is
    // IVANOV.
    for (const QString& line : list.out.split('\n', Qt::SkipEmptyParts))
        logins << line.section('\t', 1, 1);
    QCOMPARE(logins.join(','), users);
}

void tst_UserVerbs::loadFile()
{
    // Both logins have traffic of their own, 1000 and 2000 bytes on different December days, so
    // that the merge done by the load can be seen in the report's sum.
    TestDatabase t;
    t.addTraffic("Traf", t.addUser("IVANOV"), "mail.ru", 0, 1000, "12/01/04");
    t.addTraffic("Traf", t.addUser("ACME\\IVANOV"), "ya.ru", 0, 2000, "12/02/04");
    t.db().Close();
    const QString csv = t.folder() + "/people.csv";
    // A bar parts several values in one cell. The first login is the person's and the rest are
    // merged into him; each group is joined, and made if there is none. The second line has a
    // quoted name and a login not yet in the database.
    writeFile(csv, "логин;имя;группы\r\nivanov|acme\\ivanov;Иванов;Склад\r\npetrov;\"Петров\";Склад|Офис\r\n");
    const QString before = listing(t.path());
    // The dry run comes first, while everything is still to be done. After the real load it would
    // have nothing to report, and the two texts could not be compared.
    const CliResult dry = runKelvora({"users", "--load", csv, "--dry-run", "--database", t.path()});
    QCOMPARE(dry.exitCode, 0);
    QCOMPARE(listing(t.path()), before);
    const CliResult r = runKelvora({"users", "--load", csv, "--database", t.path()});
    QCOMPARE(r.exitCode, 0);
    // The lines follow the file: all of ivanov's steps, then petrov's. Склад is made once, at its
    // first mention, and used again for petrov, hence two groups but three memberships.
    QCOMPARE(r.out, "ACME\\IVANOV объединен с IVANOV\nИмя пользователя IVANOV: Иванов (было: IVANOV)\n"
                    "Добавлена группа Склад\nIVANOV добавлен в группу Склад\nДобавлен пользователь PETROV: Петров\n"
                    "PETROV добавлен в группу Склад\nДобавлена группа Офис\nPETROV добавлен в группу Офис\n"
                    "Итого: добавлено пользователей: 1, изменено имен: 1, добавлено групп: 2, добавлено в группы: 3, "
                    "исключено из групп: 0, объединено логинов: 1, запомнено других логинов: 0.\n");
    // Only the totals line ends in a full stop, so this one replacement turns the real run's text
    // into the dry run's.
    QCOMPARE(dry.out, QString(r.out).replace(".\n", ". Пробный запуск: база данных не изменена.\n"));
    const QString after = listing(t.path());
    // A server's sequence does not take back the number the rolled back dry run drew.
    const QString petrovId = TestDatabase::onServer() ? "4" : "3";
    QCOMPARE(after, "1\tIVANOV\tИванов\n" + petrovId +
                        "\tPETROV\tПетров\n--\nОфис\tPETROV\nСклад\tIVANOV\nСклад\tPETROV\n"
                        "--\nIVANOV\tACME\\IVANOV\n");
    // The reports name the person and sum his group.
    QTemporaryDir out;
    QCOMPARE(runKelvora({"report", "--database", t.path(), "--from", "2004-12-01", "--to", "2004-12-31", "--all-users",
                         "--summary", "--out", out.path()})
                 .exitCode,
             0);
    // The names of the pages are not known beforehand, so all of them are joined and searched as
    // one text.
    QByteArray html;
    for (const QString& name : QDir(out.path()).entryList({"*.html"})) {
        QFile f(out.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        html += f.readAll();
    }
    QVERIFY(html.contains("<td>Иванов</td>"));
    // 1000 and 2000 bytes come to 3 000 under one person. PETROV is in the group as well but has
    // no traffic, and the row counts 1.
    QVERIFY2(html.contains("<tr><td>Склад</td><td align=right>1</td><td align=right>  3 000</td>"), html.constData());
    // Loading the same file twice must be harmless: everything it asks for is already there, so
    // the totals start with zeros.
    const CliResult again = runKelvora({"users", "--load", csv, "--database", t.path()});
    QVERIFY(again.out.startsWith("Итого: добавлено пользователей: 0, изменено имен: 0,"));
    // A bad line further on changes nothing, not even the good lines before it.
    writeFile(csv, "sidorov\tСидоров\npetrov\tПетров П.\n10.0.0.9\n");
    const CliResult bad = runKelvora({"users", "--load", csv, "--database", t.path()});
    QCOMPARE(bad.exitCode, 1);
    QCOMPARE(bad.err, "kelvora: Файл " + QDir::toNativeSeparators(csv) +
                          ", строка 3: не указано имя пользователя. База данных не изменена.\n");
    QVERIFY(bad.out.isEmpty());
    QCOMPARE(listing(t.path()), after);
    const CliResult missing = runKelvora({"users", "--load", t.folder() + "/none.csv", "--database", t.path()});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.err.contains("не удалось прочитать"), qPrintable(missing.err));
    // --exact has a meaning only together with --load, so by itself it is a bad argument, with 2
    // and not 1.
    QCOMPARE(runKelvora({"users", "--exact", "--database", t.path()}).exitCode, 2);
}

namespace {

QByteArray windows1251(const QString& text)
{
    return Cp1251::encode(text);
}

// The byte order mark FF FE, then each code unit with its low byte first: Ё, U+0401, becomes 01
// 04. Bytes are appended one char at a time because half of those of a Latin letter are zero, and
// text appended as a C string would stop there.
QByteArray utf16le(const QString& text)
{
    QByteArray out("\xFF\xFE");
    for (const QChar c : text) {
        out += static_cast<char>(c.unicode() & 0xFF);
        out += static_cast<char>(c.unicode() >> 8);
    }
    return out;
}

} // namespace

void tst_UserVerbs::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("group file, one typo")
        << QByteArray("ivanov 1 Бухгалтерия\npetrov 2 ИТ\nsidorov 2 ИТ\npetrov x ИТ\nkuznetsov 1 Бухгалтерия\n")
        << "строка 4: не строка файла групп (логин, номер группы, название), как строки выше; вид файла задается "
           "параметром --kind csv|names|groups";
    QByteArray squid;
    for (int i = 0; i < 50; ++i)
        squid += squidLine(1102075200 + i, QStringLiteral("user%1").arg(i), 1000 + i, "http://mail.ru/");
    QTest::newRow("Squid access.log") << squid << " — журнал прокси, а не список пользователей";
    QByteArray wingate;
    for (int i = 0; i < 50; ++i)
        wingate += QStringLiteral("12/03/04 12:00:%1\tWWW Proxy\t10.1.1.%2\tuser%2\tGET http://ya.ru/ HTTP/1.1\n")
                       .arg(i % 60, 2, 10, QLatin1Char('0'))
                       .arg(i)
                       .toUtf8();
    QTest::newRow("WinGate log") << wingate << " — журнал прокси, а не список пользователей";
}

// A file of another kind, or of no kind, changes nothing: no user renamed, none made.
void tst_UserVerbs::refusedFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    TestDatabase t;
    // IVANOV has a name and a group, and both users occur in the group file below, so a rename or
    // a change of membership by a refused load would show in the listing.
    t.addMember(t.addUser("IVANOV", "Иванов"), t.addGroup("ИТ"));
    t.addUser("PETROV");
    t.db().Close();
    const QString path = t.folder() + "/people.txt";
    writeFile(path, file);
    const QString before = listing(t.path());
    // One database serves all three runs, since each has to leave it as it found it. The plain run
    // is the one that could write if the refusal failed.
    for (const QStringList& extra : {QStringList{"--dry-run"}, QStringList{"--exact"}, QStringList{}}) {
        const CliResult r = runKelvora(QStringList{"users", "--load", path, "--database", t.path()} + extra);
        QCOMPARE(r.exitCode, 1);
        // From here on "file" is the opening of the expected message, no longer the bytes fetched
        // above, which are on the disk by now.
        const QString file = "kelvora: Файл " + QDir::toNativeSeparators(path);
        // A message about one line follows the path after a comma, as in ", строка 4: ...". One
        // about the whole file starts with a space and a dash and follows the path directly.
        QCOMPARE(r.err, file + (message.startsWith(' ') ? "" : ", ") + message + ". База данных не изменена.\n");
        QVERIFY(r.out.isEmpty());
        QCOMPARE(listing(t.path()), before);
    }
}

void tst_UserVerbs::loadedFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("after");
    // What listing() prints after the users when there are no groups and no aliases.
    const QString none = "--\n--\n";
    // The headings are Russian and the bytes are not UTF-8, so both have to be recognised.
    // Petrov's empty department puts him in no group and makes no group without a name.
    QTest::newRow("Russian Excel export, Windows-1251, CRLF")
        << windows1251("Логин;ФИО;Отдел\r\nivanov;Иванов Иван;Бухгалтерия\r\npetrov;Петров Петр;\r\n") << QStringList{}
        << "1\tIVANOV\tИванов Иван\n2\tPETROV\tПетров Петр\n--\nБухгалтерия\tIVANOV\n--\n";
    // The line break is inside the quotes, so it does not end the record; in the stored name it
    // becomes a space.
    QTest::newRow("a name typed over two lines of its cell (Alt+Enter)")
        << QByteArray("login;name\nivanov;\"Иванов\nИван Иванович\"\n") << QStringList{}
        << "1\tIVANOV\tИванов Иван Иванович\n" + none;
    QTest::newRow("Excel's Unicode text: UTF-16, Tab-separated")
        << utf16le("Логин\tФИО\tОтдел\r\nivanov\tИванов Ёжик\tСклад\r\n") << QStringList{}
        << "1\tIVANOV\tИванов Ёжик\n--\nСклад\tIVANOV\n--\n";
    QTest::newRow("UTF-16 name file") << utf16le("ivanov Иванов Ёжик\n") << QStringList{}
                                      << "1\tIVANOV\tИванов Ёжик\n" + none;
    // "petrov 2 этаж" also reads as a login, a group number and a group name. With the kind given,
    // everything after the login is the name, the digit included.
    QTest::newRow("a name file's lines that read as groups, kind given")
        << QByteArray("ivanov 1-й этаж\npetrov 2 этаж\n") << QStringList{"--kind", "names"}
        << "1\tIVANOV\t1-й этаж\n2\tPETROV\t2 этаж\n" + none;
}

void tst_UserVerbs::loadedFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QFETCH(QString, after);
    TestDatabase t;
    // The database stays empty, so the expected numbers start from 1 in the order of the file's
    // lines.
    t.db().Close();
    const QString path = t.folder() + "/people.txt";
    writeFile(path, file);
    const CliResult r = runKelvora(QStringList{"users", "--load", path, "--database", t.path()} + options);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(listing(t.path()), after);
}

// The lines of a run and of its dry runs are one text: each run in a process of its own, whose hashes differ.
void tst_UserVerbs::exactRunsSayTheSameLines()
{
    TestDatabase t;
    QList<std::int32_t> groups;
    // One name begins with a small letter on purpose. By character code "бухгалтерия" would come
    // after the three others; with case ignored it comes first, as checked below.
    for (const char* g : {"Склад", "бухгалтерия", "ИТ", "Офис"})
        groups << t.addGroup(g);
    QByteArray file = "логин;имя;группы\n";
    // Every user starts in all four groups. The file keeps the odd ones in Офис and puts the even
    // ones in Новая, which does not exist yet; the empty middle cell leaves the names alone. With
    // --exact each membership the file does not list has to end.
    for (int i = 0; i < 30; ++i) {
        const QString login = QStringLiteral("USER%1").arg(i, 2, 10, QLatin1Char('0'));
        const std::int32_t id = t.addUser(login);
        for (const std::int32_t g : groups)
            t.addMember(id, g);
        file += (login.toLower() + ";;" + (i % 2 ? "Офис" : "Новая") + "\n").toUtf8();
    }
    t.db().Close();
    const QString path = t.folder() + "/people.csv";
    writeFile(path, file);
    const QStringList args = {"users", "--load", path, "--exact", "--database", t.path()};
    const QString before = listing(t.path());
    QStringList dry;
    // Several processes, because an order taken from a hash table could agree by chance in a
    // single pair of runs.
    for (int i = 0; i < 5; ++i) {
        const CliResult r = runKelvora(args + QStringList{"--dry-run"});
        QCOMPARE(r.exitCode, 0);
        dry << QString(r.out).remove(" Пробный запуск: база данных не изменена.");
    }
    QCOMPARE(listing(t.path()), before);
    const CliResult real = runKelvora(args);
    QCOMPARE(real.exitCode, 0);
    for (const QString& d : std::as_const(dry))
        QCOMPARE(d, real.out);
    // Those of a file's line in its order; the endings by group, letter case ignored, then by login.
    QStringList lines = real.out.split('\n', Qt::SkipEmptyParts);
    // takeLast also removes the totals line, so the positions below count only lines that report a
    // step. What follows its last colon is the number of other logins remembered.
    QCOMPARE(lines.takeLast().section(':', -1), " 0.");
    QCOMPARE(lines.mid(0, 4), QStringList({"Добавлена группа Новая", "USER00 добавлен в группу Новая",
                                           "USER02 добавлен в группу Новая", "USER04 добавлен в группу Новая"}));
    const QStringList endings = lines.filter(" исключен из группы ");
    // All 30 users leave бухгалтерия, ИТ and Склад, which makes 90, and the 15 even ones leave
    // Офис as well: 105.
    QCOMPARE(endings.size(), 30 * 3 + 15);
    QCOMPARE(endings.first(), "USER00 исключен из группы бухгалтерия");
    QCOMPARE(endings[29], "USER29 исключен из группы бухгалтерия");
    // Places 0 to 29 are бухгалтерия, 30 to 59 ИТ, 60 to 74 Офис with its 15 even users, and 75 to
    // 104 Склад.
    QCOMPARE(endings[30], "USER00 исключен из группы ИТ");
    QCOMPARE(endings[60], "USER00 исключен из группы Офис");
    QCOMPARE(endings[75], "USER00 исключен из группы Склад");
    QCOMPARE(endings.last(), "USER29 исключен из группы Склад");
    // Before the endings stand the line for the new group and its 15 new members, 16 lines in all.
    // Any line about a changed name would shift this.
    QCOMPARE(lines.indexOf(endings.first()), 15 + 1);
}

// A merged login stands for its person in a group as in a report's selection.
void tst_UserVerbs::addMemberTakesAMergedLogin()
{
    TestDatabase t;
    const std::int32_t ivanov = t.addUser("IVANOV");
    t.addGroup("Склад");
    t.db().Execute("INSERT INTO Aliases (folded, alias, user_id) VALUES (?1, ?2, ?3)",
                   {Database::foldCase("IVANOV@ACME.LOCAL"), "IVANOV@ACME.LOCAL", ivanov});
    t.db().Close();
    const CliResult r = runKelvora({"group", "add-member", "Склад", "ivanov@acme.local", "--database", t.path()});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.out, "Пользователь добавлен в указанную группу\n");
    QCOMPARE(runKelvora({"groups", "--database", t.path()}).out, "Склад\tIVANOV\n");
    QCOMPARE(runKelvora({"users", "--database", t.path()}).out, "1\tIVANOV\tIVANOV\n");
    // Typed in yet another case, the alias must also find the person when he is taken out. The
    // group then prints as its bare name, without a tab.
    QCOMPARE(runKelvora({"group", "remove-member", "Склад", "Ivanov@Acme.Local", "--database", t.path()}).exitCode, 0);
    QCOMPARE(runKelvora({"groups", "--database", t.path()}).out, "Склад\n");
}

void tst_UserVerbs::mergeThenImportEqualsOneLogin()
{
    const qint64 dec3 = 1102075200; // 2004-12-03 12:00 UTC
    // A log spans 58 hours, so two logs a week apart do not overlap, and both lie inside the
    // December that reportFiles() asks for.
    const qint64 dec10 = dec3 + 7 * 86400;
    const QStringList forms = {"ivanov", "ACME\\ivanov", "ivanov@acme.local"};
    QTemporaryDir dir;
    writeFile(dir.filePath("one-1.log"), squidLog(dec3, {"ivanov"}));
    writeFile(dir.filePath("one-2.log"), squidLog(dec10, {"ivanov"}));
    writeFile(dir.filePath("three-1.log"), squidLog(dec3, forms));
    writeFile(dir.filePath("three-2.log"), squidLog(dec10, forms));

    TestDatabase oneDb;
    oneDb.db().Close();
    const QString one = oneDb.path();
    QCOMPARE(runKelvora({"import", "--database", one, dir.filePath("one-1.log"), dir.filePath("one-2.log")}).exitCode,
             0);

    TestDatabase threeDb;
    threeDb.db().Close();
    const QString three = threeDb.path();
    // The first import makes users 1 to 3 from the three forms and PETROV as 4. The merge must
    // come between the two imports: the first log tests that traffic already stored is joined, the
    // second that new traffic goes to the merged person.
    QCOMPARE(runKelvora({"import", "--database", three, dir.filePath("three-1.log")}).exitCode, 0);
    const CliResult merge =
        runKelvora({"user", "merge", "IVANOV", "acme\\ivanov", "IVANOV@ACME.LOCAL", "--database", three});
    QCOMPARE(merge.exitCode, 0);
    QCOMPARE(merge.out, "ACME\\IVANOV объединен с IVANOV\nIVANOV@ACME.LOCAL объединен с IVANOV\n");
    QCOMPARE(runKelvora({"import", "--database", three, dir.filePath("three-2.log")}).exitCode, 0);

    // The later import made none of the merged logins again.
    QCOMPARE(runKelvora({"users", "--database", three}).out, "1\tIVANOV\tIVANOV\n4\tPETROV\tPETROV\n");
    // The size is checked first, as a report that failed for both databases would compare equal.
    const QList<QByteArray> expected = reportFiles(one);
    QVERIFY(expected.size() >= 2);
    QCOMPARE(reportFiles(three), expected);
    // A merged login names its person in a report's selection.
    QCOMPARE(reportFiles(three, {"--user", "acme\\IVANOV"}), reportFiles(three, {"--user", "ivanov"}));
    // Guards the comparison above in the same way: two empty selections would also be equal.
    QVERIFY(!reportFiles(three, {"--user", "acme\\IVANOV"}).isEmpty());
    {
        // An empty text means the ledger agrees with itself after the merge and the second import.
        // The block ends the connection before the program is run on the same database again.
        Database db;
        db.open(Location(three));
        QCOMPARE(ledgerMismatches(db), QString());
    }
    // The backup carries the merged logins.
    const QString copy = dir.filePath("copy.mdb");
    // Taken while both aliases exist and before the unmerge below, so that the restore at the end
    // has a different state to undo.
    QCOMPARE(runKelvora({"backup", "--database", three, copy}).exitCode, 0);
    QCOMPARE(runKelvora({"user", "aliases", "--database", copy}).out,
             "IVANOV\tACME\\IVANOV\nIVANOV\tIVANOV@ACME.LOCAL\n");
    // An ended alias makes its login again at the next import.
    QCOMPARE(runKelvora({"user", "unmerge", "ivanov", "acme\\IVANOV", "--database", three}).exitCode, 0);
    writeFile(dir.filePath("three-3.log"), squidLine(dec10 + 86400, "ACME\\ivanov", 10, "http://a.ru/"));
    QCOMPARE(runKelvora({"import", "--database", three, dir.filePath("three-3.log")}).exitCode, 0);
    // The tabs on both sides make this match the whole login column, not a part of a name or of a
    // longer login.
    QVERIFY(runKelvora({"users", "--database", three}).out.contains("\tACME\\IVANOV\t"));
    // Restoring the backup brings the merge back as it was.
    const CliResult restored = runKelvora({"restore", "--database", three, copy});
    QVERIFY2(restored.exitCode == 0, qPrintable(restored.err));
    QCOMPARE(runKelvora({"user", "aliases", "--database", three}).out,
             "IVANOV\tACME\\IVANOV\nIVANOV\tIVANOV@ACME.LOCAL\n");
}

void tst_UserVerbs::removedPersonTakesHisAliases()
{
    TestDatabase t;
    t.addUser("IVANOV");
    t.addUser("10.0.0.5");
    t.db().Close();
    // First the address becomes an alias of ivanov, then he is removed. Were the alias left
    // behind, adding the address below would be refused as a login already taken.
    QCOMPARE(runKelvora({"user", "merge", "ivanov", "10.0.0.5", "--database", t.path()}).exitCode, 0);
    QCOMPARE(runKelvora({"user", "remove", "--yes", "ivanov", "--database", t.path()}).exitCode, 0);
    QCOMPARE(runKelvora({"user", "aliases", "--database", t.path()}).out, QString());
    // The address is free again, for a new user of its own.
    QCOMPARE(runKelvora({"user", "add", "10.0.0.5", "--database", t.path()}).exitCode, 0);
}

void tst_UserVerbs::olderFileGainsTheAliasTable()
{
    TestDatabase t;
    // The index goes first: dropping the table takes its indexes along, and a DROP INDEX after
    // that would fail.
    t.db().Execute("DROP INDEX Aliases_user");
    t.db().Execute("DROP TABLE Aliases");
    t.db().Close();
    // Read only, the file is listed as it is; a server's database is listed the same way.
    const bool file = !TestDatabase::onServer();
    // Without the right to write, the program cannot add the missing table. It still has to answer
    // with an empty list and exit code 0 instead of an error.
    if (file)
        QVERIFY(QFile::setPermissions(t.path(), QFile::ReadOwner));
    const CliResult ro = runKelvora({"user", "aliases", "--database", t.path()});
    QCOMPARE(ro.exitCode, 0);
    QCOMPARE(ro.out, QString());
    if (file)
        QVERIFY(QFile::setPermissions(t.path(), QFile::ReadOwner | QFile::WriteOwner));
    // Opened again with writing allowed, which is what brings back the table and its index. Write
    // permission therefore has to be restored before this line.
    t.db().open(Location(t.path()));
    // Table and index are counted together, hence 2. The names are in small letters for the server
    // because PostgreSQL folds unquoted identifiers that way.
    QCOMPARE(t.scalar(file ? "SELECT count(*) FROM sqlite_master WHERE name IN ('Aliases', 'Aliases_user')"
                           : "SELECT count(*) FROM pg_catalog.pg_class WHERE relname IN ('aliases', 'aliases_user')"),
             "2");
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the class with Q_OBJECT is declared in this source and not in a header.
QTEST_GUILESS_MAIN(tst_UserVerbs)
#include "tst_userverbs.moc"
