#include "common/AppState.h"
#include "data/Transaction.h"
#include "shell/Form1.h"
#include "support/CliRunner.h"
#include "data/Location.h"
#include "support/FakePlatform.h"
#include "support/PgScratch.h"
#include "support/TestDatabase.h"
#include "support/WidgetInput.h"
#include "ui/UserList.h"
#include "users/UserMenu.h"
#include "users/Form4.h"
#include "users/UserTexts.h"

#include <QAction>
#include <QDialog>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <algorithm>

// Another administrator's changes reach an open main window when it is activated again.
class tst_SharedChanges : public QObject
{
    Q_OBJECT

private slots:
    void activationShowsAnotherProgramsChange_data();
    void activationShowsAnotherProgramsChange();
    void noChangeLeavesTheListAsItIs();
    void busyWindowDoesNotReadOnActivation();
    void addingAUserBesideAnotherWriter_data();
    void addingAUserBesideAnotherWriter();
    void renameWaitsAndKeepsTheName_data();
    void renameWaitsAndKeepsTheName();
    void renameOfAUserGoneMeanwhile_data();
    void renameOfAUserGoneMeanwhile();
    void readOnlyDatabaseDisablesTheWriters();
    void refusalForRightsDisablesTheWriters();
    void windowAddsUsersBesideImports();
};

Q_DECLARE_METATYPE(WriteTables)

namespace {

struct Fixture
{
    TestDatabase t;
    AppState state;
    FakePlatform platform;
    std::unique_ptr<Form1> form;
    QWidget elsewhere;

    Fixture()
    {
        t.addUser(QStringLiteral("anna"));
        t.addUser(QStringLiteral("boris"));
        state.database = Location(t.path());
        form = std::make_unique<Form1>(state, platform);
        elsewhere.setObjectName(QStringLiteral("elsewhere"));
    }
    bool load()
    {
        if (!form->Form_Load())
            return false;
        form->show();
        elsewhere.show();
        return activate(form.get());
    }
    // What the window manager does when the administrator clicks one window, then the other.
    bool activate(QWidget* window)
    {
        QApplication::setActiveWindow(window);
        return QTest::qWaitFor([window] { return window->isActiveWindow(); }, 2000);
    }
    bool leaveAndComeBack() { return activate(&elsewhere) && activate(form.get()); }
};

} // namespace

void tst_SharedChanges::activationShowsAnotherProgramsChange_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("selected");
    QTest::newRow("a user added") << QStringList{"user", "add", "vera"} << QStringList{"anna", "boris", "VERA"}
                                  << QStringList{"boris"};
    QTest::newRow("a user removed") << QStringList{"user", "remove", "--yes", "anna"} << QStringList{"boris"}
                                    << QStringList{"boris"};
    QTest::newRow("the selected user removed")
        << QStringList{"user", "remove", "--yes", "boris"} << QStringList{"anna"} << QStringList{};
}

void tst_SharedChanges::activationShowsAnotherProgramsChange()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, selected);
    Fixture f;
    QVERIFY(f.load());
    selectTexts(f.form->List1, {QStringLiteral("boris")});
    // A second program on the same database, as another administrator's.
    const CliResult other = runKelvora(args << QStringLiteral("--database") << f.t.path());
    QVERIFY2(other.exitCode == 0, qPrintable(other.err));
    QCOMPARE(itemTexts(f.form->List1), (QStringList{"anna", "boris"}));
    QVERIFY(f.leaveAndComeBack());
    QCOMPARE(itemTexts(f.form->List1), listed);
    QCOMPARE(selectedTexts(f.form->List1), selected);
    QVERIFY(f.platform.messages.isEmpty());
}

void tst_SharedChanges::noChangeLeavesTheListAsItIs()
{
    Fixture f;
    QVERIFY(f.load());
    // A row written past the program's transactions raises no counter: the list is not read again for it.
    Database other;
    other.openLike(f.state.db);
    other.Execute(QStringLiteral("INSERT INTO Users (name, display) VALUES ('hidden', 'hidden')"));
    QVERIFY(f.leaveAndComeBack());
    QCOMPARE(itemTexts(f.form->List1), (QStringList{"anna", "boris"}));
}

