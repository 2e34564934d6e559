#include "common/AppState.h"
#include "shell/Form1.h"
#include "shell/QtPlatform.h"
#include "support/FakePlatform.h"
#include "support/MainWindowFixture.h"
#include "support/TestDatabase.h"
#include "support/WidgetInput.h"
#include "ui/Geometry.h"
#include "ui/UserList.h"
#include "users/Form4.h"
#include "users/UserMenu.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// The texts are compared whole, line breaks included, so a change of wording in the program has to
// be made here too.
const QString kDuplicateLogin =
    QStringLiteral("Пользователь с таким логином уже существует.\r\nПопробуйте другой логин");
const QString kDuplicateGroup = QStringLiteral("Группа с таким именем уже существует. Выберите другое имя.");
const QString kGroupHasMembers =
    QStringLiteral("В группе есть пользователи, потому Вы не можете ее удалить.\r\n"
                   "Если хотите удалить группу, - Вам придется исключить из нее всех пользователей.");
const QString kEmptyName = QStringLiteral("Имя не может быть пустым.");
// These two are expected in the status line, while the texts above are expected as messages.
const QString kAdded = QStringLiteral("Пользователь добавлен в указанную группу");
const QString kRemoved = QStringLiteral("Пользователь удален из указанной группы");

// Name prefixes of the four item arrays. An item is called prefix, "_" and a number; number 0 is
// the blank element that stands in when there is no group to offer.
const char* const kArrays[] = {"mnuItem0", "mnuItem1", "mnuItem2", "itmSelGroup0"};

// The order of the members matters: the window is built from the database's path, and the
// references after it are bound to the window's own members.
struct Fixture
{
    TestDatabase t;
    MainWindowFixture<> window{t.path()};
    AppState& state = window.state;
    FakePlatform& platform = window.platform;
    // A reference to the owning pointer and not to the form, so it still leads to the current form
    // after remake() has replaced it.
    std::unique_ptr<Form1>& form = window.form;
    // Number of times the replaced popup hook was called, and the screen position it got last.
    int pops = 0;
    QPoint popAt;
    // Number of modal dialogs run since answer() was set up. Dialogs other than Form4 count as
    // well.
    int execs = 0;

    // Loads the main window over the database as the test has made it so far.
    void load()
    {
        // The window is made anew, and its menu with it. The popup hook below is set on that new
        // menu, so it has to come after this step.
        window.remake();
        QVERIFY(window.load());
        // Stands in for showing the menu: it notes the call and returns at once, where the real
        // popup would wait in a loop of its own. Comparing addresses makes sure that it is the
        // root menu that would be shown.
        menu().popup = [this](QMenu& m, const QPoint& at) {
            QCOMPARE(&m, &menu().mnuRoot());
            ++pops;
            popAt = at;
        };
    }
    // Asked from the form at each call; a menu kept from before load() would belong to the old
    // form.
    UserMenu& menu() { return form->userMenu(); }
    UserList* list() { return form->List1; }

    // Calls the handler directly, without a mouse event, so the list's selection is just what the
    // test set. The point is a screen position.
    void open() { menu().List1_MouseUp(Qt::RightButton, QPoint(40, 50)); }

    // The search goes down through all levels, so an item deep in a submenu is found by its name
    // alone. The result is null when there is none.
    QAction* action(const QString& name) { return form->findChild<QAction*>(name); }
    QMenu* submenu(const QString& name) { return form->findChild<QMenu*>(name); }

    // What an item array offers as the menu would show it: the group names of the visible
    // items, "" for the blank element.
    QStringList offered(const char* array)
    {
        // The way in is the blank element, number 0, whose parent is the menu that holds the
        // array. From there actions() gives the items in menu order, which the search over the
        // form's children does not promise.
        QStringList out;
        const QString prefix = QLatin1String(array) + QLatin1Char('_');
        auto* menu = qobject_cast<QMenu*>(action(prefix + QLatin1Char('0'))->parent());
        const QList<QAction*> all = menu->actions();
        for (QAction* a : all) {
            if (!a->objectName().startsWith(prefix) || !a->isVisible())
                continue;
            // The group's name is read from the item's data, as the text has each "&" doubled.
            out << a->data().toString();
        }
        return out;
    }
    QAction* groupItem(const char* array, const QString& group)
    {
        // Finds an item by its group, visible or not, and gives null if the array has none. Items
        // exist from the last opening of the menu, so a test opens it before it asks for a new
        // group.
        const QString prefix = QLatin1String(array) + QLatin1Char('_');
        for (QAction* a : form->findChildren<QAction*>()) {
            if (a->objectName().startsWith(prefix) && a->data().toString() == group)
                return a;
        }
        return nullptr;
    }

    // The next modal dialogs are filled by `fill` and closed by "Принять" or "Отменить".
    void answer(bool accept, std::function<void(Form4&)> fill = {})
    {
        // The hook stays until another answer() replaces it, so one call can serve several
        // dialogs. `accept` and `fill` are captured by value because the hook outlives this call.
        platform.onExec = [this, accept, fill](QDialog& d) {
            ++execs;
            // A dialog of another class is counted and ended with 0, the value of a rejected
            // dialog.
            auto* dialog = qobject_cast<Form4*>(&d);
            if (!dialog)
                return 0;
            if (fill)
                fill(*dialog);
            // The dialog is closed by its own button, so its checks and its closing code run as
            // they would for a person. The result is read after the click.
            dialog->Command1[accept ? 0 : 1]->click();
            return dialog->result();
        };
    }
    static std::function<void(Form4&)> typing(const QString& login, const QString& display)
    {
        // Both texts are copied into the returned function, which runs later, when the menu action
        // opens the dialog.
        return [login, display](Form4& d) {
            d.Text1[0]->setText(login);
            d.Text1[1]->setText(display);
        };
    }

    QString users()
    {
        // Rows are put in id order before they are joined, so the string reads in the order of
        // adding: "OLD|OLD,NEW|Старый" is two users as login and display name.
        return t.scalar(QStringLiteral("SELECT group_concat(name || '|' || display, ',') FROM "
                                       "(SELECT * FROM Users ORDER BY id)"));
    }
};

} // namespace

class tst_UserMenu : public QObject
{
    Q_OBJECT
private slots:
    void menuTree_data();
    void menuTree();
    void onlyTheRightButtonOpensIt_data();
    void onlyTheRightButtonOpensIt();
    void emptyListsShowOneBlankItem();
    void userListsFollowTheSelection_data();
    void userListsFollowTheSelection();
    void openedFiftyTimes();
    void namesWithAmpersand();
    void buildFailureShowsNoMenu();
    void realPopupAtThePointer();
    void menuFromTheKeyboard_data();
    void menuFromTheKeyboard();
    void keyboardAloneThroughTheRealMenu();

    void addUser_data();
    void addUser();
    void addUserDialogLifecycle();
    void addUserWaitsVisibly();
    void removeUsers_data();
    void removeUsers();
    void removalIsAllOrNothing();
    void recreatedUserGetsANewId();
    void displayNameEdit_data();
    void displayNameEdit();
    void displayNameEditByRealDoubleClick();
    void doubleClickOnAGoneLogin();

    void addGroup_data();
    void addGroup();
    void groupModeLeavesItsNameInTheBox();
    void typingReplacesTheNameAfterARename();
    void selectGroup();
    void membership();
    void removeGroup();
};

