#pragma once

#include <Qt>

class QPoint;
class Form1;
class Platform;
struct AppState;

// The popup menu of the user list and the user and group actions behind it.
class UserMenu
{
public:
    UserMenu(Form1& form, AppState& state, Platform& platform);
    ~UserMenu();

    // Mouse-up on List1: the right button opens the menu at the pointer.
    void List1_MouseUp(Qt::MouseButton button, const QPoint& globalPos);
    // Double-click on List1: the display-name edit of that user.
    void List1_DblClick();

private:
    Form1& m_form;
    AppState& m_state;
    Platform& m_platform;
};
