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
#include "users/Form4.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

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
    void readerRoleListsButDoesNotAdd();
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
        state.databasePath = t.path();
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
    f.platform.onPaintPending = [&] {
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
        QCOMPARE(shown.first(),
                 QStringLiteral("База данных занята другой программой: ожидание ее освобождения (не дольше 10 с)..."));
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

// A role granted only reading (as the printed GRANT lines make kelvora_read): the window lists the users
// and refuses to add one with the read-only text, before anything reaches the server.
void tst_SharedChanges::readerRoleListsButDoesNotAdd()
{
    if (!TestDatabase::onServer())
        QSKIP("a role is the server's");
    const QString role = QStringLiteral("wr_%1").arg(QCoreApplication::applicationPid());
    PgScratch::admin(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role));
    struct Dropped
    {
        QString role;
        ~Dropped()
        {
            try {
                PgScratch::admin(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
            } catch (...) {
            }
        }
    } dropped{role};
    {
        Fixture f;
        f.t.db().Execute(QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(role));
        f.t.db().Execute(QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1").arg(role));
        f.t.db().Execute(QStringLiteral("GRANT SELECT ON ALL SEQUENCES IN SCHEMA public TO %1").arg(role));
        QString uri = f.t.path();
        uri.replace(QStringLiteral("//kelvora@"), QStringLiteral("//%1@").arg(role));
        QVERIFY(uri.contains(role));
        f.state.databasePath = uri;
        QVERIFY(f.load());
        QCOMPARE(itemTexts(f.form->List1), (QStringList{"anna", "boris"}));
        int asked = 0;
        f.platform.onExec = [&asked](QDialog& d) {
            auto* dialog = qobject_cast<Form4*>(&d);
            if (!dialog)
                return 0;
            ++asked;
            dialog->Text1[0]->setText(QStringLiteral("gleb"));
            dialog->Command1[0]->click();
            return dialog->result();
        };
        f.form->findChild<QAction*>(QStringLiteral("itmAddUser"))->trigger();
        QCOMPARE(asked, 1);
        QCOMPARE(f.platform.messages, QStringList{QStringLiteral("База данных ") + Location(uri).shown() +
                                                  QStringLiteral(" открыта только для чтения.")});
        QCOMPARE(f.t.count(QStringLiteral("Users")), 2);
        QCOMPARE(itemTexts(f.form->List1), (QStringList{"anna", "boris"}));
        f.form.reset();
    }
}

QTEST_MAIN(tst_SharedChanges)
#include "tst_sharedchanges.moc"
