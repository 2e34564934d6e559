#include "support/CliRunner.h"
#include "support/LogWriter.h"
#include "support/TestDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>

#include <clocale>
#include <string>

class tst_Cli : public QObject
{
    Q_OBJECT
private slots:
    void helpAndVersion();
    void badArguments_data();
    void badArguments();
    void usersAreListedInLoginOrder();
    void groupsListEveryMembership();
    void configFileMayHoldAPasswordWhileOnlyItsOwnerReadsIt();
    void noOutputShowsAPassword_data();
    void noOutputShowsAPassword();
    void foreignDatabaseIsRefused_data();
    void foreignDatabaseIsRefused();
    void olderFileGetsTheReportIndex();
    void elapsedTimeIgnoresTheLocale_data();
    void elapsedTimeIgnoresTheLocale();
    void reportsOpenOneAtATime_data();
    void reportsOpenOneAtATime();
};

void tst_Cli::helpAndVersion()
{
    const CliResult help = runKelvora({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("Usage: kelvora"));
    QVERIFY(help.out.contains("Использование: kelvora"));
    const CliResult version = runKelvora({"--version"});
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.startsWith("kelvora "));
}

void tst_Cli::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown verb") << QStringList{"frobnicate"} << "Неизвестная команда: frobnicate";
    QTest::newRow("unknown option") << QStringList{"users", "--colour"} << "Неизвестный параметр: --colour";
    QTest::newRow("missing value") << QStringList{"users", "--database"} << "Не указано значение параметра --database";
    QTest::newRow("missing file") << QStringList{"users", "--database", "@DIR@/none.mdb"}
                                  << "Файл базы данных не найден";
    QTest::newRow("stray argument") << QStringList{"groups", "extra"} << "Лишний параметр: extra";
    // The process list shows every argument to every user of the machine.
    const QString refused = "Пароль в адресе базы данных";
    QTest::newRow("URI user password") << QStringList{"users", "--database", "postgresql://kelvora:s3cret@/traffic"}
                                       << refused + " postgresql://kelvora@/traffic?password=…";
    QTest::newRow("URI password parameter")
        << QStringList{"import", "--database", "postgres://db.example/traffic?password=s3cret&sslmode=require", "x.log"}
        << refused + " postgres://db.example/traffic?password=…&sslmode=require";
    QTest::newRow("URI password key escaped") << QStringList{"users", "--database", "postgresql:///x?pass%77ord=s3cret"}
                                              << refused + " postgresql:///x?password=…";
    QTest::newRow("URI password key escaped, before the verb")
        << QStringList{"--database", "postgresql:///x?%70assword=s3cret", "users"}
        << refused + " postgresql:///x?password=…";
    QTest::newRow("URI libpq cannot read") << QStringList{"users", "--database", "postgresql:///x?pasword=s3cret"}
                                           << "Адрес сервера базы данных в командной строке не удалось разобрать";
    QTest::newRow("copy-database to a URI with a password")
        << QStringList{"copy-database", "@DIR@/none.mdb", "postgresql:///x?ssl%70assword=s3cret"}
        << refused + " postgresql:///x?sslpassword=…";
    QTest::newRow("report URI password") << QStringList{"report", "--database=postgresql://u:s3cret@dbhost/t"}
                                         << refused;
    // Not a URI, so taken for a file name; its password is still not echoed.
    QTest::newRow("connection string as a file")
        << QStringList{"users", "--database", "host=dbhost password=s3cret dbname=traffic"}
        << "Файл базы данных не найден: host=dbhost password=… dbname=traffic";
    QTest::newRow("URI password before the verb")
        << QStringList{"--database", "postgresql://kelvora:s3cret@/traffic", "users"}
        << refused + " postgresql://kelvora@/traffic?password=…";
}

