#include <QDir>
#include <QFile>
#include <QProcess>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The program's version grows with every commit, as dpkg compares versions, from a checkout and from an
// archive alike; the packaging script refuses a version that does not grow.
class tst_Version : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void successiveCommitsCompareNewer();
    void archiveBearsItsCommitsVersion();
    void packageRefusesAVersionThatDoesNotGrow();

private:
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };
    Run run(const QString& program, const QStringList& args, const QString& folder = {});
    // A commit of everything in the repository, made at a given time (seconds after the first one).
    void commit(int seconds);
    QString versionOf(const QString& folder);
    bool newer(const QString& a, const QString& b);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_repo;
};

namespace {

const QString kBase = QStringLiteral("1.0.1");
const qint64 kFirstCommit = 1799118000; // 2027-01-05 03:00:00 UTC

void append(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.write(text);
}

void prepend(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray old = f.readAll();
    f.close();
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text + old);
}

} // namespace

tst_Version::Run tst_Version::run(const QString& program, const QStringList& args, const QString& folder)
{
    QProcess p;
    p.setWorkingDirectory(folder.isEmpty() ? m_repo : folder);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void tst_Version::init()
{
    if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("dpkg")).isEmpty())
        QSKIP("git and dpkg are needed");
    // A repository of the files the version is made of, with the project's own VERSION, changelog and script.
    m_dir = std::make_unique<QTemporaryDir>();
    m_repo = m_dir->filePath(QStringLiteral("repo"));
    const QDir source(QStringLiteral(KELVORA_SOURCE_DIR));
    for (const char* name : {"cmake/KelvoraVersion.cmake", "packaging/changelog", "packaging/version-commit",
                             "scripts/package.sh", ".gitattributes"}) {
        const QString to = m_repo + QLatin1Char('/') + QLatin1String(name);
        QVERIFY(QDir().mkpath(QFileInfo(to).path()));
        QVERIFY2(QFile::copy(source.filePath(QLatin1String(name)), to), name);
    }
    QFile version(m_repo + QStringLiteral("/VERSION"));
    QVERIFY(version.open(QIODevice::WriteOnly));
    version.write(kBase.toLatin1() + '\n');
    version.close();
    QCOMPARE(run(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")}).exitCode, 0);
    for (const auto& [key, value] :
         {std::pair{"user.name", "kelvora developers"}, std::pair{"user.email", "kelvora@example.org"},
          std::pair{"commit.gpgsign", "false"}, std::pair{"tag.gpgsign", "false"}})
        QCOMPARE(
            run(QStringLiteral("git"), {QStringLiteral("config"), QLatin1String(key), QLatin1String(value)}).exitCode,
            0);
    commit(0);
}

void tst_Version::commit(int seconds)
{
    const QString when = QStringLiteral("@%1 +0300").arg(kFirstCommit + seconds);
    qputenv("GIT_AUTHOR_DATE", when.toLatin1());
    qputenv("GIT_COMMITTER_DATE", when.toLatin1());
    append(m_repo + QStringLiteral("/work.txt"), QByteArray::number(seconds) + '\n');
    QCOMPARE(run(QStringLiteral("git"), {QStringLiteral("add"), QStringLiteral("-A")}).exitCode, 0);
    QCOMPARE(
        run(QStringLiteral("git"), {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("work")}).exitCode,
        0);
}

QString tst_Version::versionOf(const QString& folder)
{
    const Run r =
        run(QStringLiteral(KELVORA_CMAKE), {QStringLiteral("-DKELVORA_SOURCE_DIR=") + folder, QStringLiteral("-P"),
                                            QStringLiteral(KELVORA_SOURCE_DIR "/cmake/KelvoraVersion.cmake")});
    return r.exitCode == 0 ? r.out : QStringLiteral("failed: ") + r.err;
}

bool tst_Version::newer(const QString& a, const QString& b)
{
    return run(QStringLiteral("dpkg"), {QStringLiteral("--compare-versions"), a, QStringLiteral("gt"), b}).exitCode ==
           0;
}

void tst_Version::successiveCommitsCompareNewer()
{
    const QString first = versionOf(m_repo);
    commit(60);
    const QString second = versionOf(m_repo);
    commit(61);
    const QString third = versionOf(m_repo);
    // The commit's time in UTC, whatever zone it was made in.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^1\\.0\\.1~git20270105\\.030000\\.[0-9a-f]{7,}$")).match(first).hasMatch(),
        qPrintable(first));
    QVERIFY2(newer(second, first), qPrintable(second + " / " + first));
    QVERIFY2(newer(third, second), qPrintable(third + " / " + second));
    // Above the newest release, below the one they lead to.
    QVERIFY(newer(first, QStringLiteral("1.0.0")));
    QVERIFY(newer(kBase, third));
    // The release's own commit is the release, newer than every snapshot before it.
    QCOMPARE(run(QStringLiteral("git"), {QStringLiteral("tag"), QStringLiteral("v1.0.1")}).exitCode, 0);
    QCOMPARE(versionOf(m_repo), kBase);
}

