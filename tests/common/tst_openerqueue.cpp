/*
 * Checks the queue that starts an opener program for one file after another. A shell script stands
 * in for the opener and appends its start and end to a log, and the tests compare that log with
 * the expected order. The queue works through the event loop, so the tests poll with a timeout
 * instead of reading the log at once.
 */
#include "common/OpenerQueue.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An opener that notes when it starts and ends. Each "file" is name:seconds:exit status.
const QString kOpener =
    QStringLiteral("n=${1%%:*}; r=${1#*:}; s=${r%%:*}; c=${r#*:}; "
                   "echo \"start $n\" >> \"$0\"; sleep \"$s\"; echo \"end $n\" >> \"$0\"; exit \"$c\"");

// Members are built in this order and the later ones use the earlier: the log path needs the
// folder, and the queue's arguments need the log path.
struct Openers
{
    QTemporaryDir dir;
    QString log = dir.filePath(QStringLiteral("log"));
    OpenerQueue queue;
    int failures = 0;

    // After "-c" and the script, sh takes the log path as $0 and the file the queue adds as $1.
    explicit Openers(int spacingMs, const QString& program = QStringLiteral("/bin/sh"))
        : queue(program, {QStringLiteral("-c"), kOpener, log}, spacingMs)
    {
    }
    void open(const QStringList& files)
    {
        queue.open(files, [this] { ++failures; });
    }
    QStringList events() const
    {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

} // namespace

class tst_OpenerQueue : public QObject
{
    Q_OBJECT
private slots:
    void eachWaitsForTheOneBefore();
    void aSlowOneIsWaitedForOnlySoLong();
    void aFailureIsToldOnceAndStopsItsFiles();
    void aMissingOpenerIsAFailure();
};

void tst_OpenerQueue::eachWaitsForTheOneBefore()
{
    // The spacing of 5 seconds far exceeds the 0.2-second runs, so each next start must come from
    // the previous end and not from the timer.
    Openers o(5000);
    o.open({"traffic:0.2:0", "sites:0.2:0", "summary:0:0"});
    // Asked again while the first ones still run: behind them.
    o.open({"again:0:0"});
    QTRY_COMPARE_WITH_TIMEOUT(o.events().size(), 8, 10000);
    QCOMPARE(o.events(), (QStringList{"start traffic", "end traffic", "start sites", "end sites", "start summary",
                                      "end summary", "start again", "end again"}));
    QCOMPARE(o.failures, 0);
}

// An opener that stays (it has become the browser) holds the next one back for the spacing only.
void tst_OpenerQueue::aSlowOneIsWaitedForOnlySoLong()
{
    // The first opener sleeps 3 seconds against a spacing of 0.3, so its end is logged last, after
    // both others have run.
    Openers o(300);
    o.open({"traffic:3:0", "sites:0:0", "summary:0:0"});
    QTRY_COMPARE_WITH_TIMEOUT(o.events().size(), 6, 10000);
    QCOMPARE(o.events(),
             (QStringList{"start traffic", "start sites", "end sites", "start summary", "end summary", "end traffic"}));
    QCOMPARE(o.failures, 0);
}

void tst_OpenerQueue::aFailureIsToldOnceAndStopsItsFiles()
{
    Openers o(5000);
    // "sites" would fail too: a count of one and no "start sites" show that the rest of the
    // request was dropped, while the separate request "later" still runs.
    o.open({"traffic:0:3", "sites:0:3", "summary:0:0"});
    o.open({"later:0:0"});
    QTRY_COMPARE_WITH_TIMEOUT(o.events().size(), 4, 10000);
    QCOMPARE(o.events(), (QStringList{"start traffic", "end traffic", "start later", "end later"}));
    QCOMPARE(o.failures, 1);
}

void tst_OpenerQueue::aMissingOpenerIsAFailure()
{
    Openers o(5000, QStringLiteral("/nonexistent/opener"));
    // Neither file can be started, yet the request counts as one failure; the next request reports
    // its own.
    o.open({"traffic:0:0", "sites:0:0"});
    QTRY_COMPARE_WITH_TIMEOUT(o.failures, 1, 5000);
    o.open({"again:0:0"});
    QTRY_COMPARE_WITH_TIMEOUT(o.failures, 2, 5000);
    // Leaves time for a surplus report to arrive before the count is checked again.
    QTest::qWait(200);
    QCOMPARE(o.failures, 2);
}

QTEST_GUILESS_MAIN(tst_OpenerQueue)
#include "tst_openerqueue.moc"