void tst_UserMenu::menuTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("parent");
    QTest::newRow("mnuUser") << "mnuUser"
                             << "Пользователь"
                             << "mnuRoot";
    QTest::newRow("mnuAssignToGroup") << "mnuAssignToGroup"
                                      << "Добавить в группу"
                                      << "mnuUser";
    QTest::newRow("mnuUnassignFromGroup") << "mnuUnassignFromGroup"
                                          << "Удалить из группы"
                                          << "mnuUser";
    QTest::newRow("itmAddUser") << "itmAddUser"
                                << "Добавить пользователя"
                                << "mnuUser";
    QTest::newRow("itmRemoveUser") << "itmRemoveUser"
                                   << "Удалить пользователя"
                                   << "mnuUser";
    QTest::newRow("mnuGroup") << "mnuGroup"
                              << "Группа"
                              << "mnuRoot";
    QTest::newRow("mnuSelGroup") << "mnuSelGroup"
                                 << "Выбрать группу"
                                 << "mnuGroup";
    QTest::newRow("itmAddGroup") << "itmAddGroup"
                                 << "Добавить группу"
                                 << "mnuGroup";
    QTest::newRow("itmRemoveGroup") << "itmRemoveGroup"
                                    << "Удалить группу"
                                    << "mnuGroup";
    // The blank elements exist before the menu was ever opened. Their caption is empty and each
    // hangs in the submenu that its array fills.
    QTest::newRow("mnuItem0_0") << "mnuItem0_0"
                                << ""
                                << "mnuAssignToGroup";
    QTest::newRow("mnuItem1_0") << "mnuItem1_0"
                                << ""
                                << "mnuUnassignFromGroup";
    QTest::newRow("itmSelGroup0_0") << "itmSelGroup0_0"
                                    << ""
                                    << "mnuSelGroup";
    // itmRemoveGroup is an entry of the group menu and at the same time the submenu that holds
    // this array, whatever its prefix says.
    QTest::newRow("mnuItem2_0") << "mnuItem2_0"
                                << ""
                                << "itmRemoveGroup";
}

void tst_UserMenu::menuTree()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, parent);
    Fixture f;
    f.load();
    QCOMPARE(f.menu().mnuRoot().objectName(), QStringLiteral("mnuRoot"));
    QCOMPARE(f.menu().mnuRoot().title(), QStringLiteral("Root"));
    QMenu* owner = f.submenu(parent);
    QVERIFY(owner);
    // Either a submenu (its menu action stands in the parent) or a plain item.
    QAction* entry = nullptr;
    // The submenu is looked for first: the entry seen in the parent is then the submenu's own
    // action, which is not found under this name.
    if (QMenu* sub = f.submenu(name))
        entry = sub->menuAction();
    else
        entry = f.action(name);
    QVERIFY2(entry, qPrintable(name));
    // The actions of the stated parent are searched and not those below it, so an entry one level
    // too deep fails.
    QVERIFY(owner->actions().contains(entry));
    QCOMPARE(entry->text(), caption);
}

void tst_UserMenu::onlyTheRightButtonOpensIt_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("pops");
    QTest::newRow("left") << Qt::LeftButton << 0;
    QTest::newRow("middle") << Qt::MiddleButton << 0;
    QTest::newRow("right") << Qt::RightButton << 1;
}

void tst_UserMenu::onlyTheRightButtonOpensIt()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, pops);
    Fixture f;
    f.t.addUser(QStringLiteral("A"));
    f.t.addUser(QStringLiteral("B"));
    f.t.addUser(QStringLiteral("C"));
    f.load();
    // The window has to be on the screen before the entry's rectangle and its screen position can
    // be taken and a click sent there.
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    selectTexts(f.list(), {QStringLiteral("A"), QStringLiteral("C")});
    QWidget* viewport = f.list()->viewport();
    // The middle of B, the one entry that is not selected. A press that selected what lies under
    // the pointer would give up A and C, which the last check would notice.
    const QPoint at = f.list()->visualItemRect(f.list()->item(1)).center();
    QTest::mousePress(viewport, button, {}, at);
    QTest::mouseRelease(viewport, button, {}, at);
    QCOMPARE(f.pops, pops);
    if (pops) {
        // The handler gets the viewport's point turned into a screen position.
        QCOMPARE(f.popAt, viewport->mapToGlobal(at));
        // The right button left the selection alone.
        QCOMPARE(selectedTexts(f.list()), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    }
}

void tst_UserMenu::emptyListsShowOneBlankItem()
{
    Fixture f;
    f.t.addUser(QStringLiteral("A"));
    f.load();
    // No group exists, so both ways of filling the user arrays, with nobody selected and with one
    // user, end with the blank item alone.
    for (const QStringList& selection : {QStringList(), QStringList{QStringLiteral("A")}}) {
        selectTexts(f.list(), selection);
        f.open();
        for (const char* array : kArrays) {
            QCOMPARE(f.offered(array), QStringList{QString()});
            QAction* blank = f.action(QLatin1String(array) + QStringLiteral("_0"));
            QVERIFY(blank->text().isEmpty());
            QVERIFY(!blank->isEnabled());
        }
    }
    // The blank item cannot be chosen: triggering it does nothing at all.
    selectTexts(f.list(), {QStringLiteral("A")});
    // A known text is set so that a handler that ran after all would show by overwriting it.
    f.form->SetStatus(QStringLiteral("before"));
    // A disabled action ignores trigger(), so no handler should be reached.
    for (const char* array : kArrays)
        f.action(QLatin1String(array) + QStringLiteral("_0"))->trigger();
    QCOMPARE(f.form->lblStatus->text(), QStringLiteral("before"));
    QCOMPARE(selectedTexts(f.list()), QStringList{QStringLiteral("A")});
    QVERIFY(f.platform.messages.isEmpty());
}

void tst_UserMenu::userListsFollowTheSelection_data()
{
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QString>("current"); // the entry with the focus
    QTest::addColumn<QStringList>("assign");
    QTest::addColumn<QStringList>("unassign");
    // The order in which the test makes the groups. Rows that expect this list show that the
    // groups stand as they were made, not sorted.
    const QStringList all{"zeta", "Beta", "alpha"};
    // One selected user gets lists of his own, sorted without regard to case: the groups he is not
    // in to join, and those he is in to leave.
    QTest::newRow("one user in some groups")
        << QStringList{"IN_SOME"} << "IN_SOME" << QStringList{"alpha"} << QStringList{"Beta", "zeta"};
    // With no group left to join, the first list holds the blank item.
    QTest::newRow("one user in every group")
        << QStringList{"IN_ALL"} << "IN_ALL" << QStringList{""} << QStringList{"alpha", "Beta", "zeta"};
    QTest::newRow("one user in no group")
        << QStringList{"IN_NONE"} << "IN_NONE" << QStringList{"alpha", "Beta", "zeta"} << QStringList{""};
    // The selected entry decides and not the one with the focus: the result is that of IN_NONE.
    QTest::newRow("focus on another entry")
        << QStringList{"IN_NONE"} << "IN_ALL" << QStringList{"alpha", "Beta", "zeta"} << QStringList{""};
    // For two users, nobody, or a login that is gone there is no single membership to go by, so
    // both lists offer all the groups in the order they were made.
    QTest::newRow("two users") << QStringList{"IN_ALL", "IN_NONE"} << "IN_ALL" << all << all;
    QTest::newRow("nobody") << QStringList{} << "IN_ALL" << all << all;
    QTest::newRow("removed user") << QStringList{"GONE"} << "GONE" << all << all;
}

