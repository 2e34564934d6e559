#include "common/Config.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened reads as an empty string, just like an empty file; callers notice
// through their later checks on the content.
QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeText(const QString& path, const QString& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

// A line of a code block that runs the program: "kelvora VERB", "/usr/bin/kelvora VERB", also after
// "&&" or in a cron line. A synopsis ("[--temp]", "LOG...", "FILE") is no command line.
bool runsTheProgram(const QString& line)
{
    // The blank after the name keeps file names such as kelvora.conf and kelvora.mdb from counting
    // as a call. The last class also accepts a hyphen, so an option directly after the name
    // counts.
    static const QRegularExpression call(QStringLiteral("(^|[\\s;&|(])(/usr/bin/)?kelvora\\s+[a-z-]"));
    return call.match(line).hasMatch();
}

bool isSynopsis(const QString& line)
{
    // Two capitals in a row are needed, so the single-letter date formats %Y and %F do not turn a
    // real command into a synopsis.
    static const QRegularExpression placeholder(QStringLiteral("\\b[A-Z]{2,}\\b"));
    return line.contains('[') || line.contains("...") || line.contains(QChar(0x2026)) ||
           placeholder.match(line).hasMatch();
}

QStringList readmeCommandLines()
{
    QStringList lines;
    // Four leading blanks mark a Markdown code block. They are trimmed off afterwards because the
    // cron and program patterns below are anchored at the start of the line.
    for (const QString& line : readText(QStringLiteral(KELVORA_SOURCE_DIR "/README.md")).split('\n'))
        if (line.startsWith("    ") && runsTheProgram(line) && !isSynopsis(line))
            lines << line.trimmed();
    return lines;
}

} // namespace

class tst_Readme : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyCommandLineRunsAsWritten();
    void configurationsAsShownAreRead();

private:
    // Owns everything the tests write, and is deleted together with the test object.
    QTemporaryDir m_dir;
    QString m_prefix;
};

void tst_Readme::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_prefix = m_dir.filePath("prefix");
    // The build as an administrator gets it: installed, not run from the build folder.
    QProcess install;
    install.start(QStringLiteral(KELVORA_CMAKE),
                  {"--install", QStringLiteral(KELVORA_BUILD_DIR), "--prefix", m_prefix});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
    QVERIFY(QFileInfo(m_prefix + "/kelvora").isExecutable());
    QVERIFY(QFileInfo(m_prefix + "/kelvora.mdb").isFile());
}

