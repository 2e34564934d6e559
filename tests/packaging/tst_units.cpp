/*
 * Checks the nightly systemd service and timer with the build's program and a temporary folder
 * filled into the service template. One test hands both units to systemd-analyze, one compares
 * chosen keys with expected values, and one, as root on Unix, runs the service's command under
 * another user. That command is taken from the filled-in ExecStart, so a change to the template
 * changes what is run.
 */
#include "support/CliRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString readText(const QString& path)
{
    QFile f(path);
    // An unreadable file gives an empty text, not an error: a missing unit then shows up as keys
    // without values in the comparisons.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeText(const QString& path, const QString& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

// Every value of the key in the unit's text, in order.
QStringList values(const QString& unit, const QString& key)
{
    QStringList found;
    // The key is escaped and tied to a line's start, so User finds neither #User= nor
    // DynamicUser=. A key set twice gives two entries and an absent one an empty list, so
    // comparing with a one-item list also proves that the key stands there once.
    const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(QRegularExpression::escape(key)),
                                  QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(unit); it.hasNext();)
        found << it.next().captured(1).trimmed();
    return found;
}

// The package's units with the build's program and a folder of the test's in place of the system's.
struct Units
{
    QTemporaryDir dir;
    QString service;
    QString timer;

    QString data() const { return dir.filePath(QStringLiteral("data")); }
    QString backups() const { return dir.filePath(QStringLiteral("backups")); }
    QString config() const { return dir.filePath(QStringLiteral("kelvora.conf")); }

    Units()
    {
        service = readText(QStringLiteral(KELVORA_PACKAGING_DIR "/kelvora-nightly.service.in"))
                      .replace(QStringLiteral("@KELVORA_UNIT_BINARY@"), QStringLiteral(KELVORA_BINARY))
                      .replace(QStringLiteral("@KELVORA_CONFIG_PATH@"), config())
                      .replace(QStringLiteral("@KELVORA_DATABASE_FOLDER@"), data())
                      .replace(QStringLiteral("@KELVORA_BACKUP_FOLDER@"), backups());
        timer = readText(QStringLiteral(KELVORA_PACKAGING_DIR "/kelvora-nightly.timer"));
        writeText(dir.filePath(QStringLiteral("kelvora-nightly.service")), service);
        writeText(dir.filePath(QStringLiteral("kelvora-nightly.timer")), timer);
    }
};

} // namespace

class tst_Units : public QObject
{
    Q_OBJECT
private slots:
    void systemdAcceptsThem();
    void scheduleAndHardening();
    void serviceCommandLineAsAnotherUser();
};

void tst_Units::systemdAcceptsThem()
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QFAIL("systemd-analyze is missing: scripts/install-deps.sh test installs the package systemd");
    Units u;
    // An '@' left over is a placeholder the constructor does not fill in.
    QVERIFY(!u.service.contains('@'));
    QProcess p;
    // --man=no leaves out the check that manual pages named in the units exist on this machine.
    p.start(analyze, {"verify", "--man=no", u.dir.filePath("kelvora-nightly.service"),
                      u.dir.filePath("kelvora-nightly.timer")});
    QVERIFY(p.waitForFinished(60000));
    const QString said = QString::fromUtf8(p.readAllStandardError() + p.readAllStandardOutput());
    QVERIFY2(p.exitCode() == 0, qPrintable(said));
    // An unknown or misspelt key is only a warning to systemd: none may be there.
    QVERIFY2(said.trimmed().isEmpty(), qPrintable(said));
}

void tst_Units::scheduleAndHardening()
{
    Units u;
    QCOMPARE(values(u.timer, "OnCalendar"), QStringList{"*-*-* 02:30:00"});
    QCOMPARE(values(u.timer, "Persistent"), QStringList{"true"});
    QCOMPARE(values(u.timer, "RandomizedDelaySec"), QStringList{"30min"});
    QCOMPARE(values(u.timer, "WantedBy"), QStringList{"timers.target"});

    QCOMPARE(values(u.service, "Type"), QStringList{"oneshot"});
    QCOMPARE(values(u.service, "User"), QStringList{"kelvora"});
    QCOMPARE(values(u.service, "Group"), QStringList{"kelvora"});
    QCOMPARE(values(u.service, "NoNewPrivileges"), QStringList{"yes"});
    QCOMPARE(values(u.service, "PrivateTmp"), QStringList{"yes"});
    QCOMPARE(values(u.service, "ProtectSystem"), QStringList{"strict"});
    // ProtectSystem=strict makes the file system read-only to the service, so the database and
    // backup folders have to be opened for writing here, in this order and on one line.
    QCOMPARE(values(u.service, "ReadWritePaths"), QStringList{u.data() + ' ' + u.backups()});
    QCOMPARE(values(u.service, "StandardOutput"), QStringList{"journal"});
    QCOMPARE(values(u.service, "ExecStart"),
             QStringList{QStringLiteral(KELVORA_BINARY) + " nightly --config " + u.config()});
    // The service has no [Install]: only the timer starts it.
    QVERIFY(!u.service.contains("[Install]"));
}

