#include "MaintenanceFixture.h"

#include "common/AppState.h"
#include "maintenance/AboutBox.h"
#include "common/Version.h"
#include "maintenance/DatabaseFacts.h"
#include "maintenance/Maintenance.h"
#include "maintenance/MaintenanceCommands.h"
#include "maintenance/OperationVerbs.h"
#include "shell/Form1.h"
#include "support/CliRunner.h"
#include "support/FakeMainView.h"
#include "support/FakePlatform.h"
#include "support/MainWindowFixture.h"
#include "support/PgScratch.h"
#include "support/TestDatabase.h"
#include "data/Transaction.h"
#include "ui/UserList.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QMouseEvent>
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
    MainWindowFixture<WatchingPlatform> window{t.path()};
    AppState& state = window.state;
    WatchingPlatform& platform = window.platform;
    std::unique_ptr<Form1>& form = window.form;

    explicit Fixture(int bloat = 100)
    {
        fill(t, bloat);
        form->maintenance().compactOptions.busyTimeoutMs = 200;
        platform.look = [this] {
            return Moment{form->isEnabled(), state.db.isOpen(), QFileInfo::exists(copy()), form->lblStatus->text()};
        };
    }
    bool load() { return window.load(); }
    // A leftover of a killed compaction.
    QString copy() const { return t.path() + QStringLiteral(".k1lLeD.compact"); }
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
    void writesWaitForAnotherProgram_data();
    void writesWaitForAnotherProgram();
    void compactBesideAServerWriter();
    void compactTakesAnyMainView();
    void compactRefusesAFileOpenForReading();
    void aboutBoxTellsTheFigures_data();
    void aboutBoxTellsTheFigures();
    void aboutBoxNamesAFailure();
    void aboutBoxOfAServerTellsNoFileSize();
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
    other.open(Location(f.t.path()));
    other.Execute(QStringLiteral("BEGIN IMMEDIATE"));
    // The window's own handle waits its full time for the lock; keep that short here.
    if (TestDatabase::onServer())
        f.state.db.setUsualBusyWait({100, 0, nullptr, nullptr, nullptr});
    else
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
    // A server compacts in place: no file to measure, no copy left by an earlier run.
    const bool file = !TestDatabase::onServer();
    if (file)
        f.t.db().Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    const QString before = fingerprint(f.t.db());
    const qint64 size = QFileInfo(f.t.path()).size();
    if (file) {
        QFile leftover(f.copy());
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.write("an earlier run's copy");
        leftover.close();
    }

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

    if (file)
        QVERIFY(QFileInfo(f.t.path()).size() < size);
    QCOMPARE(fingerprint(f.state.db), before);
    f.form->FillUserList();
    QCOMPARE(f.form->List1->count(), 3);
}

void tst_MaintenanceCommands::writesWaitForAnotherProgram_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("end");
    for (const char* command : {"Command1", "Command2_3"}) {
        QTest::addRow("%s, the other lets go", command) << command << "released";
        QTest::addRow("%s, Отмена", command) << command << "button";
        QTest::addRow("%s, Escape", command) << command << "escape";
    }
}

