#include "common/Texts.h"
#include "data/Connection.h"
#include "data/DbError.h"
#include "data/Location.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Where the database is, and that a password given with it is never shown.
class tst_Location : public QObject
{
    Q_OBJECT
private slots:
    void kindAndMask_data();
    void kindAndMask();
    void messagesMaskEveryPassword_data();
    void messagesMaskEveryPassword();
    void commandLineRefusesPasswords();
    void configFileAllowsAPasswordOnlyWhenPrivate();
    void serverLocationNeverReachesTheFileEngine();
};

void tst_Location::kindAndMask_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("password");
    QTest::addColumn<QString>("shown");
    QTest::newRow("file") << "/var/lib/kelvora/kelvora.mdb" << false << false << "/var/lib/kelvora/kelvora.mdb";
    QTest::newRow("file with password=") << "password=x.mdb" << false << false << "password=x.mdb";
    QTest::newRow("file named like a scheme") << "postgresql-backup.mdb" << false << false << "postgresql-backup.mdb";
    QTest::newRow("windows file") << "C:\\Data\\user:pw@x.mdb" << false << false << "C:\\Data\\user:pw@x.mdb";
    QTest::newRow("uri") << "postgresql://kelvora@dbhost/traffic" << true << false
                         << "postgresql://kelvora@dbhost/traffic";
    QTest::newRow("short scheme") << "postgres://dbhost/traffic" << true << false << "postgres://dbhost/traffic";
    // libpq knows its schemes in small letters only.
    QTest::newRow("scheme in capitals") << "PostgreSQL://dbhost/t" << true << false << "PostgreSQL://…";
    QTest::newRow("local socket") << "postgresql:///traffic?host=/run/postgresql" << true << false
                                  << "postgresql:///traffic?host=/run/postgresql";
    QTest::newRow("socket folder in the authority")
        << "postgresql://%2Frun%2Fpostgresql/traffic" << true << false << "postgresql:///traffic?host=/run/postgresql";
    QTest::newRow("two hosts") << "postgresql://h1:5432,h2:5433/t" << true << false
                               << "postgresql:///t?host=h1,h2&port=5432,5433";
    QTest::newRow("ipv6 host, no user") << "postgresql://[::1]:5432/t" << true << false << "postgresql://[::1]:5432/t";
    QTest::newRow("at sign after the path")
        << "postgresql://h/t?options=a:b@c" << true << false << "postgresql://h/t?options=a:b@c";
    QTest::newRow("search path option") << "postgresql://h/t?options=-csearch_path%3Dkelvora" << true << false
                                        << "postgresql://h/t?options=-csearch_path%3Dkelvora";
    QTest::newRow("cyrillic database name")
        << "postgresql://h/%D1%82%D1%80%D0%B0%D1%84%D0%B8%D0%BA" << true << false << "postgresql://h/трафик";
    QTest::newRow("separators in a value") << "postgresql://h/t?application_name=a%26b%3Dc%25" << true << false
                                           << "postgresql://h/t?application_name=a%26b%3Dc%25";
    // libpq takes an empty password in the user part for none.
    QTest::newRow("empty password") << "postgresql://kelvora:@dbhost/traffic" << true << false
                                    << "postgresql://kelvora@dbhost/traffic";
    // Every spelling that libpq reads as a password; the shown form is made from what libpq read.
    QTest::newRow("user password") << "postgresql://kelvora:s3cret@dbhost:5433/traffic" << true << true
                                   << "postgresql://kelvora@dbhost:5433/traffic?password=…";
    QTest::newRow("password parameter") << "postgresql://dbhost/t?sslmode=require&password=s3cret" << true << true
                                        << "postgresql://dbhost/t?password=…&sslmode=require";
    QTest::newRow("first parameter") << "postgresql:///t?password=s3cret&host=/run/postgresql" << true << true
                                     << "postgresql:///t?host=/run/postgresql&password=…";
    QTest::newRow("both") << "postgres://u:s3cret@h/t?password=s3cret2" << true << true
                          << "postgres://u@h/t?password=…";
    QTest::newRow("key with an escaped letter")
        << "postgresql:///x?pass%77ord=s3cret" << true << true << "postgresql:///x?password=…";
    QTest::newRow("key with an escaped first letter")
        << "postgresql:///x?%70assword=s3cret" << true << true << "postgresql:///x?password=…";
    QTest::newRow("key escaped whole") << "postgresql:///x?%70%61%73%73%77%6F%72%64=s3cret" << true << true
                                       << "postgresql:///x?password=…";
    QTest::newRow("escaped value") << "postgresql:///x?password=s3%63ret" << true << true
                                   << "postgresql:///x?password=…";
    QTest::newRow("escaped user password")
        << "postgresql://u:s3%63ret@h/x" << true << true << "postgresql://u@h/x?password=…";
    QTest::newRow("empty password parameter")
        << "postgresql:///x?password=" << true << true << "postgresql:///x?password=…";
    QTest::newRow("client key's password")
        << "postgresql://h/x?sslpassword=s3cret" << true << true << "postgresql://h/x?sslpassword=…";
    QTest::newRow("client key's password escaped")
        << "postgresql://h/x?ssl%70assword=s3cret" << true << true << "postgresql://h/x?sslpassword=…";
    QTest::newRow("uri as the database name") << "postgresql://h/?dbname=postgresql://u:s3cret@g/x" << true << true
                                              << "postgresql://h/postgresql%3A%2F%2Fu%40g%2Fx%3Fpassword%3D…";
    // What libpq cannot read is neither taken apart nor quoted.
    QTest::newRow("unknown key") << "postgresql:///x?pasword=s3cret" << true << false << "postgresql://…";
    QTest::newRow("key in capitals") << "postgresql:///x?PASSWORD=s3cret" << true << false << "postgresql://…";
    QTest::newRow("two separators") << "postgresql:///x?password=s3cret=x" << true << false << "postgresql://…";
    QTest::newRow("bad escape") << "postgresql://u:s3cret@h/x?password=%zz" << true << false << "postgresql://…";
}