void tst_UserMenu::userListsFollowTheSelection()
{
    QFETCH(QStringList, selection);
    QFETCH(QString, current);
    QFETCH(QStringList, assign);
    QFETCH(QStringList, unassign);
    Fixture f;
    const auto some = f.t.addUser(QStringLiteral("IN_SOME"));
    const auto every = f.t.addUser(QStringLiteral("IN_ALL"));
    f.t.addUser(QStringLiteral("IN_NONE"));
    f.t.addUser(QStringLiteral("GONE"));
    const auto z = f.t.addGroup(QStringLiteral("zeta"));
    const auto b = f.t.addGroup(QStringLiteral("Beta"));
    const auto a = f.t.addGroup(QStringLiteral("alpha"));
    f.t.addMember(some, z);
    f.t.addMember(some, b);
    // IN_ALL joins every group, while IN_SOME has joined zeta and Beta above and IN_NONE stays out
    // of all.
    for (auto g : {z, b, a})
        f.t.addMember(every, g);
    f.load();
    // Removed behind the list's back, as a removal leaves it listed.
    f.t.db().Execute(QStringLiteral("DELETE FROM Users WHERE name = 'GONE'"));
    // NoUpdate moves the focus and leaves the selection alone, so the two can stand on different
    // entries.
    f.list()->setCurrentItem(f.list()->findItems(current, Qt::MatchExactly).front(), QItemSelectionModel::NoUpdate);
    selectTexts(f.list(), selection);
    f.open();
    QCOMPARE(f.pops, 1);
    QCOMPARE(f.offered("mnuItem0"), assign);
    QCOMPARE(f.offered("mnuItem1"), unassign);
    // The lists for selecting and removing a group do not depend on the selection, so these two
    // lines hold for all the rows.
    QCOMPARE(f.offered("itmSelGroup0"), (QStringList{"zeta", "Beta", "alpha"}));
    QCOMPARE(f.offered("mnuItem2"), (QStringList{"zeta", "Beta", "alpha"}));
    QVERIFY(f.platform.messages.isEmpty());
}

void tst_UserMenu::openedFiftyTimes()
{
    Fixture f;
    f.t.addUser(QStringLiteral("A"));
    f.load();
    QStringList groups;
    // Groups come at 0, 3, 6 up to 48, which makes 17. They go at 7, 14, 28, 35 and 49, as 0, 21
    // and 42 are taken by the first branch. 12 are left at the end.
    for (int i = 0; i < 50; ++i) {
        // Every few openings a group comes or goes through the menu's own actions.
        if (i % 3 == 0) {
            const QString name = QStringLiteral("g%1").arg(i);
            f.answer(true, [name](Form4& d) { d.Text1[0]->setText(name); });
            f.action(QStringLiteral("itmAddGroup"))->trigger();
            groups << name;
        } else if (i % 7 == 0 && !groups.isEmpty()) {
            // The oldest group goes. It was added in an earlier round, and the menu has been
            // opened since, so its item exists; a group added in this very round would have none
            // yet.
            f.groupItem("mnuItem2", groups.front())->trigger();
            groups.removeFirst();
        }
        // Odd rounds select A, who is in no group; even rounds select nobody. So the user arrays
        // keep changing between the two ways of filling them.
        selectTexts(f.list(), i % 2 ? QStringList{QStringLiteral("A")} : QStringList());
        f.open();
        const QStringList shown = groups.isEmpty() ? QStringList{QString()} : groups;
        for (const char* array : {"mnuItem2", "itmSelGroup0"})
            QCOMPARE(f.offered(array), shown);
        if (i % 2) {
            // For one user the names are sorted as text, so "g12" stands before "g3", while the
            // other lists keep the order of adding.
            QStringList sorted = groups;
            sorted.sort();
            QCOMPARE(f.offered("mnuItem0"), sorted.isEmpty() ? QStringList{QString()} : sorted);
            QCOMPARE(f.offered("mnuItem1"), QStringList{QString()});
        } else {
            QCOMPARE(f.offered("mnuItem0"), shown);
            QCOMPARE(f.offered("mnuItem1"), shown);
        }
        // Nothing hidden lingers either: each array holds its blank item and one per group.
        for (const char* array : kArrays) {
            // Hidden items are counted too, which offered() leaves out. Items piling up from
            // opening to opening would show here.
            int items = 0;
            for (QAction* a : f.form->findChildren<QAction*>()) {
                if (a->objectName().startsWith(QLatin1String(array) + QLatin1Char('_')))
                    ++items;
            }
            // In odd rounds A has no group to leave, so mnuItem1 holds its blank item alone. In
            // all other cases there is the blank item and one per group: with 3 groups the count
            // is 4.
            const qsizetype expected =
                1 + (i % 2 && QLatin1String(array) == QLatin1String("mnuItem1") ? 0 : groups.size());
            QCOMPARE(items, expected);
        }
    }
    // One popup for each opening, none doubled and none missed.
    QCOMPARE(f.pops, 50);
    QVERIFY(f.platform.messages.isEmpty());
}

void tst_UserMenu::namesWithAmpersand()
{
    Fixture f;
    f.t.addUser(QStringLiteral("A&B"));
    f.t.addGroup(QStringLiteral("R&D"));
    f.t.addGroup(QStringLiteral("<b>bold</b>"));
    f.load();
    selectTexts(f.list(), {QStringLiteral("A&B")});
    f.open();
    QAction* item = f.groupItem("mnuItem0", QStringLiteral("R&D"));
    QVERIFY(item);
    // In a menu text a single "&" marks the shortcut letter and is not shown, so it is doubled
    // there. The item was found by its data, which keeps "R&D" as it is.
    QCOMPARE(item->text(), QStringLiteral("R&&D"));
    QCOMPARE(f.groupItem("itmSelGroup0", QStringLiteral("<b>bold</b>"))->text(), QStringLiteral("<b>bold</b>"));
    item->trigger();
    QCOMPARE(f.t.count(QStringLiteral("Ingroup")), 1);
    // The label shows its text as it stands. A group called "<b>bold</b>" would otherwise be drawn
    // as markup in a status text that names it.
    QCOMPARE(f.form->lblStatus->textFormat(), Qt::PlainText);
    selectTexts(f.list(), {});
    // The name goes back to the database undoubled: had "R&&D" been looked up, no user would be
    // found and selected.
    f.groupItem("itmSelGroup0", QStringLiteral("R&D"))->trigger();
    QCOMPARE(selectedTexts(f.list()), QStringList{QStringLiteral("A&B")});
}

void tst_UserMenu::buildFailureShowsNoMenu()
{
    Fixture f;
    f.load();
    // With both tables gone, reading the groups fails while the menu is being filled.
    f.t.db().Execute(QStringLiteral("DROP TABLE Ingroup"));
    f.t.db().Execute(QStringLiteral("DROP TABLE Groups"));
    f.open();
    // The failure stops the opening before the popup hook and gives one message; a half-filled
    // menu is not shown.
    QCOMPARE(f.pops, 0);
    QCOMPARE(f.platform.messages.size(), 1);
}

void tst_UserMenu::realPopupAtThePointer()
{
    Fixture f;
    f.load();
    // load() had set the recording hook, so the real function is put in its place.
    f.menu().popup = &UserMenu::execPopup;
    QWidget* shown = nullptr;
    QPoint at;
    // Has to be queued before the menu opens: List1_MouseUp returns only when the popup is closed,
    // and the timer fires inside the popup's own loop.
    QTimer::singleShot(0, [&] {
        shown = QApplication::activePopupWidget();
        if (shown) {
            at = shown->pos();
            shown->close();
        }
    });
    f.menu().List1_MouseUp(Qt::RightButton, QPoint(100, 120));
    QCOMPARE(shown, &f.menu().mnuRoot());
    // The menu's top left corner stands at the very point given, with no shift.
    QCOMPARE(at, QPoint(100, 120));
    QVERIFY(!f.menu().mnuRoot().isVisible());
}

void tst_UserMenu::menuFromTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

