/*
 * Checks how kelvora.conf text becomes a Config, and what a ConfigError says when it cannot. Most
 * cases hand bytes straight to ConfigFile::parse, where the path serves to resolve relative values
 * and to name the file in messages; no such file needs to exist. ConfigFile::load is tried on real
 * paths in a temporary folder. The error table is run row by row through one test that compares
 * the kind, the file, the line and the wording.
 */
#include "common/Config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_Config : public QObject
{
    Q_OBJECT
private slots:
    void valuesAsWritten();
    void errorsNameFileAndLine_data();
    void errorsNameFileAndLine();
    void namedFileMissingOrUnreadable();
    void directoryKeys();
};

void tst_Config::valuesAsWritten()
{
    // One text holds a byte order mark, both kinds of line end, a leading tab, trailing blanks, a
    // comment after a value and a line of blanks; none of them may leak into a key or a value.
    const QByteArray text = "\xEF\xBB\xBF# kelvora.conf\r\n"
                            "database = /var/lib/kelvora/kelvora.mdb\r\n"
                            "\t logs =  /var/log/squid/access.log*        # repeatable\n"
                            "logs = /srv/logs/Proxy Logs   \n"
                            "logs = rel/a#b.log\n"
                            "backups=/var/backups/kelvora\n"
                            "   \n"
                            "keep-backups = 14\n"
                            "keep-months =\n";
    // The folder of this path is what "rel/a#b.log" is resolved against, which gives
    // /etc/kelvora/rel/a#b.log.
    const Config c = ConfigFile::parse("/etc/kelvora/kelvora.conf", text);
    QCOMPARE(c.file, QString("/etc/kelvora/kelvora.conf"));
    QCOMPARE(c.database.text(), QString("/var/lib/kelvora/kelvora.mdb"));
    // Blanks inside a value are kept, a '#' inside a word is no comment, a relative path is the file's neighbour.
    QCOMPARE(c.logs, QStringList({"/var/log/squid/access.log*", "/srv/logs/Proxy Logs", "/etc/kelvora/rel/a#b.log"}));
    QCOMPARE(c.backups, QString("/var/backups/kelvora"));
    QCOMPARE(c.keepBackups, std::optional<int>(14));
    // A number key with nothing after the sign reads as not set. A path key is stricter: the
    // "empty path" row below expects an error for it.
    QCOMPARE(c.keepMonths, std::optional<int>());

    const Config months = ConfigFile::parse("/c.conf", "keep-months = 24\n");
    QCOMPARE(months.keepMonths, std::optional<int>(24));
    // Keys that are not in the text stay empty or unset, so a caller can tell "not given" from a
    // number.
    QVERIFY(months.backups.isEmpty());
    QVERIFY(!months.keepBackups);
}

void tst_Config::errorsNameFileAndLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("what");
    QTest::newRow("unknown key") << QByteArray("database = /x.mdb\n\nkeep-weeks = 3\n") << 3
                                 << "неизвестный ключ keep-weeks";
    QTest::newRow("no equals sign") << QByteArray("# c\nlogs /var/log\n") << 2 << "нет знака \"=\"";
    QTest::newRow("no key") << QByteArray(" = 5\n") << 1 << "нет ключа";
    QTest::newRow("key given twice") << QByteArray("backups = /a\nbackups = /b\n") << 2 << "уже задан";
    // The comment is cut off before the value is judged, so "# none" does not pass for a path.
    QTest::newRow("empty path") << QByteArray("database =   # none\n") << 1 << "не указано значение ключа database";
    QTest::newRow("not a number") << QByteArray("keep-backups = 14 days\n") << 1 << "нужно целое число от 1";
    // The lower bounds differ: keep-months may be 0, keep-backups must be at least 1.
    QTest::newRow("negative") << QByteArray("keep-months = -1\n") << 1 << "нужно целое число от 0";
    QTest::newRow("zero backups") << QByteArray("keep-backups = 0\n") << 1 << "нужно целое число от 1";
    // 99999999999 does not fit a 32-bit int. The range message is expected, not a number that
    // wrapped round into the range.
    QTest::newRow("far too many") << QByteArray("keep-months = 99999999999\n") << 1 << "до 1200";
    QTest::newRow("directory groups") << QByteArray("ldap = ldaps://dc\nldap-groups = ou\n") << 2
                                      << "нужно memberOf или department";
    // Keys are matched with their letter case, unlike the value of ldap-groups, where
    // directoryKeys gives "Department" and gets "department".
    QTest::newRow("key's letter case") << QByteArray("Database = /x.mdb\n") << 1 << "неизвестный ключ Database";
}