void tst_Location::kindAndMask()
{
    QFETCH(QString, text);
    QFETCH(bool, server);
    QFETCH(bool, password);
    QFETCH(QString, shown);
    const Location location(text);
    QCOMPARE(location.heldInFile(), !server);
    QCOMPARE(location.isFile(), !server);
    QCOMPARE(location.hasPassword(), password);
    QCOMPARE(location.isUnreadable(), shown.endsWith(QStringLiteral("://…")));
    QCOMPARE(location.shown(), shown);
    QCOMPARE(location.text(), text);
    QVERIFY(!location.shown().contains(QLatin1String("s3")));
    // A server's shown form reads back as the same place, only without its password.
    if (server && !location.isUnreadable() && !text.contains(QLatin1String("dbname="))) {
        const Location again(location.shown());
        QVERIFY(!again.isUnreadable());
        QCOMPARE(again.shown(), shown);
    }
}

void tst_Location::messagesMaskEveryPassword_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");
    QTest::newRow("two uris") << "из postgresql://a:x1@h/t в postgres://b:x2@g/u."
                              << "из postgresql://a:…@h/t в postgres://b:…@g/u.";
    QTest::newRow("connection string") << "host=h password=s3cret dbname=t"
                                       << "host=h password=… dbname=t";
    QTest::newRow("quoted value") << "password='a b' user=u"
                                  << "password=… user=u";
    QTest::newRow("spaced") << "password = s3cret"
                            << "password = …";
    QTest::newRow("server's own words") << "password authentication failed for user \"u\""
                                        << "password authentication failed for user \"u\"";
    QTest::newRow("a word ending in password") << "oldpassword=x"
                                               << "oldpassword=x";
    QTest::newRow("a location shown masked, then its reason")
        << "не удалось подключиться к базе данных postgresql:///t?host=/h&password=…: FATAL:  no \"t\""
        << "не удалось подключиться к базе данных postgresql:///t?host=/h&password=…: FATAL:  no \"t\"";
}