// The menu opens at the current entry, and a keyboard context-menu event that the desktop sends after the
// key does not open it a second time.
void tst_UserMenu::menuFromTheKeyboard()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Fixture f;
    for (const char* login : {"A", "B", "C"})
        f.t.addUser(QLatin1String(login));
    f.load();
    UserList* list = f.list();
    // A known size keeps the second row in view, where its rectangle is taken below.
    list->resize(200, 300);
    list->setCurrentRow(1);
    QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(f.pops, 1);
    const QRect entry = list->visualItemRect(list->item(1));
    // For a key there is no pointer, so the place comes from the entry: one row height in from its
    // left edge, at its bottom. The menu then leaves the entry readable.
    QCOMPARE(f.popAt, list->viewport()->mapToGlobal(QPoint(entry.left() + entry.height(), entry.bottom())));
    // The same event object is sent twice. The first follows the key and is swallowed, the second
    // has no key before it and opens the menu, so the count goes 1, 1, 2.
    QContextMenuEvent afterKey(QContextMenuEvent::Keyboard, QPoint(1, 1), list->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(list, &afterKey);
    QCOMPARE(f.pops, 1);
    // A keyboard event of its own (a desktop that sends only that) opens it too; F10 alone does not.
    QApplication::sendEvent(list, &afterKey);
    QCOMPARE(f.pops, 2);
    QTest::keyClick(list, Qt::Key_F10);
    QCOMPARE(f.pops, 2);
    // Enter on the entry is the double-click: the display name of B.
    f.answer(false);
    // The dialog is cancelled, yet it stays loaded after an edit, which is why its box can still
    // be read below.
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(f.execs, 1);
    QCOMPARE(f.menu().form4()->Text1[0]->text(), QStringLiteral("B"));
    // With nothing current, the menu stands at the list's top corner.
    list->setCurrentItem(nullptr);
    QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(f.pops, 3);
    QCOMPARE(f.popAt, list->viewport()->mapToGlobal(QPoint(0, 0)));
}

namespace {

// Sends keys, in turn, to whatever popup menu stands open; after 3 s it closes what is still open, so a
// wrong step never leaves a loop waiting.
class KeySteps : public QObject
{
public:
    using Step = std::function<bool()>;
    // Takes the steps and starts at once, so an object must be made before the key that opens the
    // menu: that key press does not return until the menu is closed, and the timer does its work
    // inside the menu's loop.
    explicit KeySteps(QList<Step> steps) : m_steps(std::move(steps))
    {
        // Each tick tries the first step and takes it off the list once it returns true. A step
        // that finds no popup yet returns false and is tried again 10 ms later.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (!m_steps.isEmpty() && m_steps.front()())
                m_steps.pop_front();
            // 300 ticks of 10 ms make the 3 s. The steps left over stay in the list, so done()
            // remains false and the waiting test fails.
            if (++m_ticks > 300) {
                // Stuck: close whatever is open, so the test fails instead of hanging.
                if (QWidget* popup = QApplication::activePopupWidget())
                    popup->close();
                if (QWidget* modal = QApplication::activeModalWidget())
                    modal->close();
            }
        });
        m_timer.start(10);
    }
    // True once the last step was carried out. It does not say that the menu has closed.
    bool done() const { return m_steps.isEmpty(); }

private:
    QList<Step> m_steps;
    QTimer m_timer;
    int m_ticks = 0;
};

// A key to the open popup menu, once one is open.
KeySteps::Step popupKey(Qt::Key key)
{
    // The popup is asked for at the moment of the key and not beforehand, so after a Right that
    // opened a submenu the next key goes to that submenu.
    return [key] {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup)
            return false;
        QTest::keyClick(popup, key);
        return true;
    };
}

} // namespace

// The user menu without a mouse: the Menu key, the arrows and Enter add a group and put the user in it.
void tst_UserMenu::keyboardAloneThroughTheRealMenu()
{
    Fixture f;
    f.t.addUser(QStringLiteral("ANNA"));
    f.load();
    // The real menu runs here, with its own loop; the dialog is still answered by the hook below.
    f.menu().popup = &UserMenu::execPopup;
    // The current entry gives the menu its place, the selection gives it its user; the two are set
    // apart from each other.
    f.list()->setCurrentRow(0);
    f.list()->item(0)->setSelected(true);
    f.answer(true, [](Form4& d) {
        // Shown in place of its modal loop: the box it will give the focus to.
        QCOMPARE(d.focusWidget(), d.Text1[0]);
        typeText(d.Text1[0], QStringLiteral("Склад"));
    });
    {
        // Root: Пользователь, Группа; Группа: Выбрать группу, Добавить группу, Удалить группу.
        KeySteps steps({popupKey(Qt::Key_Down), popupKey(Qt::Key_Down), popupKey(Qt::Key_Right), popupKey(Qt::Key_Down),
                        popupKey(Qt::Key_Return)});
        // Two times Down reaches Группа, Right opens it on its first entry, Down goes to Добавить
        // группу and Return triggers it. The block ends the first KeySteps and its timer before
        // the second is made.
        QTest::keyClick(f.list(), Qt::Key_Menu);
        QTRY_VERIFY(steps.done());
    }
    QCOMPARE(f.t.scalar(QStringLiteral("SELECT group_concat(name) FROM Groups")), QStringLiteral("Склад"));
    {
        // Пользователь, Добавить в группу, the one group.
        KeySteps steps(
            {popupKey(Qt::Key_Down), popupKey(Qt::Key_Right), popupKey(Qt::Key_Right), popupKey(Qt::Key_Return)});
        // The new group is there without a reload, as the menu is filled at each opening. This
        // time the other key combination opens it.
        QTest::keyClick(f.list(), Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(steps.done());
    }
    QCOMPARE(f.t.count(QStringLiteral("Ingroup")), 1);
    QCOMPARE(f.form->lblStatus->text(), kAdded);
}

void tst_UserMenu::addUser_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("users");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("loaded");
    // The login is stored in upper case, and an empty display name is replaced by that login.
    QTest::newRow("empty display") << true << "user1"
                                   << ""
                                   << "OLD|OLD,USER1|USER1"
                                   << "" << false;
    // Blanks around a display name are kept. The upper case works for Cyrillic letters as well.
    QTest::newRow("display with blanks") << true << "иванов"
                                         << " Иван "
                                         << "OLD|OLD,ИВАНОВ| Иван "
                                         << "" << false;
    // A display name of nothing but blanks counts as empty, so the login stands in for it.
    QTest::newRow("blank display") << true << "u2"
                                   << "   "
                                   << "OLD|OLD,U2|U2"
                                   << "" << false;
    // "Old" is made upper case like any new login and so meets OLD. The dialog is still loaded
    // afterwards, as it is for the other refusals.
    QTest::newRow("duplicate in another case") << true << "Old"
                                               << "x"
                                               << "OLD|OLD" << kDuplicateLogin << true;
    QTest::newRow("empty login") << true << ""
                                 << "x"
                                 << "OLD|OLD" << kEmptyName << true;
    QTest::newRow("blank login") << true << "   "
                                 << ""
                                 << "OLD|OLD" << kEmptyName << true;
    // Cancelling unloads the dialog, just as a successful insert does; `loaded` is true for
    // refusals alone.
    QTest::newRow("cancelled") << false << "new"
                               << "x"
                               << "OLD|OLD"
                               << "" << false;
}

void tst_UserMenu::addUser()
{
    QFETCH(bool, accept);
    QFETCH(QString, login);
    QFETCH(QString, display);
    QFETCH(QString, users);
    QFETCH(QString, message);
    QFETCH(bool, loaded);
    Fixture f;
    f.t.addUser(QStringLiteral("OLD"));
    f.load();
    selectTexts(f.list(), {QStringLiteral("OLD")});
    f.answer(accept, Fixture::typing(login, display));
    f.action(QStringLiteral("itmAddUser"))->trigger();
    QCOMPARE(f.execs, 1);
    QCOMPARE(f.users(), users);
    QCOMPARE(f.platform.messages, message.isEmpty() ? QStringList() : QStringList{message});
    // form4() is null once the dialog has been unloaded.
    QCOMPARE(f.menu().form4() != nullptr, loaded);
    // The list is refilled at once, the new user selected; the earlier selection stays.
    const bool inserted = f.t.count(QStringLiteral("Users")) == 2;
    const QString fresh = login.toUpper();
    const QStringList expected =
        inserted ? QStringList{QStringLiteral("OLD"), fresh} : QStringList{QStringLiteral("OLD")};
    // OLD sorts before USER1, U2 and ИВАНОВ, so the fresh login is the second entry in all the
    // rows that insert one.
    QCOMPARE(itemTexts(f.list()), expected);
    QCOMPARE(selectedTexts(f.list()), expected);
    if (inserted)
        QCOMPARE(f.list()->currentItem()->text(), fresh);
    // After a refused duplicate the login box shows the upper case form that was tried, while the
    // display name is left as typed.
    if (loaded && message == kDuplicateLogin) {
        QCOMPARE(f.menu().form4()->Text1[0]->text(), QStringLiteral("OLD"));
        QCOMPARE(f.menu().form4()->Text1[1]->text(), QStringLiteral("x"));
    }
}

