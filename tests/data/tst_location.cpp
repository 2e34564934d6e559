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
    QTest::newRow("scheme in capitals") << "PostgreSQL://dbhost/t" << true << false << "PostgreSQL://dbhost/t";
    QTest::newRow("local socket") << "postgresql:///traffic?host=/run/postgresql" << true << false
                                  << "postgresql:///traffic?host=/run/postgresql";
    QTest::newRow("user password") << "postgresql://kelvora:s3cret@dbhost:5433/traffic" << true << true
                                   << "postgresql://kelvora:…@dbhost:5433/traffic";
    QTest::newRow("empty password") << "postgresql://kelvora:@dbhost/traffic" << true << true
                                    << "postgresql://kelvora:…@dbhost/traffic";
    QTest::newRow("password parameter") << "postgresql://dbhost/t?sslmode=require&password=s3cret" << true << true
                                        << "postgresql://dbhost/t?sslmode=require&password=…";
    QTest::newRow("first parameter") << "postgresql:///t?password=s3cret&host=/run/postgresql" << true << true
                                     << "postgresql:///t?password=…&host=/run/postgresql";
    QTest::newRow("both") << "postgres://u:a@h/t?password=b" << true << true << "postgres://u:…@h/t?password=…";
    QTest::newRow("ipv6 host, no user") << "postgresql://[::1]:5432/t" << true << false << "postgresql://[::1]:5432/t";
    QTest::newRow("at sign after the path")
        << "postgresql://h/t?options=a:b@c" << true << false << "postgresql://h/t?options=a:b@c";
    QTest::newRow("search path option") << "postgresql://h/t?options=-csearch_path%3Dkelvora" << true << false
                                        << "postgresql://h/t?options=-csearch_path%3Dkelvora";
}

void tst_Location::kindAndMask()
{
    QFETCH(QString, text);
    QFETCH(bool, server);
    QFETCH(bool, password);
    QFETCH(QString, shown);
    const Location location(text);
    QCOMPARE(location.isServer(), server);
    QCOMPARE(location.isFile(), !server);
    QCOMPARE(location.hasPassword(), password);
    QCOMPARE(location.shown(), shown);
    QCOMPARE(location.text(), text);
    QVERIFY(!location.shown().contains(QLatin1String("s3cret")));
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
    const QString refusal = commandLinePasswordRefusal(Location(QStringLiteral("postgresql://kelvora:s3cret@h/t")));
    QVERIFY(refusal.startsWith(QStringLiteral("Пароль в адресе базы данных postgresql://kelvora:…@h/t")));
    QVERIFY(refusal.contains(QLatin1String(".pgpass")));
    QVERIFY(!refusal.contains(QLatin1String("s3cret")));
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
        QVERIFY(refusal.contains(QStringLiteral("postgresql://kelvora:…@h/t")));
        QVERIFY(!refusal.contains(QLatin1String("s3cret")));
        QVERIFY(configFilePasswordRefusal(without, config).isEmpty());
    }
#endif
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
        QVERIFY2(Texts::databaseError(e).contains(QStringLiteral("postgresql://kelvora:…@/t?host=/nonexistent")),
                 qPrintable(Texts::databaseError(e)));
    }
    QDir::setCurrent(cwd);
    QVERIFY(QDir(dir.path()).isEmpty());
}

QTEST_GUILESS_MAIN(tst_Location)
#include "tst_location.moc"
