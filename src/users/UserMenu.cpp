/*
 * Builds the right-click menu of the user list once and runs the actions behind it. On a right
 * click the four group submenus are refilled from the database and the menu is shown; a group item
 * hands its group's name to the handler of its submenu. Database work runs inside guarded, whose
 * result tells whether it ended normally and so whether the name dialog is shown again. One Form4
 * serves adding users, editing them and naming groups, so text can stay in it between uses.
 */
#include "users/UserMenu.h"

#include "common/AppState.h"
#include "data/Database.h"
#include "ui/Guard.h"
#include "ui/MainView.h"
#include "ui/Platform.h"
#include "ui/UserList.h"
#include "users/AliasRecords.h"
#include "users/Form4.h"
#include "users/GroupRecords.h"
#include "users/UserRecords.h"
#include "users/UserTexts.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

namespace {

using namespace UserTexts;

// Used directly as subscripts of m_arrays, so the values must stay below its size.
enum Array
{
    Assign,   // mnuItem0
    Unassign, // mnuItem1
    Remove,   // mnuItem2
    Select,   // itmSelGroup0
};

QMenu* submenu(QMenu* parent, const QString& title, const char* name)
{
    QMenu* menu = parent->addMenu(title);
    menu->setObjectName(QString::fromLatin1(name));
    return menu;
}

QAction* item(QMenu* parent, const QString& title, const char* name)
{
    QAction* action = parent->addAction(title);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// A menu caption shows "&" as a mnemonic mark; a group's name is shown as typed.
QString literalCaption(QString name)
{
    return name.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

UserMenu::UserMenu(MainView& view, AppState& state, Platform& platform)
    : popup(&UserMenu::execPopup), m_view(view), m_state(state), m_platform(platform)
{
    buildMenu();
}

// Defined here, where Form4 and QMenu are complete types: the header only declares them, and
// unique_ptr needs the full type to delete its object.
UserMenu::~UserMenu() = default;

void UserMenu::execPopup(QMenu& menu, const QPoint& globalPos)
{
    menu.exec(globalPos);
}

void UserMenu::buildMenu()
{
    // The menu has both a Qt parent and a unique_ptr. Deleting it through the pointer takes it off
    // the parent, so this object has to go before the widget does.
    m_root = std::make_unique<QMenu>(QStringLiteral("Root"), m_view.widget());
    m_root->setObjectName(QStringLiteral("mnuRoot"));

    QMenu* mnuUser = submenu(m_root.get(), QStringLiteral("Пользователь"), "mnuUser");
    QMenu* mnuAssignToGroup = submenu(mnuUser, QStringLiteral("Добавить в группу"), "mnuAssignToGroup");
    QMenu* mnuUnassignFromGroup = submenu(mnuUser, QStringLiteral("Удалить из группы"), "mnuUnassignFromGroup");
    QAction* itmAddUser = item(mnuUser, QStringLiteral("Добавить пользователя"), "itmAddUser");
    QAction* itmRemoveUser = item(mnuUser, QStringLiteral("Удалить пользователя"), "itmRemoveUser");

    QMenu* mnuGroup = submenu(m_root.get(), QStringLiteral("Группа"), "mnuGroup");
    QMenu* mnuSelGroup = submenu(mnuGroup, QStringLiteral("Выбрать группу"), "mnuSelGroup");
    QAction* itmAddGroup = item(mnuGroup, QStringLiteral("Добавить группу"), "itmAddGroup");
    QMenu* itmRemoveGroup = submenu(mnuGroup, QStringLiteral("Удалить группу"), "itmRemoveGroup");

    // For a submenu the menuAction is listed, since disabling that keeps the submenu shut.
    // Selecting a group writes nothing and is left out.
    m_writers = {
        mnuAssignToGroup->menuAction(), mnuUnassignFromGroup->menuAction(), itmAddUser, itmRemoveUser, itmAddGroup,
        itmRemoveGroup->menuAction()};
    // A disabled entry says why.
    for (QMenu* menu : {mnuUser, mnuGroup})
        menu->setToolTipsVisible(true);

    QObject::connect(itmAddUser, &QAction::triggered, itmAddUser, [this] { itmAddUser_Click(); });
    QObject::connect(itmRemoveUser, &QAction::triggered, itmRemoveUser, [this] { itmRemoveUser_Click(); });
    QObject::connect(itmAddGroup, &QAction::triggered, itmAddGroup, [this] { itmAddGroup_Click(); });

    m_arrays[Assign] = {
        mnuAssignToGroup, QStringLiteral("mnuItem0"), nullptr, {}, [this](const QString& g) { mnuItem0_Click(g); }};
    m_arrays[Unassign] = {
        mnuUnassignFromGroup, QStringLiteral("mnuItem1"), nullptr, {}, [this](const QString& g) { mnuItem1_Click(g); }};
    m_arrays[Remove] = {
        itmRemoveGroup, QStringLiteral("mnuItem2"), nullptr, {}, [this](const QString& g) { mnuItem2_Click(g); }};
    m_arrays[Select] = {
        mnuSelGroup, QStringLiteral("itmSelGroup0"), nullptr, {}, [this](const QString& g) { itmSelGroup0_Click(g); }};
    for (ItemArray& array : m_arrays) {
        // Element 0 names no group; it only keeps an empty submenu from showing nothing, so
        // it cannot be chosen.
        array.blank = array.menu->addAction(QString());
        array.blank->setObjectName(array.name + QStringLiteral("_0"));
        array.blank->setEnabled(false);
    }
}

void UserMenu::setReadOnly(const QString& why)
{
    // Kept for List1_DblClick, which is reached without a menu action and so has to test it
    // itself.
    m_readOnly = why;
    for (QAction* action : std::as_const(m_writers)) {
        action->setEnabled(why.isEmpty());
        action->setToolTip(why);
    }
}

// Deleting an action also removes it from its menu and drops its connection, so only the list of
// pointers is left to clear.
void UserMenu::empty(ItemArray& array)
{
    array.blank->setVisible(true);
    for (QAction* action : std::as_const(array.items))
        delete action;
    array.items.clear();
}

// Items are numbered from 1 because the blank entry holds _0: two groups under mnuItem0 become
// mnuItem0_1 and mnuItem0_2.
void UserMenu::fill(ItemArray& array, const QStringList& groups)
{
    for (const QString& group : groups) {
        auto* action = new QAction(literalCaption(group), array.menu);
        action->setObjectName(array.name + QLatin1Char('_') + QString::number(array.items.size() + 1));
        // The caption doubles ampersands, so the name itself travels as data: a group R&D is
        // captioned R&&D, and the handler gets R&D.
        action->setData(group);
        // The captured reference stays valid because the arrays are members and a UserMenu cannot
        // be copied or moved.
        QObject::connect(action, &QAction::triggered, action,
                         [&array, action] { array.handler(action->data().toString()); });
        array.menu->addAction(action);
        array.items << action;
    }
    array.blank->setVisible(array.items.isEmpty());
}

void UserMenu::List1_MouseUp(Qt::MouseButton button, const QPoint& globalPos)
{
    if (button != Qt::RightButton)
        return;
    const bool built = guarded(m_platform, m_view.widget(), [&] {
        const QList<QListWidgetItem*> selected = m_view.userList().selectedItems();
        std::optional<QString> single;
        if (selected.size() == 1)
            single = selected.front()->text();
        // Read before anything is emptied, so a failed query leaves the previous items in place.
        // The login is passed only when exactly one user is selected.
        const GroupRecords::MenuGroups groups = GroupRecords::menuGroups(m_state.db, single);
        for (ItemArray& array : m_arrays)
            empty(array);
        fill(m_arrays[Assign], groups.assign);
        fill(m_arrays[Unassign], groups.unassign);
        fill(m_arrays[Remove], groups.all);
        fill(m_arrays[Select], groups.all);
    });
    // This call stands outside guarded: the real popup stays in its loop while a chosen handler
    // runs, and the handlers guard their own database work.
    if (built)
        popup(*m_root, globalPos);
}

// Keeps a form that is already loaded, together with the text in its boxes; only unloadForm4 makes
// the next use start with a new one.
void UserMenu::loadForm4()
{
    if (!m_form4)
        m_form4 = std::make_unique<Form4>(m_state, m_view.widget());
}

void UserMenu::unloadForm4()
{
    m_form4.reset();
}

// With 3 users selected and 1 gone, the done text is followed by the missing login; with 2 of 2
// gone, the done text is left out. The list is refilled only when users are missing, since it then
// shows logins that no longer exist.
void UserMenu::membershipStatus(const QString& done, const QString& group, bool groupFound, const QStringList& selected,
                                const QStringList& missing)
{
    if (!groupFound) {
        m_view.SetStatus(kGroupNotFound + group);
        return;
    }
    if (missing.isEmpty()) {
        m_view.SetStatus(done);
        return;
    }
    // Say what was done for the users still there, and which ones are gone.
    QString text = selected.size() > missing.size() ? done + QStringLiteral("\r\n") : QString();
    text += kUserNotFound + missing.join(QStringLiteral(", "));
    m_view.SetStatus(text);
    m_view.FillUserList();
}

void UserMenu::itmAddUser_Click()
{
    loadForm4();
    // A save that failed (the database held by another program past the wait, or the wait cancelled) shows
    // the dialog again with what was typed, until it is saved or cancelled.
    bool saved = false;
    while (!saved) {
        Form4& dialog = *m_form4;
        if (!dialog.showModal(m_platform)) {
            unloadForm4();
            return;
        }
        // Returning early after a message still counts as ending normally, so the loop stops there
        // and the form stays loaded with its text. Only a failure inside guarded brings the dialog
        // round again.
        saved = guarded(m_platform, m_view.widget(), [this, &dialog] {
            const QString login = UserRecords::newUserLogin(dialog.Text1[0]->text());
            // The rewritten values go back into the boxes before the insert, so a retry shows what
            // would be stored: ivan with an empty display name becomes IVAN and IVAN.
            dialog.Text1[0]->setText(login);
            if (UserRecords::isBlank(login)) {
                m_platform.message(m_view.widget(), kEmptyName);
                return;
            }
            const QString display = UserRecords::newUserDisplay(login, dialog.Text1[1]->text());
            dialog.Text1[1]->setText(display);
            if (UserRecords::addUser(m_state.db, login, display) == UserRecords::Outcome::Duplicate) {
                m_platform.message(m_view.widget(), kDuplicateLogin);
                return;
            }
            // From here on dialog refers to a destroyed form, while login is a copy and still
            // usable. The refill precedes the selection, which needs the new entry in the list.
            unloadForm4();
            m_view.FillUserList();
            m_view.userList().selectLogin(login);
        });
    }
}

void UserMenu::itmRemoveUser_Click()
{
    guarded(m_platform, m_view.widget(), [this] {
        // Read once, so the logins named in the question are the ones removed.
        const QStringList logins = m_view.selectedLogins();
        if (logins.isEmpty())
            return;
        // The traffic rows stay under an id no login has any more: one misclick would hide a
        // user's whole history from every report.
        if (!m_platform.question(m_view.widget(), removeQuestion(logins)))
            return;
        UserRecords::removeUsers(m_state.db, logins);
        m_view.FillUserList();
    });
}

void UserMenu::List1_DblClick()
{
    if (!m_readOnly.isEmpty()) {
        m_view.SetStatus(m_readOnly);
        return;
    }
    // Stays empty when there is no current entry or its login has no row. guarded still returns
    // true then, so the test below needs this as well.
    QString login;
    const bool opened = guarded(m_platform, m_view.widget(), [this, &login] {
        const QListWidgetItem* entry = m_view.userList().currentItem();
        const std::optional<QString> display =
            entry ? UserRecords::displayName(m_state.db, entry->text()) : std::nullopt;
        if (!display) {
            // The list is behind the table (a removal does not refresh it): bring it up to date.
            m_view.FillUserList();
            return;
        }
        login = entry->text();
        loadForm4();
        m_form4->Text1[0]->setText(login);
        m_form4->Text1[1]->setText(*display);
    });
    if (!opened || login.isEmpty())
        return;
    // The user is read again at the save, under its lock. Where it cannot be saved (the database held past
    // the wait or the wait cancelled, or the user removed or merged meanwhile), the dialog comes back with
    // what was typed, until it is saved or cancelled.
    bool saved = false;
    while (!saved) {
        Form4& dialog = *m_form4;
        if (!dialog.showModal(m_platform))
            return;
        // guarded returns true for any normal return, so this flag keeps the loop going when the
        // user is gone. Blank and duplicate names leave it false and end the edit.
        bool again = false;
        saved = guarded(m_platform, m_view.widget(),
                        [&] {
                            // The row is looked up by the login the dialog was opened with, not by
                            // the box, so a retry after a failed save still finds the user.
                            switch (UserRecords::changeUser(m_state.db, login, dialog.Text1[0]->text(),
                                                            dialog.Text1[1]->text())) {
                            case UserRecords::Outcome::EmptyName:
                                m_platform.message(m_view.widget(), kEmptyName);
                                return;
                            case UserRecords::Outcome::Duplicate:
                                m_platform.message(m_view.widget(), kDuplicateLogin);
                                return;
                            case UserRecords::Outcome::NoSuchUser: {
                                // Stays empty unless the login is now an alias. If PETR was merged
                                // into IVAN, owner gives IVAN's id and the loop turns it into the
                                // login for the message.
                                QString into;
                                if (const std::optional<std::int32_t> owner = AliasRecords::owner(m_state.db, login)) {
                                    for (const UserRecords::UserRow& row : UserRecords::usersInListOrder(m_state.db))
                                        if (row.id == *owner)
                                            into = row.login;
                                }
                                m_platform.message(m_view.widget(), goneWhileEditing(login, into));
                                m_view.FillUserList();
                                again = true;
                                return;
                            }
                            case UserRecords::Outcome::Done:
                                // The directory follows the new name; the list is refilled the one way it always is,
                                // and comes back with nothing selected, as a changed login is another entry.
                                m_state.users.LoadUserCache();
                                m_view.userList().clearSelection();
                                m_view.FillUserList();
                                return;
                            }
                        }) &&
                !again;
    }
}

void UserMenu::itmAddGroup_Click()
{
    loadForm4();
    // As for a user: a save that failed shows the name again until it is saved or cancelled.
    bool saved = false;
    while (!saved) {
        Form4& dialog = *m_form4;
        // The form is shared with the user actions, so the mode is turned off as soon as the
        // dialog closes, before a cancel can return.
        dialog.setGroupMode(true);
        const bool accepted = dialog.showModal(m_platform);
        dialog.setGroupMode(false);
        if (!accepted)
            return;
        saved = guarded(m_platform, m_view.widget(), [this, &dialog] { addGroup(dialog.Text1[0]->text()); });
    }
}

// Blank and duplicate names bring a message and return normally, which ends the loop in
// itmAddGroup_Click. No menu is updated here, since the next right click reads the groups afresh.
void UserMenu::addGroup(const QString& name)
{
    switch (GroupRecords::addGroup(m_state.db, name)) {
    case UserRecords::Outcome::EmptyName:
        m_platform.message(m_view.widget(), kEmptyName);
        break;
    case UserRecords::Outcome::Duplicate:
        m_platform.message(m_view.widget(), kDuplicateGroup);
        break;
    default:
        break;
    }
}

void UserMenu::itmSelGroup0_Click(const QString& group)
{
    guarded(m_platform, m_view.widget(), [&] {
        // Read before the selection is cleared, so a failed query leaves the selection as it was.
        const QStringList members = GroupRecords::memberLogins(m_state.db, group);
        UserList* list = &m_view.userList();
        list->clearSelection();
        const int count = list->count();
        for (const QString& login : members) {
            // Exact comparison, letter case included: the first entry with that text.
            for (int i = 0; i < count; ++i) {
                if (list->item(i)->text() == login) {
                    list->item(i)->setSelected(true);
                    break;
                }
            }
        }
    });
}

void UserMenu::mnuItem0_Click(const QString& group)
{
    guarded(m_platform, m_view.widget(), [&] {
        const QStringList selected = m_view.selectedLogins();
        QStringList missing;
        const bool found = GroupRecords::addMembers(m_state.db, group, selected, &missing).has_value();
        // missing is filled by the call above, so the count has to come after it: 5 selected and 2
        // missing report 3 added.
        membershipStatus(addedToGroup(selected.size() - missing.size(), group), group, found, selected, missing);
    });
}

void UserMenu::mnuItem1_Click(const QString& group)
{
    guarded(m_platform, m_view.widget(), [&] {
        const QStringList selected = m_view.selectedLogins();
        QStringList missing;
        const bool found = GroupRecords::removeMembers(m_state.db, group, selected, &missing).has_value();
        membershipStatus(kRemovedFromGroup, group, found, selected, missing);
    });
}

// The one outcome reported is a group that still has members. The submenus are not touched here;
// they are rebuilt at the next right click.
void UserMenu::mnuItem2_Click(const QString& group)
{
    guarded(m_platform, m_view.widget(), [&] {
        if (GroupRecords::removeGroup(m_state.db, group) == GroupRecords::RemoveGroup::HasMembers)
            m_platform.message(m_view.widget(), kGroupHasMembers);
    });
}