void tst_Cli::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    TestDatabase t;
    for (QString& a : args)
        a.replace("@DIR@", t.folder());
    const CliResult r = runKelvora(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(error), qPrintable(r.err));
    QVERIFY2(!r.err.contains("s3cret"), qPrintable(r.err));
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(r.out.isEmpty());
    QVERIFY(!QFile::exists(t.folder() + "/none.mdb"));
}

void tst_Cli::usersAreListedInLoginOrder()
{
    TestDatabase t;
    t.addUser("БОРИС", "Борис Петров");
    t.addUser("anna", "Анна");
    const CliResult r = runKelvora({"users", "--database", t.path()});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, "2\tanna\tАнна\n1\tБОРИС\tБорис Петров\n");
}

void tst_Cli::groupsListEveryMembership()
{
    TestDatabase t;
    const auto a = t.addUser("A");
    const auto b = t.addUser("B");
    const auto sales = t.addGroup("Продажи");
    t.addGroup("Пустая");
    t.addMember(b, sales);
    t.addMember(a, sales);
    const CliResult r = runKelvora({"groups", "--database=" + t.path()});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, "Продажи\tA\nПродажи\tB\nПустая\n");
}

void tst_Cli::configFileMayHoldAPasswordWhileOnlyItsOwnerReadsIt()
{
    TestDatabase t;
    t.addUser("IVANOV");
    // On the server (which trusts its socket and so ignores the password) the configured URI is used; a file
    // run has a server that is not there, so only the refusal or the failure to connect is seen.
    QString uri = QStringLiteral("postgresql://kelvora:s3cret@/none?host=") + t.folder() + QStringLiteral("/no-server");
    if (TestDatabase::onServer())
        uri = t.path().replace(QStringLiteral("//kelvora@"), QStringLiteral("//kelvora:s3cret@"));
    const QString config = t.folder() + QStringLiteral("/kelvora.conf");
    QFile f(config);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("database = " + uri.toUtf8() + "\n");
    f.close();
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    for (const QStringList& args :
         {QStringList{"users", "--config", config}, QStringList{"--config", config, "users"}}) {
        const CliResult r = runKelvora(args);
        QVERIFY2(!r.err.contains(QStringLiteral("Пароль в адресе")), qPrintable(r.err));
        QVERIFY2(!r.err.contains(QStringLiteral("s3cret")), qPrintable(r.err));
        if (TestDatabase::onServer()) {
            QCOMPARE(r.exitCode, 0);
            QVERIFY(r.out.contains(QStringLiteral("IVANOV")));
        } else {
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains(QStringLiteral("password=…")), qPrintable(r.err));
        }
    }
#ifdef Q_OS_UNIX
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    const CliResult shared = runKelvora({"users", "--config", config});
    QCOMPARE(shared.exitCode, 2);
    QVERIFY2(shared.err.contains(QStringLiteral("могут читать другие пользователи")), qPrintable(shared.err));
    QVERIFY(!shared.err.contains(QStringLiteral("s3cret")));
#endif
}

void tst_Cli::noOutputShowsAPassword_data()
{
    // Every spelling libpq reads as a password: a key or a value may be percent-encoded in a URI.
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("shown");
    QTest::newRow("user part") << "//kelvora:S3cr3tPW@"
                               << "password=…";
    QTest::newRow("user part escaped") << "//kelvora:S3cr%33tPW@"
                                       << "password=…";
    QTest::newRow("password") << "password=S3cr3tPW"
                              << "password=…";
    QTest::newRow("escaped value") << "password=S3cr%33tPW"
                                   << "password=…";
    QTest::newRow("escaped letter") << "pass%77ord=S3cr3tPW"
                                    << "password=…";
    QTest::newRow("escaped first letter") << "%70assword=S3cr3tPW"
                                          << "password=…";
    QTest::newRow("escaped whole") << "%70%61%73%73%77%6f%72%64=S3cr3tPW"
                                   << "password=…";
    QTest::newRow("client key's") << "sslpassword=S3cr3tPW"
                                  << "sslpassword=…";
    QTest::newRow("client key's escaped") << "ssl%70assword=S3cr3tPW"
                                          << "sslpassword=…";
}

