/*
 * Checks the names and permissions of the files the report verb writes, by running it on a small
 * database and looking at the exit code, the output and the folder afterwards. Each test builds
 * its own Data, so its database and output folder start fresh and go away with it. Data::report()
 * adds a fixed period and --out to the arguments of the test; a run without --out has to call
 * runVerb() directly. In the replacement test each step starts from the files the step before it
 * left, so the steps cannot be reordered.
 */
#include "reports/ReportVerb.h"
#include "support/CliRunner.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

struct Data
{
    TestDatabase t;
    QTemporaryDir out;

    Data()
    {
        const int anna = t.addUser("ANNA", "Анна");
        const int boris = t.addUser("BORIS", "Борис");
        const int vera = t.addUser("VERA", "Вера");
        const int accounts = t.addGroup("Бухгалтерия");
        const int store = t.addGroup("Склад/Цех");
        t.addMember(anna, accounts);
        t.addMember(boris, accounts);
        t.addMember(vera, store);
        // Both tables get one row per user inside June 2024, so the fixed period finds data with
        // --temp as well as without it.
        for (const int id : {anna, boris, vera}) {
            t.addTraffic("Traf", id, "example.com", 10, 1000 + id, "06/03/24");
            t.addTraffic("Tmp", id, "example.org", 5, 500 + id, "06/04/24");
        }
    }

    CliResult report(const QStringList& extra) const
    {
        // One end of the period is written as an ISO date and the other as month/day/year. The
        // expected names hold both ends in ISO form, so the spelling of an argument must not reach
        // the name.
        return runVerb(runReportVerb,
                       QStringList{"--database", t.path(), "--from", "2024-06-01", "--to", "06/30/24", "--out",
                                   out.path()} +
                           extra);
    }
    // Hidden files are listed too, so a leftover work file with a leading dot would be seen.
    QStringList files() const { return QDir(out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_ReportNames : public QObject
{
    Q_OBJECT
private slots:
    void namesSayWhatIsInside_data();
    void namesSayWhatIsInside();
    void existingFileIsRefusedUnlessReplaced();
    void modeIsTheUmasks();
};

void tst_ReportNames::namesSayWhatIsInside_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("names");
    const QString period = "_2024-06-01_2024-06-30";
    // The name takes the spelling stored in the database, not the one typed.
    QTest::newRow("group in another letter case")
        << QStringList{"--group", "бухгалтерия"}
        << QStringList{"траффик_Бухгалтерия" + period + ".html", "сайты_Бухгалтерия" + period + ".html"};
    // Group names are joined with "+", and the slash, which would otherwise separate folders,
    // becomes "_".
    QTest::newRow("two groups, a slash in one")
        << QStringList{"--group", "Бухгалтерия", "--group", "склад/цех"}
        << QStringList{"траффик_Бухгалтерия+Склад_Цех" + period + ".html",
                       "сайты_Бухгалтерия+Склад_Цех" + period + ".html"};
    QTest::newRow("all users, temporary table")
        << QStringList{"--all-users", "--temp"}
        << QStringList{"траффик_все" + period + "_временная-база.html", "сайты_все" + period + "_временная-база.html"};
    // Users appear in the name only as their number. The list follows the order in which the paths
    // are printed; the summary is one HTML file but two CSV files, by groups and by days.
    QTest::newRow("two users, summary and CSV")
        << QStringList{"--user", "anna", "--user", "VERA", "--summary", "--csv"}
        << QStringList{"траффик_польз-2" + period + ".html",        "сайты_польз-2" + period + ".html",
                       "сводка_польз-2" + period + ".html",         "траффик_польз-2" + period + ".csv",
                       "сайты_польз-2" + period + ".csv",           "сводка_группы_польз-2" + period + ".csv",
                       "сводка_дни_польз-2" + period + ".csv"};
}

void tst_ReportNames::namesSayWhatIsInside()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, names);
    Data d;
    const CliResult r = d.report(args);
    QCOMPARE(r.exitCode, 0);
    QStringList expected;
    for (const QString& n : names)
        expected << QDir(d.out.path()).filePath(n);
    QCOMPARE(r.out.split('\n', Qt::SkipEmptyParts), expected);
    // Nothing else is left in the folder: no work file of the writing.
    QStringList sorted = names;
    // files() returns sorted names, while the printed order was already compared unsorted above.
    sorted.sort();
    QCOMPARE(d.files(), sorted);
}