void tst_SharedChanges::busyWindowDoesNotReadOnActivation()
{
    Fixture f;
    QVERIFY(f.load());
    QVERIFY2(runKelvora({"user", "add", "vera", "--database", f.t.path()}).exitCode == 0, "user add");
    f.form->setBusy(true);
    QVERIFY(f.activate(&f.elsewhere));
    QApplication::setActiveWindow(f.form.get());
    QTest::qWait(50);
    QCOMPARE(itemTexts(f.form->List1), (QStringList{"anna", "boris"}));
    f.form->setBusy(false);
    QVERIFY(f.leaveAndComeBack());
    QCOMPARE(itemTexts(f.form->List1), (QStringList{"anna", "boris", "VERA"}));
}

void tst_SharedChanges::addingAUserBesideAnotherWriter_data()
{
    QTest::addColumn<WriteTables>("held");
    // On a server; a file's one lock makes it wait for any.
    QTest::addColumn<bool>("waits");
    QTest::newRow("the users' lock held") << WriteTables::Directory << true;
    QTest::newRow("Traf's lock held") << WriteTables::Traf << false;
}

// Another administrator's window or an import holds a lock: "Добавить пользователя" says at once in the
// status line that it waits, keeps the window painted, and adds the user once the other lets go; where
// the other writes other tables than the users (a server), it adds at once.
void tst_SharedChanges::addingAUserBesideAnotherWriter()
{
    QFETCH(WriteTables, held);
    QFETCH(bool, waits);
    waits = waits || !TestDatabase::onServer();
    Fixture f;
    QVERIFY(f.load());
    const QString before = f.form->lblStatus->text();
    Database other;
    other.openLike(f.state.db);
    auto hold = std::make_unique<Transaction>(other, held);
    QStringList shown;
    f.platform.onProcessEvents = [&] {
        shown << f.form->lblStatus->text();
        if (shown.size() == 3)
            hold.reset();
    };
    f.platform.onExec = [](QDialog& d) {
        auto* dialog = qobject_cast<Form4*>(&d);
        if (!dialog)
            return 0;
        dialog->Text1[0]->setText(QStringLiteral("новый"));
        dialog->Command1[0]->click();
        return dialog->result();
    };
    f.form->findChild<QAction*>(QStringLiteral("itmAddUser"))->trigger();
    if (waits) {
        QVERIFY(shown.size() >= 3);
        QCOMPARE(
            shown.first(),
            QStringLiteral("База данных занята другой программой: ожидание ее освобождения (не дольше 10 мин.)..."));
    } else {
        QCOMPARE(shown, QStringList());
        QVERIFY(hold);
    }
    hold.reset();
    QCOMPARE(f.t.scalar(QStringLiteral("SELECT count(*) FROM Users WHERE name = 'НОВЫЙ'")), QStringLiteral("1"));
    QVERIFY(itemTexts(f.form->List1).contains(QStringLiteral("НОВЫЙ")));
    QTRY_COMPARE(f.form->lblStatus->text(), before);
    QCOMPARE(f.platform.messages, QStringList());
}

void tst_SharedChanges::renameWaitsAndKeepsTheName_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("the other lets go") << "released";
    QTest::newRow("Отмена") << "button";
    QTest::newRow("Escape") << "escape";
}