// Another program (the engine's own shell here) holds the database: "Добавить пользователя" says at once
// that it waits, keeps the windows painted meanwhile, adds the user once the other lets go, and gives the
// status line its text back.
void tst_UserMenu::addUserWaitsVisibly()
{
    Fixture f;
    f.load();
    const QString before = f.form->lblStatus->text();
    // On a server, another session of the program holds its write lock.
    const bool file = !TestDatabase::onServer();
    Database session;
    QProcess holder;
    if (file) {
        holder.start(QStringLiteral("sqlite3"), {f.t.path()});
        QVERIFY2(holder.waitForStarted(), "sqlite3 (scripts/install-deps.sh)");
        holder.write("BEGIN IMMEDIATE;\nSELECT 'held';\n");
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("held"));
    } else {
        session.open(Location(f.t.path()));
        session.Execute(QStringLiteral("BEGIN IMMEDIATE"));
    }
    QStringList shown;
    f.platform.onProcessEvents = [&] {
        shown << f.form->lblStatus->text();
        if (shown.size() == 3) {
            if (!file) {
                session.Execute(QStringLiteral("ROLLBACK"));
                return;
            }
            holder.write("ROLLBACK;\n.quit\n");
            holder.waitForBytesWritten(5000);
        }
    };
    f.answer(true, Fixture::typing(QStringLiteral("новый"), QString()));
    f.action(QStringLiteral("itmAddUser"))->trigger();
    if (file)
        QVERIFY(holder.waitForFinished(5000));
    QVERIFY(shown.size() >= 3);
    QCOMPARE(shown.first(),
             QStringLiteral("База данных занята другой программой: ожидание ее освобождения (не дольше 10 мин.)..."));
    QCOMPARE(f.users(), QStringLiteral("НОВЫЙ|НОВЫЙ"));
    QTRY_COMPARE(f.form->lblStatus->text(), before);
    QCOMPARE(f.platform.messages, QStringList());
}

void tst_UserMenu::addUserDialogLifecycle()
{
    Fixture f;
    f.t.addUser(QStringLiteral("OLD"));
    f.load();
    const QRect screen = f.form->screen()->geometry();
    // Where the dialog should stand: its design size, turned from twips into pixels, centred on
    // the screen that the form is on.
    const QPoint centre = screen.topLeft() + centredOrigin(screen.size(), QSize(twips(3735), twips(2055)));
    QPoint seenAt;
    QStringList seenTexts;
    const QPoint movedTo(5, 7);

    // Refused: the dialog stays where it was moved and keeps the refused texts.
    f.answer(true, [&](Form4& d) {
        seenAt = d.pos();
        d.Text1[0]->setText(QStringLiteral("old"));
        d.Text1[1]->setText(QStringLiteral("Старый"));
        d.move(movedTo);
    });
    f.action(QStringLiteral("itmAddUser"))->trigger();
    // The position was taken before the dialog was moved, so this is the place of a first opening.
    QCOMPARE(seenAt, centre);
    f.answer(true, [&](Form4& d) {
        seenAt = d.pos();
        seenTexts = QStringList{d.Text1[0]->text(), d.Text1[1]->text()};
        // Only the login is typed anew. The display name still in the second box goes along, which
        // is why NEW is stored with "Старый".
        d.Text1[0]->setText(QStringLiteral("new"));
    });
    f.action(QStringLiteral("itmAddUser"))->trigger();
    QCOMPARE(seenAt, movedTo);
    // Two things are carried over from the refusal: the login in its upper case form and the
    // display name as it was typed.
    QCOMPARE(seenTexts, (QStringList{QStringLiteral("OLD"), QStringLiteral("Старый")}));
    QCOMPARE(f.users(), QStringLiteral("OLD|OLD,NEW|Старый"));

    // Inserted: unloaded, so the next opening is empty and centred again.
    f.answer(false, [&](Form4& d) {
        seenAt = d.pos();
        seenTexts = QStringList{d.Text1[0]->text(), d.Text1[1]->text()};
        d.Text1[0]->setText(QStringLiteral("typed"));
    });
    f.action(QStringLiteral("itmAddUser"))->trigger();
    // Back in the centre and not at (5, 7): the insert has unloaded the dialog, and this is a new
    // one.
    QCOMPARE(seenAt, centre);
    QCOMPARE(seenTexts, (QStringList{QString(), QString()}));
    // Cancelled: unloaded too, the typed text is gone.
    f.action(QStringLiteral("itmAddUser"))->trigger();
    // The same answer served this opening too and wrote the texts again. Had the cancelled dialog
    // stayed loaded, the first would be "typed".
    QCOMPARE(seenTexts, (QStringList{QString(), QString()}));
    QCOMPARE(f.t.count(QStringLiteral("Users")), 2);
}

void tst_UserMenu::removeUsers_data()
{
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QString>("question");
    // For one user the question names the login, for more than one it gives their number.
    QTest::newRow("one") << QStringList{QStringLiteral("A")}
                         << QStringLiteral("Удалить пользователя A?\r\nЕго траффик перестанет попадать в отчеты.");
    QTest::newRow("several") << QStringList{QStringLiteral("A"), QStringLiteral("C")}
                             << QStringLiteral(
                                    "Удалить выбранных пользователей (2)?\r\nИх траффик перестанет попадать в отчеты.");
}