void tst_Version::archiveBearsItsCommitsVersion()
{
    commit(60);
    const QString fromGit = versionOf(m_repo);
    const QString archive = m_dir->filePath(QStringLiteral("archive"));
    QVERIFY(QDir().mkpath(archive));
    const QString tar = m_dir->filePath(QStringLiteral("archive.tar"));
    QCOMPARE(run(QStringLiteral("git"), {QStringLiteral("archive"), QStringLiteral("-o"), tar, QStringLiteral("HEAD")})
                 .exitCode,
             0);
    QCOMPARE(run(QStringLiteral("tar"), {QStringLiteral("-xf"), tar}, archive).exitCode, 0);
    QVERIFY(!QFileInfo::exists(archive + QStringLiteral("/.git")));
    QCOMPARE(versionOf(archive), fromGit);
    // A copy of the files alone, without the commit git archive writes in, is VERSION.
    QFile::remove(archive + QStringLiteral("/packaging/version-commit"));
    QVERIFY(QFile::copy(QStringLiteral(KELVORA_SOURCE_DIR "/packaging/version-commit"),
                        archive + QStringLiteral("/packaging/version-commit")));
    QCOMPARE(versionOf(archive), kBase);
}

void tst_Version::packageRefusesAVersionThatDoesNotGrow()
{
    const QString script = m_repo + QStringLiteral("/scripts/package.sh");
    const QStringList check{script, QStringLiteral("--check")};
    // A snapshot above the newest release is built.
    Run r = run(QStringLiteral("bash"), check);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, versionOf(m_repo));
    // The release's commit without its entry in the changelog is not.
    QCOMPARE(run(QStringLiteral("git"), {QStringLiteral("tag"), QStringLiteral("v1.0.1")}).exitCode, 0);
    r = run(QStringLiteral("bash"), check);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("release 1.0.1 has no entry in packaging/changelog")), qPrintable(r.err));
    QCOMPARE(
        run(QStringLiteral("git"), {QStringLiteral("tag"), QStringLiteral("-d"), QStringLiteral("v1.0.1")}).exitCode,
        0);
    // With it, the release is built.
    prepend(m_repo + QStringLiteral("/packaging/changelog"),
            "kelvora (1.0.1) unstable; urgency=medium\n\n  * A release.\n\n"
            " -- kelvora developers <kelvora@example.org>  Tue, 05 Jan 2027 03:10:00 +0000\n\n");
    commit(600);
    QCOMPARE(run(QStringLiteral("git"), {QStringLiteral("tag"), QStringLiteral("v1.0.1")}).exitCode, 0);
    r = run(QStringLiteral("bash"), check);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, kBase);
    // The next commit, VERSION not raised, would be older than the release: refused until it is raised.
    commit(660);
    r = run(QStringLiteral("bash"), check);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("is not above 1.0.1, the newest entry of packaging/changelog")),
             qPrintable(r.err));
    QFile version(m_repo + QStringLiteral("/VERSION"));
    QVERIFY(version.open(QIODevice::WriteOnly | QIODevice::Truncate));
    version.write("1.0.2\n");
    version.close();
    commit(720);
    r = run(QStringLiteral("bash"), check);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(newer(r.out, kBase));
}

QTEST_GUILESS_MAIN(tst_Version)
#include "tst_version.moc"