// A display name typed while an import holds the database: the save waits as the import does (the status
// line and a box with "Отмена" say so at once) and is saved once the other lets go; "Отмена" or Escape end
// the wait, and the dialog comes back with the typed name.
void tst_SharedChanges::renameWaitsAndKeepsTheName()
{
    QFETCH(QString, end);
    Fixture f;
    QVERIFY(f.load());
    const QString before = f.form->lblStatus->text();
    Database other;
    other.openLike(f.state.db);
    // The import's lock of the main table.
    auto hold = std::make_unique<Transaction>(other, WriteTables::Traf);
    QStringList shown;
    QString boxText;
    f.platform.onProcessEvents = [&] {
        shown << f.form->lblStatus->text();
        if (shown.size() != 3)
            return;
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("WaitBox") && w->isVisible())
                box = qobject_cast<QDialog*>(w);
        if (!box)
            return;
        boxText = box->findChild<QLabel*>(QStringLiteral("WaitText"))->text();
        if (end == QLatin1String("released"))
            hold.reset();
        else if (end == QLatin1String("button"))
            box->findChild<QPushButton*>(QStringLiteral("WaitCancel"))->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
    };
    QStringList offered;
    f.platform.onExec = [&](QDialog& d) {
        auto* dialog = qobject_cast<Form4*>(&d);
        if (!dialog)
            return 0;
        offered << dialog->Text1[0]->text() + QLatin1Char('|') + dialog->Text1[1]->text();
        if (offered.size() == 1)
            dialog->Text1[1]->setText(QStringLiteral("Анна Петровна"));
        dialog->Command1[offered.size() == 1 ? 0 : 1]->click();
        return dialog->result();
    };
    selectTexts(f.form->List1, {QStringLiteral("anna")});
    f.form->List1->setCurrentRow(0);
    f.form->userMenu().List1_DblClick();
    const QString waiting =
        QStringLiteral("База данных занята другой программой: ожидание ее освобождения (не дольше 10 мин.)...");
    QVERIFY(shown.size() >= 3);
    QCOMPARE(shown.first(), waiting);
    QCOMPARE(boxText, waiting);
    hold.reset();
    const QString display =
        f.t.scalar(QStringLiteral("SELECT display FROM Users WHERE name = ?1"), {QStringLiteral("anna")});
    if (end == QLatin1String("released")) {
        QCOMPARE(offered, QStringList{QStringLiteral("anna|anna")});
        QCOMPARE(display, QStringLiteral("Анна Петровна"));
        QCOMPARE(f.platform.messages, QStringList());
    } else {
        // Back in the dialog with what was typed; left with "Отменить" there, nothing is saved.
        QCOMPARE(offered, (QStringList{QStringLiteral("anna|anna"), QStringLiteral("anna|Анна Петровна")}));
        QCOMPARE(display, QStringLiteral("anna"));
        QCOMPARE(f.platform.messages,
                 QStringList{QStringLiteral("База данных занята другой программой. Повторите позже.")});
    }
    QTRY_VERIFY(!f.form->findChild<QDialog*>(QStringLiteral("WaitBox")) && !QApplication::activeModalWidget());
    QTRY_COMPARE(f.form->lblStatus->text(), before);
}

void tst_SharedChanges::renameOfAUserGoneMeanwhile_data()
{
    QTest::addColumn<bool>("merged");
    QTest::newRow("removed") << false;
    QTest::newRow("merged") << true;
}

// Removed or merged by another program while the dialog stood open: the save says so and the dialog comes
// back with the typed name, nothing changed.
void tst_SharedChanges::renameOfAUserGoneMeanwhile()
{
    QFETCH(bool, merged);
    Fixture f;
    QVERIFY(f.load());
    QStringList offered;
    f.platform.onExec = [&](QDialog& d) {
        auto* dialog = qobject_cast<Form4*>(&d);
        if (!dialog)
            return 0;
        offered << dialog->Text1[1]->text();
        if (offered.size() == 1) {
            dialog->Text1[1]->setText(QStringLiteral("Анна Петровна"));
            const QStringList args =
                merged ? QStringList{"user", "merge", "boris", "anna"} : QStringList{"user", "remove", "--yes", "anna"};
            const CliResult other = runKelvora(QStringList(args) << QStringLiteral("--database") << f.t.path());
            if (other.exitCode != 0)
                qWarning() << other.err;
        }
        dialog->Command1[offered.size() == 1 ? 0 : 1]->click();
        return dialog->result();
    };
    selectTexts(f.form->List1, {QStringLiteral("anna")});
    f.form->List1->setCurrentRow(0);
    f.form->userMenu().List1_DblClick();
    QCOMPARE(offered, (QStringList{QStringLiteral("anna"), QStringLiteral("Анна Петровна")}));
    QCOMPARE(f.platform.messages,
             QStringList{merged ? QStringLiteral("Пользователь anna объединен с пользователем boris, пока изменялось "
                                                 "его имя. Изменения не сохранены.")
                                : QStringLiteral("Пользователь anna удален, пока изменялось его имя. Изменения не "
                                                 "сохранены.")});
    QCOMPARE(itemTexts(f.form->List1), QStringList{QStringLiteral("boris")});
    QCOMPARE(f.t.scalar(QStringLiteral("SELECT group_concat(display) FROM Users")), QStringLiteral("boris"));
}

