#include "data/Database.h"
#include "support/TestDatabase.h"
#include "ui/IndexProgressWindow.h"

#include <QApplication>
#include <QProgressDialog>
#include <QTest>

class tst_IndexProgress : public QObject
{
    Q_OBJECT
private slots:
    void windowWhileTheIndexIsBuilt();
};

namespace {

QProgressDialog* shownWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("indexProgress") && w->isVisible())
            return qobject_cast<QProgressDialog*>(w);
    return nullptr;
}

} // namespace

// The first open of a file made without the report index (or of a server database with its older form)
// shows a small window with its progress, and takes it away when the index is there.
void tst_IndexProgress::windowWhileTheIndexIsBuilt()
{
    const bool server = TestDatabase::onServer();
    TestDatabase t;
    if (server)
        t.db().Execute("INSERT INTO Traf (user_id, url, send, recv, dt) SELECT i % 7, 'h', i, i, '03/01/24' "
                       "FROM generate_series(1, 20000) AS i");
    else
        t.db().Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                       "INSERT INTO Traf (user_id, url, send, recv, dt) SELECT i % 7, 'h', i, i, '03/01/24' FROM n");
    t.db().Execute("DROP INDEX Traf_user_day");
    // A server database keeps the report index of its older form, which its first open rebuilds.
    if (server)
        t.db().Execute("CREATE INDEX Traf_user_day ON Traf (user_id, dt)");
    t.db().Close();
    const Database::IndexProgress window = indexProgressWindow();
    QList<int> told;
    QList<int> seen;
    QString label;
    bool closeBox = true;
    bool stayed = false;
    t.db().setIndexProgress([&](int percent) {
        told << percent;
        window(percent);
        if (QProgressDialog* shown = shownWindow()) {
            seen << shown->value();
            label = shown->labelText();
            // Nothing can stop the work: no close box, and a close or Escape leaves it standing.
            closeBox = shown->windowFlags().testFlag(Qt::WindowCloseButtonHint) ||
                       !shown->windowFlags().testFlag(Qt::CustomizeWindowHint);
            if (percent < 100) {
                shown->close();
                QTest::keyClick(shown, Qt::Key_Escape);
                stayed = shown->isVisible();
            }
        }
    });
    t.db().open(Location(t.path()));
    // The server builds the index in one statement: its start and its end.
    if (server)
        QCOMPARE(told, QList<int>({0, 100}));
    else
        QVERIFY(seen.size() > 2);
    QCOMPARE(seen.first(), 0);
    QCOMPARE(label, "Построение индекса отчетов...");
    QVERIFY(!closeBox);
    QVERIFY(stayed);
    QVERIFY(!shownWindow());
    QCOMPARE(t.scalar(server ? "SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                               "WHERE c.relname = 'traf_user_day' AND i.indnatts = 5"
                             : "SELECT count(*) FROM sqlite_master WHERE name = 'Traf_user_day'"),
             "1");
}

QTEST_MAIN(tst_IndexProgress)
#include "tst_indexprogress.moc"