void tst_UserMenu::removeUsers()
{
    QFETCH(QStringList, selection);
    QFETCH(QString, question);
    Fixture f;
    const auto a = f.t.addUser(QStringLiteral("A"));
    const auto b = f.t.addUser(QStringLiteral("B"));
    f.t.addUser(QStringLiteral("C"));
    const auto g = f.t.addGroup(QStringLiteral("g"));
    // A and B are both in g, so the removal of A has to take one membership and leave the other.
    f.t.addMember(a, g);
    f.t.addMember(b, g);
    f.load();
    const QStringList all{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    // "Нет" leaves the users, the memberships, the list and its selection as they were.
    selectTexts(f.list(), selection);
    // The answer waiting for the next question, false being "Нет".
    f.platform.answers = {false};
    f.action(QStringLiteral("itmRemoveUser"))->trigger();
    QCOMPARE(f.platform.questions, QStringList{question});
    QCOMPARE(f.users(), QStringLiteral("A|A,B|B,C|C"));
    QCOMPARE(f.t.count(QStringLiteral("Ingroup")), 2);
    QCOMPARE(itemTexts(f.list()), all);
    QCOMPARE(selectedTexts(f.list()), selection);

    // "Да": the users go, memberships first, and the list shows the rest at once.
    f.platform.questions.clear();
    f.platform.answers = {true};
    f.action(QStringLiteral("itmRemoveUser"))->trigger();
    QCOMPARE(f.platform.questions, QStringList{question});
    QStringList left = all;
    // What should be left is worked out from the selection: B and C after the first row, B alone
    // after the second.
    for (const QString& gone : selection)
        left.removeAll(gone);
    QCOMPARE(itemTexts(f.list()), left);
    QCOMPARE(selectedTexts(f.list()), QStringList());
    QStringList rows;
    for (const QString& login : left)
        rows << login + QLatin1Char('|') + login;
    QCOMPARE(f.users(), rows.join(QLatin1Char(',')));
    // B is in neither selection, so his membership is the one left in both rows. No row of a
    // removed user remains.
    QCOMPARE(f.t.scalar(QStringLiteral("SELECT group_concat(user_id) FROM Ingroup")), QString::number(b));
    // The group itself stays, though it has lost a member.
    QCOMPARE(f.t.count(QStringLiteral("Groups")), 1);

    // Nothing selected: nothing is asked and nothing happens.
    f.platform.questions.clear();
    // The refill has cleared the selection, so this trigger finds nobody to remove.
    f.action(QStringLiteral("itmRemoveUser"))->trigger();
    QVERIFY(f.platform.questions.isEmpty());
    QVERIFY(f.platform.messages.isEmpty());
    QCOMPARE(f.execs, 0);
}

void tst_UserMenu::removalIsAllOrNothing()
{
    Fixture f;
    const auto a = f.t.addUser(QStringLiteral("A"));
    f.t.addUser(QStringLiteral("B"));
    f.t.addMember(a, f.t.addGroup(QStringLiteral("g")));
    // A row the engine refuses to delete, in each engine's words.
    if (TestDatabase::onServer()) {
        f.t.db().Execute(QStringLiteral("CREATE FUNCTION keep_b() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN IF "
                                        "old.name = ''B'' THEN RAISE EXCEPTION ''locked''; END IF; RETURN old; END'"));
        f.t.db().Execute(
            QStringLiteral("CREATE TRIGGER keepB BEFORE DELETE ON Users FOR EACH ROW EXECUTE FUNCTION keep_b()"));
    } else {
        f.t.db().Execute(QStringLiteral("CREATE TRIGGER keepB BEFORE DELETE ON Users WHEN old.name = 'B' "
                                        "BEGIN SELECT RAISE(ABORT, 'locked'); END"));
    }
    f.load();
    selectTexts(f.list(), {QStringLiteral("A"), QStringLiteral("B")});
    f.action(QStringLiteral("itmRemoveUser"))->trigger();
    QCOMPARE(f.platform.messages.size(), 1);
    QCOMPARE(f.users(), QStringLiteral("A|A,B|B"));
    QCOMPARE(f.t.count(QStringLiteral("Ingroup")), 1);
}

void tst_UserMenu::recreatedUserGetsANewId()
{
    Fixture f;
    const auto old = f.t.addUser(QStringLiteral("USER1"));
    // Traffic booked on the old id. It is the row that must not pass to the next user of the same
    // login.
    f.t.addTraffic(QStringLiteral("Traf"), old, QStringLiteral("a.ru"), 100, 200, QStringLiteral("01/02/05"));
    f.load();
    selectTexts(f.list(), {QStringLiteral("USER1")});
    f.action(QStringLiteral("itmRemoveUser"))->trigger();
    f.answer(true, Fixture::typing(QStringLiteral("user1"), QString()));
    f.action(QStringLiteral("itmAddUser"))->trigger();
    const int fresh = f.t.scalar(QStringLiteral("SELECT id FROM Users WHERE name = 'USER1'")).toInt();
    // An id used again would give the new user the old one's traffic.
    QVERIFY(fresh > old);
    QCOMPARE(f.t.scalar(QStringLiteral("SELECT COUNT(*) FROM Traf WHERE user_id = ?1"), {fresh}), QStringLiteral("0"));
    // The LEFT JOIN finds traffic whose user no longer exists. The one row is still in the table;
    // it merely belongs to nobody.
    QCOMPARE(f.t.scalar(QStringLiteral("SELECT COUNT(*) FROM Traf LEFT JOIN Users ON Users.id = Traf.user_id "
                                       "WHERE Users.id IS NULL")),
             QStringLiteral("1"));
    // The login listed again stands for the new user: the menu treats him as a member of nothing.
    const auto g = f.t.addGroup(QStringLiteral("g"));
    // The membership is written for the old id, while the list shows the same login. A menu that
    // still went by the old id would offer g to leave and not to join.
    f.t.db().Execute(QStringLiteral("INSERT INTO Ingroup (user_id, group_id) VALUES (?1, ?2)"), {old, g});
    f.open();
    QCOMPARE(f.offered("mnuItem0"), QStringList{QStringLiteral("g")});
    QCOMPARE(f.offered("mnuItem1"), QStringList{QString()});
}

void tst_UserMenu::displayNameEdit_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("users");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("refilled");
    // The login is unchanged and does not count as a duplicate of itself. The blanks around the
    // display name are kept.
    QTest::newRow("display only") << true << "BETA"
                                  << " Бета "
                                  << "alpha|alpha,BETA| Бета ,GAMMA|GAMMA,NEW|NEW"
                                  << "" << true;
    // A rename keeps the letters as typed, unlike adding, which makes the login upper case: "aaa"
    // is stored as "aaa".
    QTest::newRow("renamed as typed") << true << "aaa"
                                      << "Б"
                                      << "alpha|alpha,aaa|Б,GAMMA|GAMMA,NEW|NEW"
                                      << "" << true;
    // Duplicates are still found in any letter case, so "Gamma" meets GAMMA.
    QTest::newRow("another user's login") << true << "Gamma"
                                          << "x"
                                          << "alpha|alpha,BETA|Бета,GAMMA|GAMMA,NEW|NEW" << kDuplicateLogin << false;
    QTest::newRow("empty login") << true << " "
                                 << "x"
                                 << "alpha|alpha,BETA|Бета,GAMMA|GAMMA,NEW|NEW" << kEmptyName << false;
    QTest::newRow("cancelled") << false << "zzz"
                               << "x"
                               << "alpha|alpha,BETA|Бета,GAMMA|GAMMA,NEW|NEW"
                               << "" << false;
}

void tst_UserMenu::displayNameEdit()
{
    QFETCH(bool, accept);
    QFETCH(QString, login);
    QFETCH(QString, display);
    QFETCH(QString, users);
    QFETCH(QString, message);
    QFETCH(bool, refilled);
    Fixture f;
    f.t.addUser(QStringLiteral("alpha"));
    f.t.addUser(QStringLiteral("BETA"), QStringLiteral("Бета"));
    f.t.addUser(QStringLiteral("GAMMA"));
    f.load();
    f.t.addUser(QStringLiteral("NEW")); // not listed until the list is refilled
    const QStringList before = itemTexts(f.list());
    QStringList preset;
    f.answer(accept, [&](Form4& d) {
        // Taken before the boxes are overwritten: it shows the captions and what the dialog was
        // opened with.
        preset = QStringList{d.Label1[0]->text(), d.Text1[0]->text(), d.Label1[1]->text(), d.Text1[1]->text()};
        d.Text1[0]->setText(login);
        d.Text1[1]->setText(display);
    });
    selectTexts(f.list(), {QStringLiteral("alpha"), QStringLiteral("BETA")});
    // Two users are selected and the focus is on BETA, the second entry. The edit goes by the
    // focus, and the preset texts below are his.
    f.list()->setCurrentItem(f.list()->item(1), QItemSelectionModel::NoUpdate);
    f.menu().List1_DblClick();
    QCOMPARE(preset, (QStringList{QStringLiteral("Логин:"), QStringLiteral("BETA"), QStringLiteral("Отображаемое имя:"),
                                  QStringLiteral("Бета")}));
    QCOMPARE(f.users(), users);
    QCOMPARE(f.platform.messages, message.isEmpty() ? QStringList() : QStringList{message});
    // The dialog stays loaded, with what was typed.
    QVERIFY(f.menu().form4());
    // The box keeps the typed text in all outcomes, even the cancelled one, and without a change
    // to upper case.
    QCOMPARE(f.menu().form4()->Text1[0]->text(), login);
    if (refilled) {
        // The list should mirror the user cache entry for entry, so the expected texts are read
        // from the cache in its own order.
        QStringList logins;
        for (int i = 0; i < f.state.users.UserCount; ++i)
            logins << f.state.users.UserCache[i].name;
        QCOMPARE(itemTexts(f.list()), logins);
        // The three users of the start and NEW, who has now come in with the refill.
        QCOMPARE(itemTexts(f.list()).size(), 4);
        QVERIFY(selectedTexts(f.list()).isEmpty());
        // The id is looked up by the login as it is after the edit, so the new name has reached
        // the cache too.
        const auto id = f.state.users.findUserId(login);
        QVERIFY(id);
        for (int i = 0; i < f.state.users.UserCount; ++i) {
            if (f.state.users.UserCache[i].id == *id)
                QCOMPARE(f.state.users.UserCache[i].display, display);
        }
    } else {
        // Without a refill NEW stays unlisted and both selected entries stay selected.
        QCOMPARE(itemTexts(f.list()), before);
        QCOMPARE(selectedTexts(f.list()).size(), 2);
    }
}