void tst_Cli::noOutputShowsAPassword()
{
    QFETCH(QString, given);
    QFETCH(QString, shown);
    TestDatabase t;
    t.addUser("IVANOV");
    // The server trusts its socket and so ignores the password; a file run names a server that is not there,
    // so only the refusal or the failure to connect is seen.
    QString uri = TestDatabase::onServer()
                      ? t.path()
                      : QStringLiteral("postgresql://kelvora@/none?host=") + t.folder() + QStringLiteral("/no-server");
    if (given.startsWith(QLatin1String("//")))
        uri.replace(QStringLiteral("//kelvora@"), given);
    else
        uri += QLatin1Char('&') + given;
    const auto check = [](const CliResult& r) {
        QVERIFY2(!(r.out + r.err).contains(QStringLiteral("S3cr")), qPrintable(r.out + r.err));
    };

    // On the command line it is refused before anything is opened.
    for (const QStringList& args : {QStringList{"users", "--database", uri}, QStringList{"--database", uri, "users"},
                                    QStringList{"copy-database", uri, t.folder() + "/copy.mdb"}}) {
        const CliResult r = runKelvora(args);
        check(r);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(QStringLiteral("Пароль в адресе базы данных")) && r.err.contains(shown),
                 qPrintable(r.err));
    }
    QVERIFY(!QFile::exists(t.folder() + "/copy.mdb"));

    // A private configuration file may hold it; whatever a verb then says names the database without it.
    const QString config = t.folder() + QStringLiteral("/kelvora.conf");
    QFile f(config);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("database = " + uri.toUtf8() + "\n");
    f.close();
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString backup = t.folder() + QStringLiteral("/copy.mdb");
    const QList<QStringList> verbs{
        {"users"},
        {"groups"},
        {"imports"},
        {"create-database"},
        {"compact"},
        {"backup", backup},
        {"restore", backup},
        {"nightly"},
        {"report", "--from", "03/01/24", "--to", "03/01/24", "--all-users", "--out", t.folder()}};
    bool named = false;
    for (QStringList args : verbs) {
        args << "--config" << config;
        const CliResult r = runKelvora(args);
        check(r);
        named = named || r.out.contains(shown) || r.err.contains(shown);
    }
    // The verbs did name the database (with its password masked), not only stay silent about it.
    QVERIFY(named);
}

void tst_Cli::foreignDatabaseIsRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err");
    const QString refused = "Файл @DB@ не является базой данных программы.";
    QTest::newRow("users") << QStringList{"users"} << "kelvora: " + refused + "\n";
    QTest::newRow("import") << QStringList{"import", "@DIR@/x.log"} << "kelvora: " + refused + "\n";
    QTest::newRow("report") << QStringList{"report",   "--from",      "03/01/24", "--to",
                                           "03/01/24", "--all-users", "--out",    "@DIR@"}
                            << "kelvora: " + refused + "\n";
    QTest::newRow("compact") << QStringList{"compact"}
                             << "Сжатие не выполнено: " + refused + "\nБаза данных оставлена без изменений.\n";
}

void tst_Cli::foreignDatabaseIsRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, err);
    QTemporaryDir dir;
    const QString db = dir.filePath("empty.mdb");
    QFile empty(db);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QFile log(dir.filePath("x.log"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.close();
    for (QString& a : args)
        a.replace("@DIR@", dir.path());
    const CliResult r = runKelvora(args + QStringList{"--database", db});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, err.replace("@DB@", db));
    QCOMPARE(QFileInfo(db).size(), 0);
}