void tst_ReportNames::existingFileIsRefusedUnlessReplaced()
{
    Data d;
    QCOMPARE(d.report({"--group", "Бухгалтерия"}).exitCode, 0);
    const QString traffic = d.out.filePath("траффик_Бухгалтерия_2024-06-01_2024-06-30.html");
    const QString sites = d.out.filePath("сайты_Бухгалтерия_2024-06-01_2024-06-30.html");
    const QByteArray before = contentOf(traffic);
    QVERIFY(before.contains("Анна"));

    // Only the sites report stands in the way: nothing is written, the traffic report is not touched.
    QVERIFY(QFile::remove(traffic));
    // The real program: a refusal is its one catch's to print.
    const CliResult refused = runKelvora({"report", "--database", d.t.path(), "--from", "2024-06-01", "--to",
                                          "2024-06-30", "--group", "Бухгалтерия", "--out", d.out.path()});
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.err, "kelvora: Файл " + QDir::toNativeSeparators(sites) + " уже существует (заменить: --replace).\n");
    QCOMPARE(d.files(), QStringList{"сайты_Бухгалтерия_2024-06-01_2024-06-30.html"});

    // --replace puts the new files in one step: another link to the old file keeps the old content.
    QVERIFY(QFile::copy(sites, traffic));
#ifdef Q_OS_UNIX
    // Both names share one inode here, so writing into the old file in place would show up in
    // kept.html as well.
    const QString kept = d.out.filePath("kept.html");
    QVERIFY(::link(QFile::encodeName(sites).constData(), QFile::encodeName(kept).constData()) == 0);
#endif
    // Relies on id 1 being Anna, the first user added to the fresh database: the new site must
    // belong to a member of the reported group.
    d.t.addTraffic("Traf", 1, "new.example", 1, 77777, "06/20/24");
    const CliResult replaced = d.report({"--group", "Бухгалтерия", "--replace"});
    QCOMPARE(replaced.exitCode, 0);
    QVERIFY(contentOf(sites).contains("new.example"));
    QVERIFY(contentOf(traffic).contains("Анна"));
#ifdef Q_OS_UNIX
    QVERIFY(!contentOf(kept).contains("new.example"));
    QVERIFY(QFile::remove(kept));
#endif
    QCOMPARE(d.files().size(), 2);

    const CliResult wrong = runVerb(runReportVerb, {"--database", d.t.path(), "--from", "2024-06-01", "--to",
                                                    "2024-06-30", "--all-users", "--replace"});
    // --replace without --out is a usage error, exit code 2, unlike the refusal above with 1.
    QCOMPARE(wrong.exitCode, 2);
}

void tst_ReportNames::modeIsTheUmasks()
{
#ifdef Q_OS_UNIX
    Data d;
    // 0666 without the bits of 027 gives the 0640 expected below. The old mask is put back before
    // the first check, because a failing QCOMPARE leaves the function at once and the mask holds
    // for the whole process.
    const mode_t old = ::umask(027);
    const CliResult r = d.report({"--all-users", "--csv"});
    ::umask(old);
    QCOMPARE(r.exitCode, 0);
    for (const QString& name : d.files()) {
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(d.out.filePath(name)).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0640));
    }
    // Reports of the temporary folder keep their drawn names and stay their owner's.
    const CliResult temp = runVerb(runReportVerb, {"--database", d.t.path(), "--from", "2024-06-01", "--to",
                                                   "2024-06-30", "--all-users"});
    QCOMPARE(temp.exitCode, 0);
    // Without --out the printed paths are the only way to find the files, and they lie outside
    // Data's folder, so the loop removes them itself.
    for (const QString& path : temp.out.split('\n', Qt::SkipEmptyParts)) {
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QVERIFY(!QFileInfo(path).fileName().contains('_'));
        QFile::remove(path);
    }
#else
    QSKIP("file modes are POSIX");
#endif
}

QTEST_GUILESS_MAIN(tst_ReportNames)
#include "tst_reportnames.moc"