void tst_Location::messagesMaskEveryPassword()
{
    QFETCH(QString, text);
    QFETCH(QString, masked);
    QCOMPARE(maskPasswords(text), masked);
    // Whatever the data layer's message quoted, the text a person reads carries no password.
    QVERIFY(!Texts::databaseError(DbError(DbCode::Server, text)).contains(QLatin1String("s3cret")));
}

void tst_Location::commandLineRefusesPasswords()
{
    QVERIFY(commandLinePasswordRefusal(Location(QStringLiteral("postgresql://kelvora@h/t"))).isEmpty());
    QVERIFY(commandLinePasswordRefusal(Location(QStringLiteral("/tmp/user:pw@x.mdb"))).isEmpty());
    for (const char* text : {"postgresql://kelvora:s3cret@h/t", "postgresql://kelvora@h/t?pass%77ord=s3cret"}) {
        const QString refusal = commandLinePasswordRefusal(Location(QString::fromLatin1(text)));
        QVERIFY2(refusal.startsWith(QStringLiteral("Пароль в адресе базы данных postgresql://kelvora@h/t?password=…")),
                 qPrintable(refusal));
        QVERIFY(refusal.contains(QLatin1String(".pgpass")));
        QVERIFY(!refusal.contains(QLatin1String("s3cret")));
    }
    const QString unreadable = commandLinePasswordRefusal(Location(QStringLiteral("postgresql://h/t?pasword=s3cret")));
    QVERIFY(unreadable.startsWith(QStringLiteral("Адрес сервера базы данных в командной строке не удалось разобрать")));
    QVERIFY(!unreadable.contains(QLatin1String("s3cret")));
    QVERIFY(!unreadable.contains(QLatin1String("pasword")));
}

void tst_Location::configFileAllowsAPasswordOnlyWhenPrivate()
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("kelvora.conf"));
    QFile f(config);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    const Location withPassword(QStringLiteral("postgresql://kelvora:s3cret@h/t"));
    const Location without(QStringLiteral("postgresql://kelvora@h/t"));
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(configFilePasswordRefusal(withPassword, config).isEmpty());
#ifdef Q_OS_UNIX
    for (QFileDevice::Permission other : {QFileDevice::ReadGroup, QFileDevice::ReadOther}) {
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | other));
        const QString refusal = configFilePasswordRefusal(withPassword, config);
        QVERIFY(refusal.contains(config));
        QVERIFY(refusal.contains(QStringLiteral("postgresql://kelvora@h/t?password=…")));
        QVERIFY(!refusal.contains(QLatin1String("s3cret")));
        QVERIFY(configFilePasswordRefusal(without, config).isEmpty());
    }
#endif
    // What libpq cannot read is refused however private the file, and not quoted.
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString unreadable =
        configFilePasswordRefusal(Location(QStringLiteral("postgresql://h/t?pasword=s3cret")), config);
    QVERIFY(unreadable.contains(config));
    QVERIFY(!unreadable.contains(QLatin1String("s3cret")));
}

void tst_Location::serverLocationNeverReachesTheFileEngine()
{
    // A URI is no file name: nothing named like it is made in the working folder.
    QTemporaryDir dir;
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    try {
        Connection c(QStringLiteral("postgresql://kelvora:s3cret@/t?host=/nonexistent"), OpenMode::Create);
        QFAIL("opened");
    } catch (const DbError& e) {
        QVERIFY(!Texts::databaseError(e).contains(QLatin1String("s3cret")));
        QVERIFY2(
            Texts::databaseError(e).contains(QStringLiteral("postgresql://kelvora@/t?host=/nonexistent&password=…")),
            qPrintable(Texts::databaseError(e)));
    }
    QDir::setCurrent(cwd);
    QVERIFY(QDir(dir.path()).isEmpty());
}

QTEST_GUILESS_MAIN(tst_Location)
#include "tst_location.moc"