// A file made without the report index gets it at the first open, once, and says so on standard error.
void tst_Cli::olderFileGetsTheReportIndex()
{
    if (TestDatabase::onServer())
        QSKIP("a file made by an earlier version");
    TestDatabase t;
    t.addUser("anna", "Анна");
    t.db().Execute("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (1, 'a.example', 1, 2, '03/01/24')");
    t.db().Execute("DROP INDEX Traf_user_day");
    t.db().Close();
    const CliResult first = runKelvora({"users", "--database", t.path()});
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(first.out, "1\tanna\tАнна\n");
    QCOMPARE(first.err, "Построение индекса отчетов...\nИндекс отчетов построен.\n");
    // Read only, so this open builds nothing itself.
    t.db().open(Location(t.path()), true);
    QCOMPARE(t.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'Traf_user_day'"), "1");
    t.db().Close();
    const CliResult second = runKelvora({"users", "--database", t.path()});
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.err, QString());
}

void tst_Cli::elapsedTimeIgnoresTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("C") << "C";
    QTest::newRow("Russian") << "ru_RU.UTF-8";
}

// A Russian desktop's decimal point is ","; the program's timings keep their one form under any locale.
void tst_Cli::elapsedTimeIgnoresTheLocale()
{
    QFETCH(QString, locale);
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const bool available = std::setlocale(LC_ALL, locale.toUtf8().constData()) != nullptr;
    std::setlocale(LC_ALL, before.c_str());
    // Generated by scripts/install-deps.sh test: without it the program would run under C and prove nothing.
    QVERIFY2(available, qPrintable("the locale " + locale + " cannot be set (scripts/install-deps.sh test)"));

    TestDatabase t;
    t.db().Close();
    const QString log = LogWriter()
                            .request("03/01/24", "anna", 1, "http://a.example/")
                            .traffic("03/01/24", "anna", 1, 100, 2000)
                            .write(t.folder() + "/a.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LANG", locale);
    env.insert("LC_ALL", locale);
    const CliResult r = runKelvora({"import", "--database", t.path(), log}, 120000, env);
    QCOMPARE(r.exitCode, 0);
    const QString last = r.out.split('\n', Qt::SkipEmptyParts).value(1);
    static const QRegularExpression form(QStringLiteral("^Импортирование логов заняло[ -](\\d+|\\d*\\.\\d+) секунд$"));
    QVERIFY2(form.match(last).hasMatch(), qPrintable(last));
}

void tst_Cli::reportsOpenOneAtATime_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("opened") << 0;
    QTest::newRow("no browser") << 3;
}

// --open starts one opener at a time, traffic, sites, then the summary, each once the one before has
// exited: openers started together start as many browsers on one profile.
void tst_Cli::reportsOpenOneAtATime()
{
    QFETCH(int, status);
    TestDatabase t;
    t.addUser("anna", "Анна");
    t.db().Execute("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (1, 'a.example', 1, 2, '03/01/24')");
    t.db().Close();
    QTemporaryDir bin;
    const QString log = bin.filePath("openers.log");
    QFile opener(bin.filePath("xdg-open"));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write(QStringLiteral("#!/bin/sh\necho \"start $1\" >> '%1'\nsleep 0.3\necho \"end $1\" >> '%1'\nexit %2\n")
                     .arg(log)
                     .arg(status)
                     .toUtf8());
    opener.close();
    QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", bin.path() + ":" + env.value("PATH"));
    QTemporaryDir out;
    const CliResult r = runKelvora({"report", "--database", t.path(), "--from", "2024-03-01", "--to", "2024-03-01",
                                    "--all-users", "--summary", "--out", out.path(), "--open"},
                                   120000, env);
    const QStringList files = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(files.size(), 3);
    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QStringList events = QString::fromUtf8(written.readAll()).split('\n', Qt::SkipEmptyParts);
    QStringList expected;
    for (const QString& file : status == 0 ? files : files.mid(0, 1))
        expected << "start " + QUrl::fromLocalFile(file).toString() << "end " + QUrl::fromLocalFile(file).toString();
    QCOMPARE(events, expected);
    QCOMPARE(r.exitCode, status == 0 ? 0 : 1);
    QCOMPARE(r.err.contains("Не удалось открыть отчеты в браузере"), status != 0);
}

QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
