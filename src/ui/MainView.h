#pragma once

#include <QString>
#include <QStringList>

class Platform;
class QWidget;
class UserList;
struct Progress;

// What the commands and dialogs need of the main window, so none of them knows the window class.
class MainView
{
public:
    virtual ~MainView() = default;

    // The status line at the bottom of the window.
    virtual void SetStatus(const QString& text) = 0;
    // A status text the pointer does not take away: where the pointer would clear the line, this
    // text comes back, until another status text replaces it.
    virtual void SetResultStatus(const QString& text) = 0;
    // The logins selected in the user list, in list order.
    virtual QStringList selectedLogins() const = 0;
    // Lists every login in login order from a fresh reading of the table; entries still there
    // keep their selection.
    virtual void FillUserList() = 0;
    // While work runs the window takes no input.
    virtual void setBusy(bool busy) = 0;
    // The user list itself, for the actions that select in it.
    virtual UserList& userList() = 0;
    // The window, as parent of dialogs and message boxes.
    virtual QWidget* widget() = 0;
};

// Long work's progress on the window's status line, pending events run where the work offers it,
// the time from the platform's clock.
Progress statusLineProgress(MainView& view, Platform& platform);