void tst_Config::errorsNameFileAndLine()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, what);
    try {
        ConfigFile::parse("/etc/kelvora/kelvora.conf", text);
        // QFAIL records the failure and returns from the test, so a text that parses cannot pass
        // unnoticed.
        QFAIL("parsed");
    } catch (const ConfigError& e) {
        QCOMPARE(e.kind(), ConfigError::Kind::Syntax);
        // The path is compared in the platform's own separators, as the message shows it.
        const QString where = QStringLiteral("Ошибка в файле настроек %1, строка %2: ")
                                  .arg(QDir::toNativeSeparators("/etc/kelvora/kelvora.conf"))
                                  .arg(line);
        QVERIFY2(e.message().startsWith(where), qPrintable(e.message()));
        QVERIFY2(e.message().contains(what), qPrintable(e.message()));
    }
}

void tst_Config::directoryKeys()
{
    const Config c = ConfigFile::parse("/etc/kelvora/kelvora.conf",
                                       "ldap = ldaps://dc.acme.local\nldap-base = DC=acme,DC=local\n"
                                       "ldap-bind = CN=sync,DC=acme,DC=local\nldap-password-file = ldap.password\n"
                                       "ldap-groups = Department\nldap-domain = ACME\n");
    QCOMPARE(c.ldap, QString("ldaps://dc.acme.local"));
    QCOMPARE(c.ldapBase, QString("DC=acme,DC=local"));
    QCOMPARE(c.ldapBind, QString("CN=sync,DC=acme,DC=local"));
    // The password file's path follows the same rule as the other paths: a bare name lies beside
    // the configuration file.
    QCOMPARE(c.ldapPasswordFile, QString("/etc/kelvora/ldap.password"));
    QCOMPARE(c.ldapGroups, QString("department"));
    QCOMPARE(c.ldapDomain, QString("ACME"));
    // Keys that need each other: an address without a base, a base without an address, and a bind
    // name without a password file. Each line is right by itself, so the message goes from the
    // file straight to the key, with no line number.
    for (const QByteArray& bad : {QByteArray("ldap = ldaps://dc\n"), QByteArray("ldap-base = DC=x\n"),
                                  QByteArray("ldap = ldaps://dc\nldap-base = DC=x\nldap-bind = CN=s\n")}) {
        try {
            ConfigFile::parse("/c.conf", bad);
            QFAIL(bad.constData());
        } catch (const ConfigError& e) {
            QCOMPARE(e.kind(), ConfigError::Kind::Syntax);
            QVERIFY2(e.message().startsWith("Ошибка в файле настроек /c.conf: ключ"), qPrintable(e.message()));
        }
    }
}

void tst_Config::namedFileMissingOrUnreadable()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("none.conf");
    // The default file may be absent; a named one must be there.
    QVERIFY(ConfigFile::load(missing, false).isEmpty());
    try {
        ConfigFile::load(missing, true);
        QFAIL("loaded");
    } catch (const ConfigError& e) {
        // A missing file is reported with the same kind as a bad line, and the message must name
        // the path that was asked for.
        QCOMPARE(e.kind(), ConfigError::Kind::Syntax);
        QVERIFY(e.message().contains(QDir::toNativeSeparators(missing)));
    }
    // A folder exists but cannot be read as a file; it has to fail and not count as an empty
    // configuration.
    try {
        ConfigFile::load(dir.path(), true);
        QFAIL("loaded a folder");
    } catch (const ConfigError& e) {
        QCOMPARE(e.kind(), ConfigError::Kind::Syntax);
    }
    const QString file = dir.filePath("kelvora.conf");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("backups = bk\n");
    f.close();
    // load resolves "bk" against the folder of the file it read, not against the current
    // directory.
    QCOMPARE(ConfigFile::load(file, true).backups, QDir::cleanPath(dir.filePath("bk")));
}

QTEST_GUILESS_MAIN(tst_Config)
#include "tst_config.moc"
