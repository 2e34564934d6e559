#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <Qt>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class MainView;
class Form4;
class Platform;
struct AppState;

// The popup menu of the user list and the user and group actions behind it.
class UserMenu
{
public:
    UserMenu(MainView& view, AppState& state, Platform& platform);
    ~UserMenu();
    UserMenu(const UserMenu&) = delete;
    UserMenu& operator=(const UserMenu&) = delete;

    // Mouse-up on List1: the right button opens the menu at the pointer.
    void List1_MouseUp(Qt::MouseButton button, const QPoint& globalPos);
    // Double-click on List1: the display-name edit of that user.
    void List1_DblClick();

    // The menu handlers. Each item of the four group arrays carries its group's name.
    void itmAddUser_Click();
    void itmRemoveUser_Click();
    void itmAddGroup_Click();
    void itmSelGroup0_Click(const QString& group);
    void mnuItem0_Click(const QString& group);
    void mnuItem1_Click(const QString& group);
    void mnuItem2_Click(const QString& group);

    // Shows the built menu at a place on the screen; execPopup unless a test puts in its own,
    // since the real popup runs a loop of its own until the menu closes.
    std::function<void(QMenu& menu, const QPoint& globalPos)> popup;
    static void execPopup(QMenu& menu, const QPoint& globalPos);

    QMenu& mnuRoot() { return *m_root; }
    // A database open for reading only: every entry that writes is disabled, with `why` as its tooltip, and
    // a double click names it on the status line instead of opening the name dialog. Empty `why`: enabled.
    void setReadOnly(const QString& why);
    // The name entry dialog while it is loaded, else null.
    Form4* form4() const { return m_form4.get(); }

private:
    // One numbered run of group items under a submenu; element 0 is the blank one.
    struct ItemArray
    {
        QMenu* menu = nullptr;
        QString name;
        QAction* blank = nullptr;
        QList<QAction*> items;
        std::function<void(const QString&)> handler;
    };

    void buildMenu();
    void fill(ItemArray& array, const QStringList& groups);
    void empty(ItemArray& array);
    void addGroup(const QString& name);
    void loadForm4();
    void unloadForm4();
    // The status text after a membership action: the usual one, or which group or users are gone.
    void membershipStatus(const QString& done, const QString& group, bool groupFound, const QStringList& selected,
                          const QStringList& missing);

    MainView& m_view;
    AppState& m_state;
    Platform& m_platform;
    std::unique_ptr<QMenu> m_root;
    // mnuItem0, mnuItem1, mnuItem2, itmSelGroup0: the order in which they are emptied.
    ItemArray m_arrays[4];
    std::unique_ptr<Form4> m_form4;
    // The entries that write, and why they are disabled (empty while they are not).
    QList<QAction*> m_writers;
    QString m_readOnly;
};