namespace {

// A role of the test's own on the run's server, dropped at the end.
struct ScratchRole
{
    QString name = QStringLiteral("wr_%1").arg(QCoreApplication::applicationPid());
    ScratchRole() { PgScratch::admin(QStringLiteral("CREATE ROLE %1 LOGIN").arg(name)); }
    ~ScratchRole()
    {
        try {
            PgScratch::admin(QStringLiteral("DROP OWNED BY %1").arg(name));
            PgScratch::admin(QStringLiteral("DROP ROLE IF EXISTS %1").arg(name));
        } catch (...) {
        }
    }
    // The test's database as this role sees it.
    QString uri(const QString& ownerUri) const
    {
        QString out = ownerUri;
        out.replace(QStringLiteral("//kelvora@"), QStringLiteral("//%1@").arg(name));
        return out;
    }
};

// The actions that write, as the window and its menu name them; "Отчет" and "Выбрать группу" only read.
struct Writers
{
    Form1& form;
    QList<QWidget*> buttons() const { return {form.Command2[1], form.Command1, form.Command2[3]}; }
    QList<QAction*> entries() const
    {
        QList<QAction*> out;
        for (const char* name : {"itmAddUser", "itmRemoveUser", "itmAddGroup"})
            out << form.findChild<QAction*>(QLatin1String(name));
        for (const char* name : {"mnuAssignToGroup", "mnuUnassignFromGroup", "itmRemoveGroup"})
            out << form.findChild<QMenu*>(QLatin1String(name))->menuAction();
        return out;
    }
    // "" where every writer is enabled without a tooltip; the text where each is disabled with it as its
    // tooltip; "mixed" otherwise.
    QString state() const
    {
        QStringList seen;
        for (QWidget* w : buttons())
            seen << (w->isEnabled() ? QString() : w->toolTip());
        for (QAction* a : entries())
            seen << (a->isEnabled() ? QString() : a->toolTip());
        seen.removeDuplicates();
        return seen.size() == 1 ? seen.front() : QStringLiteral("mixed");
    }
};

} // namespace