void tst_UserMenu::displayNameEditByRealDoubleClick()
{
    Fixture f;
    f.t.addUser(QStringLiteral("A"));
    f.t.addUser(QStringLiteral("B"));
    f.load();
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    QString preset;
    f.answer(true, [&](Form4& d) {
        preset = d.Text1[0]->text();
        d.Text1[1]->setText(QStringLiteral("Борис"));
    });
    const QPoint at = f.list()->visualItemRect(f.list()->item(1)).center();
    // A real double-click: press and release, then the second press arrives as a double-click.
    QTest::mouseClick(f.list()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(f.list()->viewport(), Qt::LeftButton, {}, at);
    // The plain click before it opens nothing, and the double click opens one dialog, not two.
    QCOMPARE(f.execs, 1);
    QCOMPARE(preset, QStringLiteral("B"));
    QCOMPARE(f.users(), QStringLiteral("A|A,B|Борис"));
}

void tst_UserMenu::doubleClickOnAGoneLogin()
{
    Fixture f;
    f.t.addUser(QStringLiteral("A"));
    f.t.addUser(QStringLiteral("B"));
    f.load();
    // Removed behind the window's back, by another program.
    f.t.db().Execute(QStringLiteral("DELETE FROM Users WHERE name = 'A'"));
    // An answer is set up all the same, so that a dialog opened by mistake would be counted.
    f.answer(true);
    f.list()->setCurrentRow(0);
    f.menu().List1_DblClick();
    QCOMPARE(f.execs, 0);
    // The edit finds no user for the login, opens no dialog and refills the list, which drops the
    // gone entry.
    QCOMPARE(itemTexts(f.list()), QStringList{QStringLiteral("B")});
    // With no current entry the list is brought up to date as well.
    f.t.addUser(QStringLiteral("C"));
    f.list()->setCurrentItem(nullptr);
    f.menu().List1_DblClick();
    QCOMPARE(f.execs, 0);
    QCOMPARE(itemTexts(f.list()), (QStringList{QStringLiteral("B"), QStringLiteral("C")}));
    QVERIFY(f.platform.messages.isEmpty());
}

void tst_UserMenu::addGroup_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("message");
    // The name is stored with its blanks. The blank after the comma in the expected text belongs
    // to the name and is not a separator.
    QTest::newRow("new, as typed") << true << " Бухгалтерия "
                                   << "Отдел, Бухгалтерия "
                                   << "";
    // The comparison ignores letter case for Cyrillic names as well.
    QTest::newRow("duplicate in another case") << true << "ОТДЕЛ"
                                               << "Отдел" << kDuplicateGroup;
    // A name of blanks alone is refused as empty, though blanks around a real name are kept.
    QTest::newRow("empty") << true << "  "
                           << "Отдел" << kEmptyName;
    QTest::newRow("cancelled") << false << "Склад"
                               << "Отдел"
                               << "";
}

void tst_UserMenu::addGroup()
{
    QFETCH(bool, accept);
    QFETCH(QString, name);
    QFETCH(QString, groups);
    QFETCH(QString, message);
    Fixture f;
    f.t.addGroup(QStringLiteral("Отдел"));
    f.load();
    QStringList during;
    f.answer(accept, [&](Form4& d) {
        // isHidden() tells whether the widget itself was hidden. isVisible() would also be false
        // just because the dialog is not on the screen.
        during = QStringList{d.Label1[0]->text(), d.Label1[1]->isHidden() ? "hidden" : "shown",
                             d.Text1[1]->isHidden() ? "hidden" : "shown"};
        d.Text1[0]->setText(name);
    });
    f.action(QStringLiteral("itmAddGroup"))->trigger();
    // For a group the first caption changes and the second row is put away, as a group has one
    // name only.
    QCOMPARE(during, (QStringList{QStringLiteral("Имя:"), QStringLiteral("hidden"), QStringLiteral("hidden")}));
    QCOMPARE(f.t.scalar(QStringLiteral("SELECT group_concat(name) FROM (SELECT name FROM Groups ORDER BY id)")),
             groups);
    QCOMPARE(f.platform.messages, message.isEmpty() ? QStringList() : QStringList{message});
    // Whatever closed it, the dialog is back to its design captions and stays loaded.
    Form4* d = f.menu().form4();
    QVERIFY(d);
    QCOMPARE(d->Label1[0]->text(), QStringLiteral("Логин:"));
    QCOMPARE(d->Label1[1]->text(), QStringLiteral("Отображаемое имя:"));
    QVERIFY(!d->Label1[1]->isHidden());
    QVERIFY(!d->Text1[1]->isHidden());
    // The name typed stays in the box, be it accepted, refused or cancelled.
    QCOMPARE(d->Text1[0]->text(), name);
    // A new group is offered from the next opening on.
    f.open();
    // Split at the comma alone, so " Бухгалтерия " keeps its blanks and equals the item's data.
    QCOMPARE(f.offered("itmSelGroup0"), groups.split(QLatin1Char(',')));
}

void tst_UserMenu::groupModeLeavesItsNameInTheBox()
{
    Fixture f;
    f.load();
    // Cancelled, so no group is made, but in group mode the dialog stays loaded with its text.
    f.answer(false, [](Form4& d) { d.Text1[0]->setText(QStringLiteral("Склад")); });
    f.action(QStringLiteral("itmAddGroup"))->trigger();
    QString seen;
    f.answer(false, [&](Form4& d) { seen = d.Text1[0]->text(); });
    f.action(QStringLiteral("itmAddUser"))->trigger();
    // Adding a user opens the same dialog again, and the first box still shows the group's name.
    QCOMPARE(seen, QStringLiteral("Склад"));
    QCOMPARE(f.t.count(QStringLiteral("Groups")) + f.t.count(QStringLiteral("Users")), 0);
}

// After a rename the box holds the login, as the dialog stays loaded; "Добавить группу" then has the focus
// in the box with the text selected, so the name typed replaces it, and Enter accepts the typed name.
void tst_UserMenu::typingReplacesTheNameAfterARename()
{
    Fixture f;
    f.t.addUser(QStringLiteral("ANNA"), QStringLiteral("Анна"));
    f.load();
    // Runs the dialog in its true modal loop, as focus and selection depend on a window that is
    // really shown.
    QtPlatform real;
    QString focused;
    QString selected;
    f.platform.onExec = [&](QDialog& d) {
        auto& dialog = static_cast<Form4&>(d);
        // Queued before the loop starts and carried out inside it. With the dialog as context, the
        // call is dropped if the dialog is gone first.
        QTimer::singleShot(0, &dialog, [&] {
            // As a person would, once the window stands on the screen and has the keyboard.
            const bool active = QTest::qWaitFor([&] { return dialog.isActiveWindow(); }, 2000);
            // The outcome of the wait is not used: if the window does not become active within 2
            // s, the steps go on, and the comparisons of focus and text after the dialog decide.
            Q_UNUSED(active);
            QWidget* focus = QApplication::focusWidget();
            focused = focus ? focus->objectName() : QStringLiteral("(none)");
            // Read before the typing, which replaces the selected text.
            selected = dialog.Text1[0]->selectedText();
            if (focus)
                typeText(focus, QStringLiteral("Склад"));
            if (focus)
                QTest::keyClick(focus, Qt::Key_Return);
            // If Enter did not close the dialog, "Отменить" does, so that exec() returns and the
            // test can fail.
            if (dialog.isVisible())
                dialog.Command1[1]->click();
        });
        return real.exec(d);
    };
    f.list()->setCurrentRow(0);
    f.menu().List1_DblClick();
    // The rename typed "Склад" over the selected login: the user is renamed, as a person would see.
    QCOMPARE(focused, QStringLiteral("Text1_0"));
    QCOMPARE(selected, QStringLiteral("ANNA"));
    QCOMPARE(f.users(), QStringLiteral("Склад|Анна"));
    // The focus stood on "Принять" when it closed; the group dialog gives it back to the box.
    focused.clear();
    // Both are emptied, so the values compared next can come from the second dialog only.
    selected.clear();
    f.action(QStringLiteral("itmAddGroup"))->trigger();
    QCOMPARE(focused, QStringLiteral("Text1_0"));
    QCOMPARE(selected, QStringLiteral("Склад"));
    // The same word is typed over itself. Without the selection the box would hold it twice, and
    // the group's name would be "СкладСклад".
    QCOMPARE(f.t.scalar(QStringLiteral("SELECT group_concat(name) FROM Groups")), QStringLiteral("Склад"));
}