void tst_Readme::everyCommandLineRunsAsWritten()
{
    const QString t = m_dir.path();
    const QString program = m_prefix + "/kelvora";
    for (const char* folder : {"backups", "reports", "squid"})
        QVERIFY(QDir(t).mkpath(folder));

    // What the lines expect to find: a group with traffic in the months they name, logs, a configuration.
    // On a server's run the lines' database is the fixture's own on the server; else the file beside the
    // program, which the lines that name no database use as well.
    TestDatabase fixture;
    const std::int32_t anna = fixture.addUser("ANNA", "Анна");
    const std::int32_t boris = fixture.addUser("BORIS", "Борис");
    const std::int32_t accounts = fixture.addGroup("Бухгалтерия");
    fixture.addMember(anna, accounts);
    fixture.addMember(boris, accounts);
    for (const char* day : {"03/01/24", "05/31/24", "06/01/24", "06/30/24"}) {
        fixture.addTraffic("Traf", anna, "example.com", 10, 1000, day);
        fixture.addTraffic("Traf", boris, "example.org", 20, 2000, day);
    }
    fixture.db().Close();
    QString database = m_prefix + "/kelvora.mdb";
    if (TestDatabase::onServer()) {
        database = fixture.path();
    } else {
        QVERIFY(QFile::remove(database));
        QVERIFY(QFile::copy(fixture.path(), database));
    }
    // A server's address goes into a shell line quoted, as its '?' and '&' would mean something there.
    const QString databaseInLine = TestDatabase::onServer() ? "'" + database + "'" : database;
    writeText(t + "/squid/access.log",
              "1719400000.123    120 10.0.0.5 TCP_MISS/200 5120 GET http://example.com/a ANNA DIRECT/192.0.2.1 "
              "text/html\n");
    writeText(t + "/kelvora.conf", "database = " + database + "\nlogs = " + t + "/squid\nbackups = " + t +
                                       "/backups\nkeep-backups = 14\nkeep-months =\n");

    // Only the dates and the paths of the lines are replaced.
    const QList<std::pair<QString, QString>> dates = {{"$(date -d 'last month' +%Y-%m-01)", "2024-06-01"},
                                                      {"$(date -d 'yesterday' +%F)", "2024-06-30"}};
    const QList<std::pair<QString, QString>> paths = {{"/etc/kelvora/kelvora.conf", t + "/kelvora.conf"},
                                                      {"/var/lib/kelvora/kelvora.mdb", databaseInLine},
                                                      {"/var/backups/kelvora", t + "/backups"},
                                                      {"/var/log/squid", t + "/squid"},
                                                      {"/srv/reports", t + "/reports"},
                                                      {"/usr/bin/kelvora", program}};
    static const QRegularExpression cron(QStringLiteral("^([0-9*,/-]+\\s+){5}"));
    static const QRegularExpression bare(QStringLiteral("(^|&&\\s*|;\\s*|\\|\\s*|\\(\\s*)kelvora(?=\\s)"));
    static const QRegularExpression verb(QStringLiteral("kelvora\\s+([a-z-]+)"));
    static const QRegularExpression restore(QStringLiteral("kelvora\\s+restore\\s+(\\S+)"));

    const QStringList lines = readmeCommandLines();
    QSet<QString> verbsRun;
    for (const QString& written : lines) {
        QString line = written;
        // A cron line: its command, with cron's "\%" as the shell gets it.
        if (cron.match(line).hasMatch()) {
            line.remove(cron);
            line.replace("\\%", "%");
        }
        for (const auto& [from, to] : dates)
            line.replace(from, to);
        QVERIFY2(!line.contains("$(date"), qPrintable("a date the test does not know: " + written));
        for (auto it = verb.globalMatch(line); it.hasNext();)
            verbsRun.insert(it.next().captured(1));
        for (const auto& [from, to] : paths)
            line.replace(from, to);
        line.replace(bare, QStringLiteral("\\1") + program);
        // Any other system path would touch this machine: the README must use the ones above.
        static const QRegularExpression systemPath(QStringLiteral("(^|\\s)/(etc|var|srv|usr|opt|home)/"));
        QVERIFY2(!systemPath.match(line).hasMatch(), qPrintable("a path the test does not replace: " + written));

        // A restore needs its backup.
        if (const QRegularExpressionMatch m = restore.match(line); m.hasMatch() && !QFile::exists(m.captured(1))) {
            QProcess backup;
            backup.start(program, {"backup", "--database", database, m.captured(1)});
            QVERIFY(backup.waitForFinished(120000));
            QCOMPARE(backup.exitCode(), 0);
        }
        // A line that names no database works on the one beside the program: on a server's run, the server's.
        if (TestDatabase::onServer() && !line.contains("--config") && !line.contains("--database"))
            line.replace(program + ' ', program + " --database " + databaseInLine + ' ');
        QProcess sh;
        sh.setWorkingDirectory(t);
        sh.start("/bin/sh", {"-c", line});
        QVERIFY(sh.waitForFinished(120000));
        const QString said = QString::fromUtf8(sh.readAllStandardOutput() + sh.readAllStandardError());
        QVERIFY2(sh.exitStatus() == QProcess::NormalExit && sh.exitCode() == 0,
                 qPrintable(written + "\n" + line + "\n" + said));
    }
    for (const char* needed : {"nightly", "backup", "restore", "purge", "report"})
        QVERIFY2(verbsRun.contains(needed), qPrintable(QStringLiteral("the README runs no ") + needed));
    QVERIFY(QFile::exists(t + "/reports/траффик_Бухгалтерия_2024-06-01_2024-06-30.html"));
    QVERIFY(!QDir(t + "/backups").entryList({"kelvora-*.mdb"}, QDir::Files).isEmpty());
}

void tst_Readme::configurationsAsShownAreRead()
{
    // The README's configuration, written out with every key.
    QString block;
    bool inside = false;
    for (const QString& line : readText(QStringLiteral(KELVORA_SOURCE_DIR "/README.md")).split('\n')) {
        if (line.startsWith("    # kelvora.conf:"))
            inside = true;
        else if (inside && !line.startsWith("    "))
            break;
        if (inside)
            block += line.mid(4) + '\n';
    }
    QVERIFY(!block.isEmpty());
    try {
        const Config c = ConfigFile::parse("/etc/kelvora/kelvora.conf", block.toUtf8());
        QCOMPARE(c.database.text(), QString("/var/lib/kelvora/kelvora.mdb"));
        QCOMPARE(c.logs, QStringList{"/var/log/squid/access.log*"});
        QCOMPARE(c.keepMonths, std::optional<int>(24));
    } catch (const ConfigError& e) {
        QFAIL(qPrintable(e.message()));
    }
    // The package's, as it ships: read the same way, keeping all traffic and importing nothing yet.
    const QString shipped = readText(QStringLiteral(KELVORA_SOURCE_DIR "/packaging/kelvora.conf.in"))
                                .replace("@KELVORA_DATABASE_PATH@", "/var/lib/kelvora/kelvora.mdb")
                                .replace("@KELVORA_BACKUP_FOLDER@", "/var/backups/kelvora");
    try {
        const Config c = ConfigFile::parse("/etc/kelvora/kelvora.conf", shipped.toUtf8());
        QCOMPARE(c.backups, QString("/var/backups/kelvora"));
        QVERIFY(c.logs.isEmpty());
        QVERIFY(!c.keepMonths);
    } catch (const ConfigError& e) {
        QFAIL(qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(tst_Readme)
#include "tst_readme.moc"
