#include "MaintenanceFixture.h"

#include "common/AppState.h"
#include "maintenance/Maintenance.h"
#include "maintenance/MaintenanceCommands.h"
#include "shell/Form1.h"
#include "support/FakePlatform.h"
#include "support/TestDatabase.h"
#include "ui/UserList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace MaintenanceFixture;

namespace {

// What the window looked like at the two moments that matter: when pending events ran
// (the status must be painted then) and when the message came.
struct Moment
{
    bool formEnabled = false;
    bool dbOpen = false;
    bool leftoverThere = false;
    QString status;
};

class WatchingPlatform : public FakePlatform
{
public:
    std::function<Moment()> look;
    QList<Moment> atEvents;
    QList<Moment> atMessages;

    void processEvents() override
    {
        FakePlatform::processEvents();
        if (look)
            atEvents << look();
    }
    void message(QWidget* parent, const QString& text) override
    {
        FakePlatform::message(parent, text);
        if (look)
            atMessages << look();
    }
};

struct Fixture
{
    TestDatabase t;
    AppState state;
    WatchingPlatform platform;
    std::unique_ptr<Form1> form;

    explicit Fixture(int bloat = 100)
    {
        fill(t, bloat);
        state.databasePath = t.path();
        form = std::make_unique<Form1>(state, platform);
        form->maintenance().compactOptions.busyTimeoutMs = 200;
        platform.look = [this] {
            return Moment{form->isEnabled(), state.db.isOpen(), QFileInfo::exists(copy()), form->lblStatus->text()};
        };
    }
    bool load() { return form->Form_Load(); }
    QString copy() const { return Maintenance::copyPath(t.path()); }
    QPushButton* button(const char* name) { return form->findChild<QPushButton*>(QLatin1String(name)); }
};

} // namespace

class tst_MaintenanceCommands : public QObject
{
    Q_OBJECT
private slots:
    void clearButtonEmptiesTmp_data();
    void clearButtonEmptiesTmp();
    void clearFailureIsShown();
    void compactRunsItsStepsInOrder();
    void compactOfALockedFileFailsAndTheWindowGoesOn();
};

void tst_MaintenanceCommands::clearButtonEmptiesTmp_data()
{
    QTest::addColumn<bool>("emptyFirst");
    QTest::addColumn<bool>("yes");
    QTest::newRow("rows in Tmp") << false << true;
    QTest::newRow("Tmp already empty") << true << true;
    QTest::newRow("answered no") << false << false;
}

void tst_MaintenanceCommands::clearButtonEmptiesTmp()
{
    QFETCH(bool, emptyFirst);
    QFETCH(bool, yes);
    Fixture f;
    QVERIFY(f.load());
    if (emptyFirst)
        f.t.db().Execute(QStringLiteral("DELETE * FROM Tmp"));
    const qint64 tmp = f.t.count(QStringLiteral("Tmp"));
    const qint64 traf = f.t.count(QStringLiteral("Traf"));
    const int listed = f.form->List1->count();

    f.platform.answers = {yes};
    f.button("Command1")->click();
    QCOMPARE(f.platform.questions, QStringList{QStringLiteral("Очистить временную базу?")});
    QCOMPARE(f.platform.messages,
             yes ? QStringList{QStringLiteral("Очистка временной базы выполнена!")} : QStringList());
    QCOMPARE(f.t.count(QStringLiteral("Tmp")), yes ? 0 : tmp);
    QCOMPARE(f.t.count(QStringLiteral("Traf")), traf);
    QCOMPARE(f.t.count(QStringLiteral("Users")), 3);
    QCOMPARE(f.form->List1->count(), listed);
}

void tst_MaintenanceCommands::clearFailureIsShown()
{
    Fixture f;
    QVERIFY(f.load());
    Database other;
    other.OpenDatabase(f.t.path());
    other.Execute(QStringLiteral("BEGIN IMMEDIATE"));
    // The window's own handle waits its full time for the lock; keep that short here.
    f.state.db.Execute(QStringLiteral("PRAGMA busy_timeout = 100"));
    f.button("Command1")->click();
    QCOMPARE(f.platform.messages,
             QStringList{QStringLiteral("База данных занята другой программой. Повторите позже.")});
    other.Execute(QStringLiteral("ROLLBACK"));
    QCOMPARE(f.t.count(QStringLiteral("Tmp")), 60);
}

void tst_MaintenanceCommands::compactRunsItsStepsInOrder()
{
    Fixture f(20000);
    QVERIFY(f.load());
    f.t.db().Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    const QString before = fingerprint(f.t.db());
    const qint64 size = QFileInfo(f.t.path()).size();
    QFile leftover(f.copy());
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write("an earlier run's copy");
    leftover.close();

    f.button("Command2_3")->click();

    // Events ran once, with the database closed, the window disabled, the leftover gone and
    // the status text set, so that it is painted before the long part.
    QCOMPARE(f.platform.eventsRun, 1);
    QCOMPARE(f.platform.atEvents.size(), 1);
    const Moment painted = f.platform.atEvents.first();
    QVERIFY(!painted.formEnabled);
    QVERIFY(!painted.dbOpen);
    QVERIFY(!painted.leftoverThere);
    QCOMPARE(painted.status, QStringLiteral("Сжатие базы данных. Процесс может занимать длительное время."));

    QCOMPARE(f.platform.messages, QStringList{QStringLiteral("Процесс завершен")});
    const Moment told = f.platform.atMessages.first();
    QVERIFY(told.formEnabled);
    QVERIFY(told.dbOpen);
    QVERIFY(!told.leftoverThere);
    QCOMPARE(f.form->lblStatus->text(), painted.status);

    QVERIFY(QFileInfo(f.t.path()).size() < size);
    QCOMPARE(fingerprint(f.state.db), before);
    f.form->FillUserList();
    QCOMPARE(f.form->List1->count(), 3);
}

void tst_MaintenanceCommands::compactOfALockedFileFailsAndTheWindowGoesOn()
{
    Fixture f(3000);
    QVERIFY(f.load());
    Database other;
    other.OpenDatabase(f.t.path());
    other.Execute(QStringLiteral("BEGIN IMMEDIATE"));
    other.Execute(QStringLiteral("INSERT INTO Users (name, display) VALUES ('HOLDER', 'h')"));
    const QByteArray files = filesOf(f.t.path());

    f.button("Command2_3")->click();
    QCOMPARE(f.platform.messages,
             QStringList{QStringLiteral("Сжатие не выполнено: база данных занята другой программой."
                                        "\r\nБаза данных оставлена без изменений.")});
    QCOMPARE(filesOf(f.t.path()), files);
    QVERIFY(!QFileInfo::exists(f.copy()));
    const Moment told = f.platform.atMessages.first();
    QVERIFY(told.formEnabled);
    QVERIFY(told.dbOpen);

    // The holder finishes its work; the window goes on with the reopened database.
    other.Execute(QStringLiteral("COMMIT"));
    f.form->FillUserList();
    QCOMPARE(f.form->List1->count(), 4);
    f.platform.messages.clear();
    f.button("Command1")->click();
    QCOMPARE(f.platform.messages, QStringList{QStringLiteral("Очистка временной базы выполнена!")});
    f.platform.messages.clear();
    f.button("Command2_3")->click();
    QCOMPARE(f.platform.messages, QStringList{QStringLiteral("Процесс завершен")});
    QCOMPARE(integrityOf(f.t.path()), QStringLiteral("ok"));
}

QTEST_MAIN(tst_MaintenanceCommands)
#include "tst_maintenancecommands.moc"