void tst_UserMenu::selectGroup()
{
    Fixture f;
    // A file of an older program may hold "b" beside "B"; a server's key holds one login per letter case.
    const QString other = TestDatabase::onServer() ? QStringLiteral("BB") : QStringLiteral("b");
    f.t.addUser(QStringLiteral("B"));
    const auto lower = f.t.addUser(other);
    const auto a = f.t.addUser(QStringLiteral("A"));
    f.t.addUser(QStringLiteral("C"));
    const auto g = f.t.addGroup(QStringLiteral("g"));
    f.t.addGroup(QStringLiteral("empty"));
    f.t.addMember(lower, g);
    f.t.addMember(a, g);
    f.load();
    f.open();
    selectTexts(f.list(), {QStringLiteral("C"), QStringLiteral("B")});
    f.groupItem("itmSelGroup0", QStringLiteral("g"))->trigger();
    // The earlier selection is replaced; "b" is another login than "B", listed after it.
    QCOMPARE(itemTexts(f.list()), (QStringList{QStringLiteral("A"), QStringLiteral("B"), other, QStringLiteral("C")}));
    QCOMPARE(selectedTexts(f.list()), (QStringList{QStringLiteral("A"), other}));
    f.groupItem("itmSelGroup0", QStringLiteral("empty"))->trigger();
    QVERIFY(selectedTexts(f.list()).isEmpty());
    QCOMPARE(itemTexts(f.list()).size(), 4);
}

void tst_UserMenu::membership()
{
    Fixture f;
    const auto a = f.t.addUser(QStringLiteral("A"));
    f.t.addUser(QStringLiteral("B"));
    f.t.addUser(QStringLiteral("C"));
    f.t.addUser(QStringLiteral("GONE"));
    const auto g = f.t.addGroup(QStringLiteral("g"));
    f.t.addMember(a, g);
    f.load();
    f.t.db().Execute(QStringLiteral("DELETE FROM Users WHERE name = 'GONE'"));
    f.open();
    QCOMPARE(f.offered("mnuItem0"), QStringList{QStringLiteral("g")});

    // A login removed behind the window's back is named, and the list shows what is true.
    selectTexts(f.list(), {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("GONE")});
    f.groupItem("mnuItem0", QStringLiteral("g"))->trigger();
    QCOMPARE(f.t.count(QStringLiteral("Ingroup")), 3);
    // Several users: the plural, naming the group.
    const QString added = QStringLiteral("Пользователи добавлены в группу g");
    QCOMPARE(f.form->lblStatus->text(), added + QStringLiteral("\r\nПользователь не найден: GONE"));
    QCOMPARE(itemTexts(f.list()), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    QCOMPARE(selectedTexts(f.list()), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));

    // Members already, or nothing selected: the usual text.
    f.form->SetStatus(QString());
    f.groupItem("mnuItem0", QStringLiteral("g"))->trigger();
    QCOMPARE(f.t.count(QStringLiteral("Ingroup")), 3);
    QCOMPARE(f.form->lblStatus->text(), added);
    f.form->SetStatus(QString());
    selectTexts(f.list(), {});
    f.groupItem("mnuItem0", QStringLiteral("g"))->trigger();
    QCOMPARE(f.form->lblStatus->text(), kAdded);

    selectTexts(f.list(), {QStringLiteral("B")});
    f.groupItem("mnuItem1", QStringLiteral("g"))->trigger();
    QCOMPARE(f.t.count(QStringLiteral("Ingroup")), 2);
    QCOMPARE(f.form->lblStatus->text(), kRemoved);
    f.form->SetStatus(QString());
    f.groupItem("mnuItem1", QStringLiteral("g"))->trigger();
    QCOMPARE(f.t.count(QStringLiteral("Ingroup")), 2);
    QCOMPARE(f.form->lblStatus->text(), kRemoved);

    // Every selected login gone: only the not-found text.
    f.t.db().Execute(QStringLiteral("DELETE FROM Ingroup WHERE user_id = (SELECT id FROM Users WHERE name = 'C')"));
    f.t.db().Execute(QStringLiteral("DELETE FROM Users WHERE name = 'C'"));
    selectTexts(f.list(), {QStringLiteral("C")});
    f.groupItem("mnuItem1", QStringLiteral("g"))->trigger();
    QCOMPARE(f.form->lblStatus->text(), QStringLiteral("Пользователь не найден: C"));
    QCOMPARE(itemTexts(f.list()), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    QVERIFY(f.platform.messages.isEmpty());

    // A group removed since the menu was built: nothing happens, and the status says why.
    f.t.db().Execute(QStringLiteral("DELETE FROM Ingroup"));
    f.t.db().Execute(QStringLiteral("DELETE FROM Groups"));
    selectTexts(f.list(), {QStringLiteral("A")});
    for (const char* array : {"mnuItem0", "mnuItem1"}) {
        f.form->SetStatus(QString());
        f.groupItem(array, QStringLiteral("g"))->trigger();
        QCOMPARE(f.t.count(QStringLiteral("Ingroup")), 0);
        QCOMPARE(f.form->lblStatus->text(), QStringLiteral("Группа не найдена: g"));
    }
}

void tst_UserMenu::removeGroup()
{
    Fixture f;
    const auto a = f.t.addUser(QStringLiteral("A"));
    f.t.addMember(a, f.t.addGroup(QStringLiteral("g")));
    f.t.addGroup(QStringLiteral("h"));
    f.load();
    f.open();
    f.groupItem("mnuItem2", QStringLiteral("g"))->trigger();
    // A group with a member is refused with a message, and the count below shows that both groups
    // are kept.
    QCOMPARE(f.platform.messages, QStringList{kGroupHasMembers});
    QCOMPARE(f.t.count(QStringLiteral("Groups")), 2);

    selectTexts(f.list(), {QStringLiteral("A")});
    // Takes out the last member, after which the same removal item does its work.
    f.groupItem("mnuItem1", QStringLiteral("g"))->trigger();
    f.groupItem("mnuItem2", QStringLiteral("g"))->trigger();
    // Still the one message of the refusal: the removal that worked adds none.
    QCOMPARE(f.platform.messages.size(), 1);
    QCOMPARE(f.t.scalar(QStringLiteral("SELECT group_concat(name) FROM Groups")), QStringLiteral("h"));
    f.open();
    // The next opening drops the group from all four arrays, and not just from the one it was
    // removed through.
    for (const char* array : kArrays)
        QVERIFY(!f.offered(array).contains(QStringLiteral("g")));
}

// Unlike the guiless main, this one makes a QApplication, which widgets need. The moc file is
// included for the Q_OBJECT class declared in this source file.
QTEST_MAIN(tst_UserMenu)
#include "tst_usermenu.moc"