// "Очистить" and "Сжать базу" while another program (an import) holds the write lock: each waits as the
// window's other writes do, said at once on the status line and in a box with "Отмена", and runs once the
// other lets go; "Отмена" or Escape end the wait, nothing changed, and the window goes on.
void tst_MaintenanceCommands::writesWaitForAnotherProgram()
{
    QFETCH(QString, command);
    QFETCH(QString, end);
    const bool compact = command == QLatin1String("Command2_3");
    // A server compacts in place beside its writers: it has nothing to wait for.
    if (compact && TestDatabase::onServer())
        QSKIP("a server's compaction goes on beside another program's writes (compactBesideAServerWriter)");
    Fixture f(3000);
    QVERIFY(f.load());
    const QString before = f.form->lblStatus->text();
    if (!TestDatabase::onServer())
        f.t.db().Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    const QString print = fingerprint(f.t.db());
    const QByteArray files = compact ? filesOf(f.t.path()) : QByteArray();
    const qint64 size = QFileInfo(f.t.path()).size();
    Database other;
    other.openLike(f.state.db);
    auto hold = std::make_unique<Transaction>(other, WriteTables::All);
    const auto visibleBox = [] {
        QDialog* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("WaitBox") && w->isVisible())
                box = qobject_cast<QDialog*>(w);
        return box;
    };
    QStringList shown;
    QString boxText;
    bool formEnabled = true;
    QList<bool> boxAtWork;
    f.platform.onProcessEvents = [&] {
        // The compaction's own events come after the wait: its box is gone by then.
        if (!hold && end == QLatin1String("released")) {
            boxAtWork << (visibleBox() != nullptr);
            return;
        }
        shown << f.form->lblStatus->text();
        if (shown.size() != 3)
            return;
        QDialog* box = visibleBox();
        if (!box)
            return;
        boxText = box->findChild<QLabel*>(QStringLiteral("WaitText"))->text();
        formEnabled = f.form->isEnabled();
        if (end == QLatin1String("released"))
            hold.reset();
        else if (end == QLatin1String("button"))
            box->findChild<QPushButton*>(QStringLiteral("WaitCancel"))->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
    };
    f.platform.answers = {true};

    f.button(command.toLatin1().constData())->click();

    const QString waiting =
        QStringLiteral("База данных занята другой программой: ожидание ее освобождения (не дольше 10 мин.)...");
    QVERIFY(shown.size() >= 3);
    QCOMPARE(shown.first(), waiting);
    QCOMPARE(boxText, waiting);
    // The window waits as it is: the box alone takes input meanwhile.
    QVERIFY(formEnabled);
    const bool released = end == QLatin1String("released");
    hold.reset();
    if (released) {
        QCOMPARE(f.platform.messages, QStringList{compact ? QStringLiteral("Процесс завершен")
                                                          : QStringLiteral("Очистка временной базы выполнена!")});
        // The box went before the long work, and the compaction said what it does.
        const Moment told = f.platform.atMessages.first();
        QVERIFY(told.formEnabled);
        QVERIFY(told.dbOpen);
        if (compact) {
            QCOMPARE(told.status, QStringLiteral("Сжатие базы данных. Процесс может занимать длительное время."));
            QCOMPARE(boxAtWork, QList<bool>{false});
            QVERIFY(QFileInfo(f.t.path()).size() < size);
            QCOMPARE(fingerprint(f.state.db), print);
            QCOMPARE(integrityOf(f.t.path()), QStringLiteral("ok"));
        } else {
            QCOMPARE(f.t.count(QStringLiteral("Tmp")), 0);
        }
        QVERIFY(!f.form->findChild<QDialog*>(QStringLiteral("WaitBox")));
    } else {
        QCOMPARE(f.platform.messages,
                 QStringList{compact ? QStringLiteral("Сжатие не выполнено: база данных занята другой программой."
                                                      "\r\nБаза данных оставлена без изменений.")
                                     : QStringLiteral("База данных занята другой программой. Повторите позже.")});
        QCOMPARE(fingerprint(f.t.db()), print);
        if (compact) {
            QCOMPARE(filesOf(f.t.path()), files);
            QVERIFY(!QFileInfo::exists(f.copy()));
        }
        QVERIFY(f.state.db.isOpen());
        QTRY_VERIFY(!f.form->findChild<QDialog*>(QStringLiteral("WaitBox")) && !QApplication::activeModalWidget());
        QTRY_COMPARE(f.form->lblStatus->text(), before);
        // The other has let go: the same command now runs at once.
        f.platform.onProcessEvents = nullptr;
        f.platform.messages.clear();
        f.platform.answers = {true};
        f.button(command.toLatin1().constData())->click();
        QCOMPARE(f.platform.messages, QStringList{compact ? QStringLiteral("Процесс завершен")
                                                          : QStringLiteral("Очистка временной базы выполнена!")});
    }
    f.form->FillUserList();
    QCOMPARE(f.form->List1->count(), 3);
}

// On a server the compaction runs in place, beside another program's write transaction: no wait, no box.
void tst_MaintenanceCommands::compactBesideAServerWriter()
{
    if (!TestDatabase::onServer())
        QSKIP("a file's compaction waits for the other program (writesWaitForAnotherProgram)");
    Fixture f(3000);
    QVERIFY(f.load());
    Database other;
    other.openLike(f.state.db);
    Transaction hold(other, WriteTables::All);
    other.Execute(QStringLiteral("INSERT INTO Users (name, display) VALUES ('HOLDER', 'h')"));
    f.platform.onProcessEvents = [&] { QVERIFY(!f.form->findChild<QDialog*>(QStringLiteral("WaitBox"))); };
    f.button("Command2_3")->click();
    QCOMPARE(f.platform.messages, QStringList{QStringLiteral("Процесс завершен")});
    hold.commit();
    f.form->FillUserList();
    QCOMPARE(f.form->List1->count(), 4);
}