// A database the window may only read (a SELECT-only role, as the printed GRANT lines make kelvora_read, or
// a read-only file): every action that writes is disabled from the start, the read-only text its tooltip
// and on the status line; a double click names it instead of opening the name dialog.
void tst_SharedChanges::readOnlyDatabaseDisablesTheWriters()
{
    std::unique_ptr<ScratchRole> role;
    Fixture f;
    QString where = f.t.path();
    if (TestDatabase::onServer()) {
        role = std::make_unique<ScratchRole>();
        for (const char* grant : {"USAGE ON SCHEMA public", "SELECT ON ALL TABLES IN SCHEMA public",
                                  "SELECT ON ALL SEQUENCES IN SCHEMA public"})
            f.t.db().Execute(QStringLiteral("GRANT %1 TO %2").arg(QLatin1String(grant), role->name));
        where = role->uri(f.t.path());
    } else {
        f.t.db().Close();
        where = f.t.folder() + QStringLiteral("/ro.mdb");
        QVERIFY(QFile::copy(f.t.path(), where));
        QVERIFY(QFile::setPermissions(where, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        f.t.db().open(Location(where), true);
    }
    f.state.database = Location(where);
    QVERIFY(f.load());
    QVERIFY(f.state.db.readOnly());
    const QString text =
        where.startsWith(QStringLiteral("postgresql:"))
            ? QStringLiteral("База данных ") + Location(where).shown() + QStringLiteral(" открыта только для чтения.")
            : QStringLiteral("Файл ") + where + QStringLiteral(" открыт только для чтения.");
    QCOMPARE(itemTexts(f.form->List1), (QStringList{"anna", "boris"}));
    const Writers writers{*f.form};
    QCOMPARE(writers.state(), text);
    QVERIFY(f.form->Command2[0]->isEnabled());
    QVERIFY(f.form->findChild<QMenu*>(QStringLiteral("mnuSelGroup"))->menuAction()->isEnabled());
    QVERIFY2(f.form->lblStatus->text().endsWith(QStringLiteral("\r\n") + text), qPrintable(f.form->lblStatus->text()));
    // The pointer over the bare surface brings it back rather than clearing it.
    moveOver(f.form.get(), QPoint(2, 2));
    QVERIFY(f.form->lblStatus->text().endsWith(text));

    int asked = 0;
    f.platform.onExec = [&asked](QDialog&) {
        ++asked;
        return 0;
    };
    selectTexts(f.form->List1, {QStringLiteral("anna")});
    f.form->List1->setCurrentRow(0);
    emit f.form->List1->itemDoubleClicked(f.form->List1->item(0));
    f.form->findChild<QAction*>(QStringLiteral("itmAddUser"))->trigger();
    QCOMPARE(asked, 0);
    QCOMPARE(f.form->lblStatus->text(), text);
    QCOMPARE(f.platform.messages, QStringList());
    QCOMPARE(f.t.scalar(QStringLiteral("SELECT count(*) FROM Users")), QStringLiteral("2"));
    f.form.reset();
}

// Rights taken from the window's role while it is open: the first refusal says so, and the window asks
// again what it may do, so the writers are disabled from then on.
void tst_SharedChanges::refusalForRightsDisablesTheWriters()
{
    if (!TestDatabase::onServer())
        QSKIP("a file open for writing stays so for its connection");
    ScratchRole role;
    Fixture f;
    f.t.db().Execute(QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(role.name));
    f.t.db().Execute(
        QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1").arg(role.name));
    f.t.db().Execute(QStringLiteral("GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO %1").arg(role.name));
    f.state.database = Location(role.uri(f.t.path()));
    QVERIFY(f.load());
    const Writers writers{*f.form};
    QCOMPARE(writers.state(), QString());
    f.t.db().Execute(
        QStringLiteral("REVOKE INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public FROM %1").arg(role.name));
    // "Принять" once; where the refused name is offered again, "Отменить".
    int shown = 0;
    f.platform.onExec = [&shown](QDialog& d) {
        auto* dialog = qobject_cast<Form4*>(&d);
        if (!dialog)
            return 0;
        dialog->Text1[0]->setText(QStringLiteral("gleb"));
        dialog->Command1[shown++ == 0 ? 0 : 1]->click();
        return dialog->result();
    };
    f.form->findChild<QAction*>(QStringLiteral("itmAddUser"))->trigger();
    QCOMPARE(f.platform.messages.size(), 1);
    const QString text = QStringLiteral("База данных ") + Location(f.state.database.text()).shown() +
                         QStringLiteral(" открыта только для чтения.");
    QTRY_COMPARE(writers.state(), text);
    QCOMPARE(f.form->lblStatus->text(), text);
    QCOMPARE(f.t.count(QStringLiteral("Users")), 2);
    f.form.reset();
}

// Imports into both tables at work (a log and its noon copy into Traf, another into Tmp) while the window
// adds users, some of whom the logs bring too in other letter cases: one user per login, each log counted
// once, the ledger equal to its rows.
void tst_SharedChanges::windowAddsUsersBesideImports()
{
    Fixture f;
    QVERIFY(f.load());
    const auto lines = [](int count, int start, const char* prefix, int users) {
        QByteArray out;
        for (int i = 0; i < count; ++i)
            out += QStringLiteral("%1.000    150 10.0.0.1 TCP_MISS/200 %2 GET http://s%3.example/ %4%5 DIRECT/1.2.3.4 "
                                  "text/html\n")
                       .arg(1717200000 + start + i)
                       .arg(1000 + i)
                       .arg(i % 5)
                       .arg(QLatin1String(prefix))
                       .arg(i % users)
                       .toUtf8();
        return out;
    };
    const QByteArray night = lines(2000, 0, "user", 8);
    const QByteArray noon = night.left(night.indexOf('\n', night.size() / 2) + 1);
    const QByteArray other = lines(1500, 9000, "other", 5);
    const auto write = [&f](const QString& name, const QByteArray& bytes) {
        const QString path = f.t.folder() + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? path : QString();
    };
    const QStringList logs{write(QStringLiteral("night/access.log"), night),
                           write(QStringLiteral("noon/access.log"), noon), write(QStringLiteral("other.log"), other)};
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < logs.size(); ++i) {
        QVERIFY(!logs[i].isEmpty());
        QStringList args{QStringLiteral("import")};
        if (i == 2)
            args << QStringLiteral("--temp");
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(QStringLiteral(KELVORA_BINARY),
                           args << logs[i] << QStringLiteral("--database") << f.t.path());
    }
    QString typed;
    f.platform.onExec = [&typed](QDialog& d) {
        auto* dialog = qobject_cast<Form4*>(&d);
        if (!dialog)
            return 0;
        dialog->Text1[0]->setText(typed);
        dialog->Command1[0]->click();
        return dialog->result();
    };
    // Round after round while the imports work, so adds fall among their transactions; a login added
    // before is refused as taken.
    const QStringList logins{"user1", "USER2", "newcomer", "Other3", "user7", "vera"};
    const auto working = [&runs] {
        return std::any_of(runs.begin(), runs.end(), [](const auto& r) { return r->state() != QProcess::NotRunning; });
    };
    int added = 0;
    do {
        typed = logins[added++ % logins.size()];
        f.form->findChild<QAction*>(QStringLiteral("itmAddUser"))->trigger();
        QTest::qWait(10);
    } while (added < logins.size() || (working() && added < 2000));
    for (const auto& run : runs) {
        // Finished already, perhaps, while the window let events run.
        QVERIFY(run->state() == QProcess::NotRunning || run->waitForFinished(120000));
        QVERIFY2(run->exitStatus() == QProcess::NormalExit && run->exitCode() == 0,
                 run->readAllStandardError().constData());
    }
    // A login an import stored first is refused as taken, and nothing else is said.
    for (const QString& message : f.platform.messages)
        QCOMPARE(message, UserTexts::kDuplicateLogin);
    QCOMPARE(f.t.scalar(QStringLiteral("SELECT count(*) FROM Users")),
             f.t.scalar(QStringLiteral("SELECT count(DISTINCT upper(name)) FROM Users")));
    // anna, boris, the logs' 8 + 5, newcomer, vera.
    QCOMPARE(f.t.count(QStringLiteral("Users")), 2 + 8 + 5 + 2);
    const auto bytes = [](const QByteArray& log) {
        std::int64_t sum = 0;
        for (const QByteArray& line : log.split('\n'))
            if (!line.isEmpty())
                sum += line.simplified().split(' ').at(4).toLongLong();
        return QString::number(sum);
    };
    QCOMPARE(f.t.scalar(QStringLiteral("SELECT sum(send) + sum(recv) FROM Traf")), bytes(night));
    QCOMPARE(f.t.scalar(QStringLiteral("SELECT sum(send) + sum(recv) FROM Tmp")), bytes(other));
    QCOMPARE(ledgerMismatches(f.t.db()), QString());
}

QTEST_MAIN(tst_SharedChanges)
#include "tst_sharedchanges.moc"