void tst_Units::serviceCommandLineAsAnotherUser()
{
#ifdef Q_OS_UNIX
    if (::geteuid() != 0)
        QSKIP("needs root to run the service's command line as another user");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    QVERIFY2(!setpriv.isEmpty(), "setpriv (util-linux) is missing");
    const group* nogroup = ::getgrnam("nogroup");
    QVERIFY(nogroup);
    // QTemporaryDir makes its folder open to its owner alone, here root; the other user could not
    // reach anything below it without the wider rights set next.
    Units u;
    // The package's layout, with nobody:nogroup for kelvora:kelvora.
    QVERIFY(QFile::setPermissions(u.dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                    QFile::ExeOther));
    for (const QString& folder : {u.data(), u.backups()}) {
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 0, nogroup->gr_gid), 0);
        // Root owns the folders, so the service's user gets in through the group. The leading 2 is
        // the setgid bit: files made inside take the folder's group.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 02770), 0);
    }
    const QString database = u.data() + "/kelvora.mdb";
    QCOMPARE(runKelvora({"create-database", "--database", database}).exitCode, 0);
    QCOMPARE(::chown(QFile::encodeName(database).constData(), 0, nogroup->gr_gid), 0);
    QCOMPARE(::chmod(QFile::encodeName(database).constData(), 0660), 0);
    const QString logs = u.dir.filePath("logs");
    QVERIFY(QDir().mkpath(logs));
    writeText(logs + "/access.log",
              "1718000000.123    120 10.0.0.5 TCP_MISS/200 5120 GET http://example.com/a ivanov DIRECT/192.0.2.1 "
              "text/html\n");
    // Not an access log, though it lies in the same folder: each run has to name it as
    // unrecognised and still exit with 0.
    writeText(logs + "/cache.log", "2024/06/10 10:00:00 kid1| Starting Squid Cache version 5.7\n");
    writeText(u.config(), "database = " + database + "\nlogs = " + logs + "\nbackups = " + u.backups() +
                              "\nkeep-backups = 2\n");
    QCOMPARE(::chown(QFile::encodeName(u.config()).constData(), 0, nogroup->gr_gid), 0);
    QCOMPARE(::chmod(QFile::encodeName(u.config()).constData(), 0640), 0);

    // Splitting at spaces gives the right arguments only while the paths of the program and the
    // temporary folder hold no space.
    const QStringList command = values(u.service, "ExecStart").first().split(' ');
    for (int run = 0; run < 3; ++run) {
        QProcess p;
        // --clear-groups drops root's extra groups, so access rests on nobody and nogroup alone.
        // The "--" ends setpriv's own options, and --config goes to the program.
        p.start(setpriv, QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"} + command);
        QVERIFY(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(p.exitCode() == 0, qPrintable(out + QString::fromUtf8(p.readAllStandardError())));
        // The same log is there on each run: the first reports 1 imported, the later two 0, so
        // nothing is taken in twice.
        QVERIFY2(out.contains(run == 0 ? "импортировано 1" : "импортировано 0") &&
                     out.contains("формат не распознан: cache.log"),
                 qPrintable(out));
        QThread::msleep(1000);
    }
    const QStringList made = QDir(u.backups()).entryList({"kelvora-*.mdb"}, QDir::Files);
    // Three runs under keep-backups = 2 must leave two files.
    QCOMPARE(made.size(), 2);
    for (const QString& name : made) {
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(u.backups() + '/' + name).constData(), &st), 0);
        // The mask drops the file type and keeps the permission bits with setuid, setgid and
        // sticky: 0440 is read-only for owner and group, nothing for others, and no special bit.
        QCOMPARE(st.st_mode & 07777, mode_t(0440));
        QCOMPARE(st.st_gid, nogroup->gr_gid);
    }
#else
    QSKIP("the service runs on Linux");
#endif
}

QTEST_GUILESS_MAIN(tst_Units)
#include "tst_units.moc"