// The command needs of the window only what MainView offers: busy while it runs, the status line, a
// parent for the message.
void tst_MaintenanceCommands::compactTakesAnyMainView()
{
    TestDatabase t;
    fill(t, 100);
    FakeMainView view;
    FakePlatform platform;
    AppState state;
    state.database = Location(t.path());
    state.db.open(Location(t.path()));
    MaintenanceCommands commands(view, state, platform);
    commands.Command2_3_Click();
    QCOMPARE(platform.messages, QStringList{QStringLiteral("Процесс завершен")});
    QCOMPARE(view.busySwitches, (QList<bool>{true, false}));
    QCOMPARE(view.statuses, QStringList{Maintenance::kCompactStatus});
    QVERIFY(state.db.isOpen());
    if (!TestDatabase::onServer())
        QCOMPARE(integrityOf(t.path()), QStringLiteral("ok"));
}

void tst_MaintenanceCommands::compactRefusesAFileOpenForReading()
{
    TestDatabase t;
    FakeMainView view;
    FakePlatform platform;
    AppState state;
    state.database = Location(t.path());
    state.db.open(Location(t.path()), true);
    MaintenanceCommands commands(view, state, platform);
    commands.Command2_3_Click();
    QCOMPARE(platform.messages, QStringList{ReadOnlyFile(Location(t.path())).message()});
    // Nothing was begun: the file stays open as it was and the window never went busy.
    QVERIFY(state.db.isOpen());
    QVERIFY(view.busySwitches.isEmpty());
    QVERIFY(view.statuses.isEmpty());
}

void tst_MaintenanceCommands::aboutBoxTellsTheFigures_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("shows");
    QTest::newRow("F1") << "F1" << true;
    QTest::newRow("right-click on the bare surface") << "surface" << true;
    QTest::newRow("right-click on a label") << "Label3" << false;
    QTest::newRow("right-click in the frame") << "Frame1" << false;
    QTest::newRow("left click on the bare surface") << "left" << false;
}

