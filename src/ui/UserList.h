#pragma once

#include <QListWidget>

// The user list: extended selection, and a right button that leaves the selection alone
// (a plain list would select the row under a right press and collapse a multiple selection).
class UserList : public QListWidget
{
    Q_OBJECT
public:
    explicit UserList(QWidget* parent = nullptr);

    // The logins selected, in list order.
    QStringList selectedLogins() const;
    // Shows these logins in the order given. Entries still listed keep their selection and the
    // current entry stays current, so a refill never changes what a report would take.
    void setLogins(const QStringList& logins);
    // Selects the first entry showing exactly this login, makes it current and scrolls to it;
    // the rest of the selection stays.
    void selectLogin(const QString& login);

signals:
    // Any button released over the list, with the pointer's place on the screen.
    void mouseUp(Qt::MouseButton button, const QPoint& globalPos);
    // The Menu key or Shift+F10: the popup menu is asked for at the current entry (a place on the screen).
    void menuKey(const QPoint& globalPos);
    // Enter on the current entry: what a double-click on it does.
    void entryKey();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Just below the current entry's text, or the list's top corner when there is none.
    QPoint menuPlace() const;
    void openFromKeyboard();

    // Some desktops send a keyboard context-menu event after the key itself; one key, one menu.
    bool m_keyMenuPending = false;
};