void tst_MaintenanceCommands::aboutBoxTellsTheFigures()
{
    QFETCH(QString, how);
    QFETCH(bool, shows);
    Fixture f;
    // Days across the century the two-digit years span, and one that is no day: by the text,
    // 01/01/24 would come first and 11/30/99 last.
    const std::int32_t id = f.t.addUser(QStringLiteral("ALONG"));
    for (const char* dt : {"07/04/70", "11/30/99", "02/01/68", "13/45/99"})
        f.t.addTraffic(QStringLiteral("Traf"), id, QStringLiteral("a.ru"), 1, 2, QString::fromLatin1(dt));
    QVERIFY(f.load());
    f.form->show();
    QApplication::setActiveWindow(f.form.get());
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));

    QString before;
    QString after;
    bool waited = false;
    auto look = [&](QDialog& d) {
        auto* box = qobject_cast<AboutBox*>(&d);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("О программе"));
        // Shown before the figures: the reading runs beside the window, not in its way.
        waited = box->ready();
        before = box->lblFacts->text();
        QTRY_VERIFY(box->ready());
        after = box->lblFacts->text();
        box->cmdOk->click();
    };
    int shown = 0;
    f.platform.onExec = [&](QDialog& d) {
        ++shown;
        look(d);
        return d.result();
    };
    auto rightClick = [&](QWidget* target, QPoint at, Qt::MouseButton button = Qt::RightButton) {
        QTest::mousePress(target, button, {}, at);
        QTest::mouseRelease(target, button, {}, at);
    };
    if (how == "F1")
        QTest::keyClick(f.form->List1, Qt::Key_F1);
    else if (how == "surface")
        rightClick(f.form.get(), QPoint(3, f.form->height() - 3));
    else if (how == "left")
        rightClick(f.form.get(), QPoint(3, f.form->height() - 3), Qt::LeftButton);
    else
        rightClick(f.form->findChild<QWidget*>(how), QPoint(3, 3));
    QCOMPARE(shown, shows ? 1 : 0);
    if (!shows)
        return;
    QVERIFY(!waited);
    QVERIFY2(before.endsWith(QStringLiteral("Идет подсчет...")), qPrintable(before));

    // The figures against queries of this test's own (the file engine's words; the days are the same).
    const bool file = !TestDatabase::onServer();
    QString first = QStringLiteral("07/04/70");
    QString last = QStringLiteral("02/01/68");
    if (file) {
        const QString year = QStringLiteral("(CASE WHEN substr(dt, 7, 2) < '69' THEN '20' ELSE '19' END || "
                                            "substr(dt, 7, 2) || substr(dt, 1, 2) || substr(dt, 4, 2))");
        const QString valid = QStringLiteral("dt GLOB '[01][0-9]/[0-3][0-9]/[0-9][0-9]' AND substr(dt, 1, 2) "
                                             "BETWEEN '01' AND '12' AND substr(dt, 4, 2) BETWEEN '01' AND '31'");
        QCOMPARE(f.t.scalar("SELECT dt FROM Traf WHERE " + valid + " ORDER BY " + year + " LIMIT 1"), first);
        QCOMPARE(f.t.scalar("SELECT dt FROM Traf WHERE " + valid + " ORDER BY " + year + " DESC LIMIT 1"), last);
    }
    QStringList lines = after.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("Анализ траффика"));
    QCOMPARE(lines.value(1), "Версия " + programVersion());
    QCOMPARE(lines.value(3),
             "База данных: " + (file ? QDir::toNativeSeparators(f.t.path()) : Location(f.t.path()).shown()));
    // A server's database has no file size.
    if (file) {
        const qint64 kb = QFileInfo(f.t.path()).size() / 1024;
        QVERIFY(kb > 0);
        QCOMPARE(lines.value(4).remove(QLatin1Char(' ')), QStringLiteral("Размерфайла:%1Кбайт").arg(kb));
    } else {
        lines.insert(4, QString());
    }
    // Both under a thousand, so no digit group is split.
    QCOMPARE(lines.value(6), "Пользователей: " + f.t.scalar(QStringLiteral("SELECT count(*) FROM Users")));
    QCOMPARE(lines.value(7), "Записей траффика: " + f.t.scalar(QStringLiteral("SELECT count(*) FROM Traf")));
    QCOMPARE(lines.value(8), "Первый день: " + first);
    QCOMPARE(lines.value(9), "Последний день: " + last);
    QCOMPARE(lines.size(), 10);
    QVERIFY(f.form->isEnabled());
}

void tst_MaintenanceCommands::aboutBoxOfAServerTellsNoFileSize()
{
    const PgScratch server;
    QCOMPARE(runVerb(runCreateDatabaseVerb, {QStringLiteral("--database"), server.uri()}).exitCode, 0);
    AboutBox box{Location(server.uri())};
    QTRY_VERIFY(box.ready());
    const QString text = box.lblFacts->text();
    QVERIFY2(text.contains(QStringLiteral("База данных: ") + server.uri() + QStringLiteral("\n\nПользователей: 0")),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("Размер файла")), qPrintable(text));
}

void tst_MaintenanceCommands::aboutBoxNamesAFailure()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("нет.mdb"));
    AboutBox box{Location(missing)};
    QTRY_VERIFY(box.ready());
    const QString text = box.lblFacts->text();
    QVERIFY2(text.contains(QStringLiteral("Не удалось прочитать базу данных:\n")), qPrintable(text));
    QVERIFY(text.contains(QDir::toNativeSeparators(missing)));
    QVERIFY(!QFileInfo::exists(missing));

    // A server's location is shown with its password masked, in the heading and in the failure alike.
    AboutBox server{Location(QStringLiteral("postgresql://kelvora:s3cret@dbhost/traffic"))};
    QTRY_VERIFY(server.ready());
    QVERIFY2(
        server.lblFacts->text().contains(QStringLiteral("База данных: postgresql://kelvora@dbhost/traffic?password=…")),
        qPrintable(server.lblFacts->text()));
    QVERIFY2(!server.lblFacts->text().contains(QStringLiteral("s3cret")), qPrintable(server.lblFacts->text()));

    // An empty traffic table has no first or last day.
    TestDatabase t;
    AboutBox empty{Location(t.path())};
    QTRY_VERIFY(empty.ready());
    QVERIFY2(empty.lblFacts->text().endsWith(QStringLiteral("Первый день: нет\nПоследний день: нет")),
             qPrintable(empty.lblFacts->text()));
}

QTEST_MAIN(tst_MaintenanceCommands)
#include "tst_maintenancecommands.moc"
